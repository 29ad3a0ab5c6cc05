// SPDX-License-Identifier: MIT
// The jl command exchange: 64-byte command frames with a CRC-16/MODBUS check, answered by a
// report that echoes the command's code.
//
// Frame (little-endian): 0 marker 0x05 | 1 code u16 | 3 reserved u16 | 5 dataLength u16 (cut
// to 46) | 7 crc u16 | 9 count u32 | 13 address u32 | 17 data, at most 46 bytes | 63 unused.
// A full frame goes out as a 65-byte report of its own (report id 0, zero-filled behind the
// data); a short frame puts only its first 17 + n bytes into the link's shared report buffer,
// so the rest of that 65-byte report is whatever earlier reports left there.
//
// A reply answers a command when its bytes 0..5 are 00 05 00 00 and the command's code; the
// data it carries starts at byte 18.
//
// Every operation holds the link's exchange lock for its sends, reads and the pauses between
// them, and reads its replies into the shared inReport buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantix {

class UpdateSession;

/// Command codes.
enum JlCommandCode : std::uint16_t {
  kJlWriteData = 0x02,     ///< n bytes at a device address (the version word)
  kJlWriteChunk = 0x03,    ///< one chunk of an image
  kJlErase = 0x04,         ///< erase range (boot loader) or erase block (jl procedure)
  kJlReadMemory = 0x05,    ///< n bytes from a device address
  kJlClose = 0x07,         ///< the closing command at the end of an update
  kJlQuery = 0x08,         ///< state word (length 2) or chip code (length 4)
  kJlLayout = 0xC1,        ///< skip count and erase block size
  kJlSaveHead = 0xC2,      ///< "save head 4K"
  kJlHeadChecksum = 0xC3,  ///< the device's CRC of its first 4096 bytes
};

inline constexpr std::size_t kJlFrameSize = 64;
/// Bytes of a frame in front of its data.
inline constexpr std::size_t kJlFrameHeadSize = 17;
/// Data bytes one frame carries, and reply bytes one reply gives.
inline constexpr std::size_t kJlMaxData = 46;
/// Where the data of a reply starts.
inline constexpr std::size_t kJlReplyDataOffset = 18;

/// One command frame and the number of data bytes placed in it.
struct JlFrame {
  std::array<std::uint8_t, kJlFrameSize> bytes{};
  std::size_t placed = 0;
};

/// Builds a frame: dataLength is cut to 46, the first min(data.size(), 46) bytes of `data` are
/// placed, and the CRC field holds the CRC of the placed bytes when `withCrc` (0xFFFF when none
/// are placed), 0 otherwise.
JlFrame buildJlFrame(std::uint16_t code, std::uint32_t dataLength, std::uint32_t count,
                     std::uint32_t address, std::span<const std::uint8_t> data, bool withCrc);

/// Whether a reply (the 64 payload bytes of an input report) answers `code`.
bool isJlReply(std::span<const std::uint8_t> reply, std::uint16_t code);

// Operations. Each runs on the calling thread; true (or a value) when a matching reply came.

/// Command 8, length 2, full frame; one send, one read. The device's state word.
std::optional<std::uint16_t> queryState(UpdateSession& session);

/// Command 8, length 4, short frame; one send and up to five reads. A read that brings nothing
/// sends the command again; a report that answers another command is passed over by reading
/// again. The device's chip code.
std::optional<std::uint32_t> queryChip(UpdateSession& session);

/// Command 5, short frame; reads `out.size()` bytes at `address` (at most 46 are copied), with
/// the send and read rule of queryChip.
bool readMemory(UpdateSession& session, std::uint32_t address, std::span<std::uint8_t> out);

/// Command 4 without CRC, short frame: one send, a 100 ms pause, then up to three reads; each
/// read that brings no answer sends the command again, followed by a 200 ms pause.
bool eraseRange(UpdateSession& session, std::uint32_t start, std::uint32_t length);

/// Command 4 with the CRC of no data (0xFFFF), short frame: one send (false if it fails), then
/// up to 50 reads for the acknowledgement.
bool eraseBlock(UpdateSession& session, std::uint32_t offset, std::uint32_t blockSize);

/// Command 3 (`chunk`) or 2, full frame with CRC: one send, up to 20 reads, no resend.
/// dataLength is `data.size()`, `count` the command's count field.
bool writeData(UpdateSession& session, std::span<const std::uint8_t> data, std::uint32_t address,
               std::uint32_t count, bool chunk);

/// Commands 0xC1, 0xC2, 0xC3, short frame: one send, one read; copies min(reply.size(), 46)
/// reply bytes.
bool jlCommand(UpdateSession& session, std::uint16_t code, std::span<const std::uint8_t> data,
               std::uint32_t address, std::uint32_t count, std::span<std::uint8_t> reply);

/// Command 7, short frame: one send, one read. Callers ignore the result.
bool closeUpdate(UpdateSession& session);

/// The probe's identity exchange: chip query, address set (chip 0x3009, 0x2061 and 0x2062
/// have rows of their own), version read into jlDeviceVersion and deviceVersion, and the
/// notice (text 14) for a device without a stored version. True when the version was read.
bool identifyDevice(UpdateSession& session);

/// The boot path's identity exchange: as identifyDevice, but only chip 0x3009 has a row of
/// its own and the default version address is the boot loader's.
bool identifyBootDevice(UpdateSession& session);

/// Writes imageVersion as 4 bytes at the version address (command 2, count 4).
bool writeVersion(UpdateSession& session);

}  // namespace vantix

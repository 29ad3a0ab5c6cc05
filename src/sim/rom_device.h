// SPDX-License-Identifier: MIT
// A device of the ROM-command family (products 0x3209 and 0x320A) in its update mode, with
// emulated flash.
//
// Every output report with report id 0 carries a 64-byte payload. A payload is a command
// (bytes 0..3 the command word A5 code 5A ~code, then its fields) unless the device is taking
// the data pieces of a page: after an erase, the next pageSize / 64 payloads are raw data for
// the erased page, whatever their bytes, and get no reply. Commands:
//   identify (E1)       reply: bytes 4-5 variant, 6-7 version, both big-endian
//   erase (E3)          address at 4..7, block index at 8: erases the page at the address and
//                       starts taking its pieces
//   write (E4)          programs the pieces taken into the erased page
//   checksum read (E5)  address at 4..7: reply bytes 4..7 the CRC-32 (zlib's) of the page at
//                       the address, little-endian
//   finish (E6)         the device goes on to its application; no reply. From then on identify
//                       tells the version the application keeps (see kRomAppVersionOffset),
//                       or, when nothing was erased, that of the firmware it came with.
// From an erase until the finish the device holds no whole application: identify tells
// 0xFFFF, the version word of erased memory (an update cut off leaves it so).
// Each other command gets one reply whose bytes 0..3 repeat the command word and whose byte 8
// is 0 when the device did what was asked and 1 when it refused (an address outside its
// flash, a write without an erased page).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/device_model.h"
#include "sim/flash_memory.h"

namespace vantix::sim {

/// The product a ROM-command device shows on the bus.
inline constexpr std::uint16_t kRomDeviceProductId = 0x3209;
/// Where an application keeps its digit-coded version word (little-endian), from the start of
/// block 0: the version a device tells once it runs what it was sent.
inline constexpr std::uint32_t kRomAppVersionOffset = 0x10;

struct RomDeviceConfig {
  std::uint16_t variant = 0x0184;
  std::uint16_t version = 0x0110;
  std::uint32_t flashBase = 0;        ///< device address of the first flash byte
  std::uint32_t flashSize = 0x80000;  ///< bytes of flash
  std::uint32_t pageSize = 512;       ///< bytes one erase clears and one write programs
  std::chrono::milliseconds replyDelay{0};

  /// A device of `variant` with the flash geometry that variant has: 0x0183 keeps its pages
  /// of 1024 bytes from 0x08003400, every other variant pages of 512 bytes from 0.
  static RomDeviceConfig forVariant(std::uint16_t variant, std::uint16_t version = 0x0110);
  /// The emulated ROM device: variant 0x0184, version 0x0110.
  static RomDeviceConfig standard() { return forVariant(0x0184); }
  /// The 0x0183 device: variant 0x0183, version 0x0110.
  static RomDeviceConfig rom0183() { return forVariant(0x0183); }
};

struct RomDeviceFaults {
  /// Takes every report and acts on it, but never answers.
  bool silent = false;
  /// The checksum reported for the block erased with this index is wrong.
  std::optional<std::uint8_t> wrongChecksumForBlock;
  /// The device acts on reports 0 .. k-1 and leaves the bus right after report k-1 (its answer
  /// to that report is lost with it), so the host's writes fail from report k on. With 0 it
  /// leaves at its first report without acting on it.
  std::optional<std::size_t> goneFromReport;
};

class RomDevice final : public DeviceModel {
 public:
  explicit RomDevice(RomDeviceConfig config = RomDeviceConfig::standard(),
                     RomDeviceFaults faults = {});

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  void keepOldFirmware() override;

  /// `length` bytes of flash from `address`; the part outside the flash is left out.
  std::vector<std::uint8_t> flash(std::uint32_t address, std::size_t length) const;
  const RomDeviceConfig& config() const { return config_; }
  /// Reports received, of any kind.
  std::size_t reportsReceived() const;
  /// Commands refused (address outside the flash, write without an erased page).
  std::size_t refusedCommands() const;
  /// Payloads that were neither a data piece nor a known command.
  std::size_t unknownReports() const;
  /// Whether the finish command arrived.
  bool finished() const;
  /// The most erase commands any one page has received (a whole transfer erases each once).
  std::size_t mostErasesOfOnePage() const;

 private:
  struct Reply {
    bool send = false;
    std::vector<std::uint8_t> payload;
  };
  Reply handle(std::span<const std::uint8_t> payload);
  bool pageInFlash(std::uint32_t address) const;

  const RomDeviceConfig config_;
  const RomDeviceFaults faults_;
  mutable std::mutex mutex_;
  FlashMemory flash_;
  const FlashMemory factory_;                 ///< what it held when it was made: its old firmware
  std::vector<std::uint8_t> page_;            ///< pieces taken for the erased page
  std::optional<std::uint32_t> pageAddress_;  ///< the erased page awaiting its write
  std::uint32_t piecesTaken_ = 0;
  std::uint32_t piecesExpected_ = 0;  ///< data pieces still to come before the next command
  std::uint8_t lastEraseIndex_ = 0;
  std::size_t reports_ = 0;
  std::size_t refused_ = 0;
  std::size_t unknown_ = 0;
  bool finished_ = false;
  bool applicationWhole_ = true;  ///< false from an erase until the finish
  bool keepsOld_ = false;         ///< keepOldFirmware()
  /// Erased since it last ran the firmware it came with: a finish runs what it was sent.
  bool rewritten_ = false;
  bool gone_ = false;
  std::map<std::uint32_t, std::size_t> erases_;  ///< erase commands by page address
};

/// The checksum a ROM device reports for a page: zlib's CRC-32 of its bytes.
std::uint32_t romDeviceChecksum(std::span<const std::uint8_t> page);

}  // namespace vantix::sim

// SPDX-License-Identifier: MIT
// Emulated devices of the 3208 family, speaking the jl command protocol: a jl product in its
// application (the jl procedure: layout, block erase, chunk writes at device offsets, save
// head, head CRC), a boot loader (erase range, chunk writes at its application address, the
// version word), and a device in its normal firmware that gives no known state word.
//
// Each model keeps its own memory, emulated as flash: erased bytes read 0xFF and programming
// only clears bits, so data written over an area that was not erased comes out wrong. Words
// outside the flash (a version word kept elsewhere) are plain storage.
//
// Faults: the first state queries unanswered, the acknowledgement of chunk k withheld, leaving
// (and coming back, memory intact) on chunk k, a wrong head CRC, a block that cannot be
// erased, silence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "device/device_table.h"
#include "sim/device_model.h"
#include "sim/flash_memory.h"

namespace vantix::sim {

/// A chip code that none of the address rows lists.
inline constexpr std::uint32_t kUnlistedChipCode = 0x1000;

/// What every jl device model has.
struct JlCommonConfig {
  std::uint16_t vendorId = MakerVendorId;
  std::uint16_t productId = 0x3208;
  /// The answer to the state query; nothing: the query goes unanswered.
  std::optional<std::uint16_t> stateWord;
  /// The answer to the chip query; nothing: the query goes unanswered.
  std::optional<std::uint32_t> chipCode = kUnlistedChipCode;
  /// Words the device holds at addresses (its version word): address → value, little-endian.
  /// A word inside the flash is part of the flash's first contents.
  std::map<std::uint32_t, std::uint32_t> words;
  /// Contents of the flash before the update (an older firmware); empty: a pattern.
  std::vector<std::uint8_t> oldFirmware;

  // Faults.
  /// The first so many state queries get no answer.
  unsigned unansweredStateQueries = 0;
  /// On receiving chunk k (its offset / 46) the device leaves, without writing or
  /// acknowledging the chunk. Once only.
  std::optional<std::size_t> leaveAtChunk;
  /// ...and comes back at once as the same device with the same memory.
  bool returnsAfterLeaving = false;
  /// Chunk k → how many of its acknowledgements are withheld (the chunk is written).
  std::map<std::size_t, unsigned> withheldAcks;
  /// Answers nothing at all.
  bool silent = false;
};

/// A jl product in its application.
struct JlProductConfig : JlCommonConfig {
  JlProductConfig();
  std::uint32_t skip = 0;          ///< leading payload bytes the device does not want
  std::uint32_t blockSize = 4096;  ///< erase block size
  std::uint32_t memorySize = 0x40000;
  bool wrongHeadCrc = false;  ///< reports a head CRC that does not match its memory
  /// The block at this offset can neither be erased nor is its erase acknowledged.
  std::optional<std::uint32_t> unerasableBlock;
};

/// A boot loader, or (with another state word) the normal firmware.
struct JlBootConfig : JlCommonConfig {
  JlBootConfig();
  std::uint32_t writeBase = 0x08014000;  ///< application address: payload byte 0 goes here
  std::uint32_t flashSize = 0x40000;
};

/// What the jl device models have in common: the frame, the reply, the shared commands
/// (state and chip query, memory read, data write, chunk write, closing) and the faults.
class JlDeviceModel : public DeviceModel, public std::enable_shared_from_this<JlDeviceModel> {
 public:
  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) final;
  void keepOldFirmware() final;

  std::uint16_t vendorId() const { return common_.vendorId; }
  std::uint16_t productId() const { return common_.productId; }
  void setSilent(bool silent);
  /// The 32-bit word at `address` as a memory read answers it.
  std::uint32_t word(std::uint32_t address) const;
  /// How many closing commands arrived.
  int closeCount() const;
  /// How many chunk writes arrived (resent ones included).
  int chunkWrites() const;
  /// The most erase commands any one address has received (a whole transfer erases each
  /// block, or its one range, once).
  std::size_t mostErasesOfOneAddress() const;

 protected:
  /// A command frame as the device reads it.
  struct Request {
    std::uint16_t code = 0;
    std::uint16_t dataLength = 0;
    std::uint16_t crc = 0;
    std::uint32_t count = 0;
    std::uint32_t address = 0;
    std::span<const std::uint8_t> data;  ///< dataLength bytes from frame byte 17, at most 46
    bool crcMatches() const;
  };
  /// Reply data, or nothing to answer.
  using Reply = std::optional<std::vector<std::uint8_t>>;

  explicit JlDeviceModel(const JlCommonConfig& common);

  // Called with mutex_ held.
  /// Commands of this kind of device beyond the shared ones.
  virtual Reply handleOther(const Request& request) = 0;
  /// Where a chunk written at `address` lies in the image sent, or nothing when it cannot.
  virtual std::optional<std::uint64_t> chunkOffset(std::uint32_t address) const = 0;
  /// Writes a chunk; `count` is the length of the whole transfer.
  virtual void writeChunk(std::uint32_t address, std::span<const std::uint8_t> data,
                          std::uint32_t count) = 0;
  /// Bytes at a device address as a memory read gives them, and a data write.
  virtual std::vector<std::uint8_t> readBytes(std::uint32_t address, std::size_t length) const;
  virtual void writeBytes(std::uint32_t address, std::span<const std::uint8_t> data);
  /// The device runs the firmware it came with again: what it was sent is lost
  /// (keepOldFirmware, at the close of an update).
  virtual void fallBack() = 0;

  mutable std::mutex mutex_;
  /// Words outside the flash, byte by byte; missing bytes read 0xFF.
  std::map<std::uint32_t, std::uint8_t> storage_;

 private:
  enum class Departure { None, Leave, LeaveAndReturn };
  Reply dispatch(const Request& request, Departure& departure);

  JlCommonConfig common_;
  int closes_ = 0;
  int chunkWrites_ = 0;
  bool keepsOld_ = false;
  std::map<std::uint32_t, std::size_t> erases_;  ///< erase commands by address
};

/// A jl product in its application, updated by the jl procedure. Device offsets start at 0.
class JlProductDevice final : public JlDeviceModel {
 public:
  explicit JlProductDevice(JlProductConfig config);
  /// `length` bytes of memory from device offset `offset`.
  std::vector<std::uint8_t> memory(std::uint32_t offset, std::size_t length) const;
  /// The transfer length the last chunk write announced.
  std::uint32_t transferLength() const;

 protected:
  Reply handleOther(const Request& request) override;
  std::optional<std::uint64_t> chunkOffset(std::uint32_t address) const override;
  void writeChunk(std::uint32_t address, std::span<const std::uint8_t> data,
                  std::uint32_t count) override;
  void fallBack() override;

 private:
  JlProductConfig config_;
  FlashMemory memory_;
  const FlashMemory factory_;  ///< what memory_ held when it was made
  const std::map<std::uint32_t, std::uint8_t> factoryStorage_;
  std::uint32_t transferLength_ = 0;
  std::vector<std::uint8_t> head_;  ///< the saved head, 4096 bytes
};

/// A boot loader (state 0x3016) or a device in its normal firmware: erase range, chunks at
/// absolute addresses from writeBase, the version word at its address.
class JlBootDevice final : public JlDeviceModel {
 public:
  explicit JlBootDevice(JlBootConfig config);
  /// `length` bytes of flash at `address`.
  std::vector<std::uint8_t> flash(std::uint32_t address, std::size_t length) const;

 protected:
  Reply handleOther(const Request& request) override;
  std::optional<std::uint64_t> chunkOffset(std::uint32_t address) const override;
  void writeChunk(std::uint32_t address, std::span<const std::uint8_t> data,
                  std::uint32_t count) override;
  std::vector<std::uint8_t> readBytes(std::uint32_t address, std::size_t length) const override;
  void writeBytes(std::uint32_t address, std::span<const std::uint8_t> data) override;
  void fallBack() override;

 private:
  JlBootConfig config_;
  FlashMemory flash_;
  FlashMemory factory_;  ///< what flash_ held when it was made
  std::map<std::uint32_t, std::uint8_t> factoryStorage_;
};

// The default devices, as the command line's emulated devices and the demo use them.

/// `jl`: state 0x3013 (kind 1), skip 0, block size 4096, version 0x00000110 at 0x08014034.
std::shared_ptr<JlProductDevice> makeJlDevice(JlProductConfig config = {});
/// `jl-boot`: state 0x3016, an unlisted chip code, version 0x00000110 at 0x08014034 and at
/// 0x01017040.
std::shared_ptr<JlBootDevice> makeJlBootDevice(JlBootConfig config = {});
/// The configuration of `jl-normal`: as `jl-boot`, but no known state word (it answers 0).
JlBootConfig jlNormalConfig();
std::shared_ptr<JlBootDevice> makeJlNormalDevice(JlBootConfig config = jlNormalConfig());

}  // namespace vantix::sim

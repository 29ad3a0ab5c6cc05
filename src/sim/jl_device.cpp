// SPDX-License-Identifier: MIT
#include "sim/jl_device.h"

#include <algorithm>

#include "common/bytes.h"
#include "jl/crc16_modbus.h"
#include "sim/image_builder.h"

namespace vantix::sim {
namespace {

// Command codes as the device knows them.
constexpr std::uint16_t kWriteData = 0x02;
constexpr std::uint16_t kWriteChunk = 0x03;
constexpr std::uint16_t kErase = 0x04;
constexpr std::uint16_t kReadMemory = 0x05;
constexpr std::uint16_t kClose = 0x07;
constexpr std::uint16_t kQuery = 0x08;
constexpr std::uint16_t kLayout = 0xC1;
constexpr std::uint16_t kSaveHead = 0xC2;
constexpr std::uint16_t kHeadChecksum = 0xC3;

// A request frame has its marker at byte 0, the code at 1, the data length at 5, the CRC at 7, the
// count at 9 and the address at 13; data starts at 17.
constexpr std::size_t kFrameHead = 17;
constexpr std::size_t kMaxData = 46;
constexpr std::size_t kReplyData = 18;
constexpr std::size_t kChunk = 46;
constexpr std::size_t kHeadSize = 4096;

constexpr std::uint32_t kProbeVersionAddress = 0x08014034;
/// Where a jl product's application starts: its version word is at kProbeVersionAddress.
constexpr std::uint32_t kApplicationAddress = 0x08014000;
constexpr std::uint32_t kBootVersionAddress = 0x01017040;
constexpr std::uint32_t kDefaultVersion = 0x00000110;

std::vector<std::uint8_t> le16(std::uint16_t value) {
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

std::vector<std::uint8_t> le32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  writeLe32(bytes, 0, value);
  return bytes;
}

// A configured firmware is cut to the size or padded with 0xFF. With none configured, a fixed
// pattern is used, so memory that no update touched can be told from erased flash.
std::vector<std::uint8_t> oldFirmwareOf(const JlCommonConfig& common, std::size_t size) {
  std::vector<std::uint8_t> bytes = common.oldFirmware;
  if (bytes.empty()) {
    bytes = patternPayload(size, 0xA7);
  }
  bytes.resize(size, 0xFF);
  return bytes;
}

}  // namespace

// --- Configurations ---------------------------------------------------------------------------

JlProductConfig::JlProductConfig() {
  stateWord = 0x3013;
  words = {{kProbeVersionAddress, kDefaultVersion}};
}

JlBootConfig::JlBootConfig() {
  stateWord = 0x3016;
  words = {{kProbeVersionAddress, kDefaultVersion}, {kBootVersionAddress, kDefaultVersion}};
}

JlBootConfig jlNormalConfig() {
  JlBootConfig config;
  // A state word of zero is still an answer: the query returns two zero bytes, whereas an empty
  // stateWord leaves it unanswered.
  config.stateWord = 0x0000;
  return config;
}

std::shared_ptr<JlProductDevice> makeJlDevice(JlProductConfig config) {
  return std::make_shared<JlProductDevice>(std::move(config));
}

std::shared_ptr<JlBootDevice> makeJlBootDevice(JlBootConfig config) {
  return std::make_shared<JlBootDevice>(std::move(config));
}

std::shared_ptr<JlBootDevice> makeJlNormalDevice(JlBootConfig config) {
  return std::make_shared<JlBootDevice>(std::move(config));
}

// --- JlDeviceModel ----------------------------------------------------------------------------

bool JlDeviceModel::Request::crcMatches() const {
  return crc == crc16Modbus(data);
}

JlDeviceModel::JlDeviceModel(const JlCommonConfig& common) : common_(common) {
  // Words are spread little-endian over single-byte entries, so 0x00000110 is stored as 10 01 00
  // 00 and a read may start at any byte.
  for (const auto& [address, value] : common_.words) {
    for (std::uint32_t i = 0; i < 4; ++i) {
      storage_[address + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
}

void JlDeviceModel::setSilent(bool silent) {
  std::lock_guard lock(mutex_);
  common_.silent = silent;
}

std::uint32_t JlDeviceModel::word(std::uint32_t address) const {
  std::lock_guard lock(mutex_);
  return readLe32(readBytes(address, 4), 0);
}

int JlDeviceModel::closeCount() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

int JlDeviceModel::chunkWrites() const {
  std::lock_guard lock(mutex_);
  return chunkWrites_;
}

// Erases are counted by their start address, refused ones included. The result is 0 when no erase
// has come in.
std::size_t JlDeviceModel::mostErasesOfOneAddress() const {
  std::lock_guard lock(mutex_);
  std::size_t most = 0;
  for (const auto& [address, count] : erases_) {
    most = std::max(most, count);
  }
  return most;
}

// Takes no lock itself: the callers hold mutex_. Addresses that were never stored read 0xFF, as
// erased flash does.
std::vector<std::uint8_t> JlDeviceModel::readBytes(std::uint32_t address,
                                                   std::size_t length) const {
  std::vector<std::uint8_t> out(length, 0xFF);
  for (std::size_t i = 0; i < length; ++i) {
    const auto it = storage_.find(static_cast<std::uint32_t>(address + i));
    if (it != storage_.end()) {
      out[i] = it->second;
    }
  }
  return out;
}

void JlDeviceModel::writeBytes(std::uint32_t address, std::span<const std::uint8_t> data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    storage_[static_cast<std::uint32_t>(address + i)] = data[i];
  }
}

void JlDeviceModel::keepOldFirmware() {
  std::lock_guard lock(mutex_);
  // This takes effect at the close command, so the image is still stored and acknowledged as
  // usual. Nothing clears the flag, so later updates end the same way.
  keepsOld_ = true;
}

void JlDeviceModel::onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  // Report id 0, then the frame: marker 0x05 and the 17-byte head at least.
  if (report.size() < 1 + kFrameHead || report[0] != 0x00 || report[1] != 0x05) {
    return;
  }
  const auto frame = report.subspan(1);
  Request request;
  request.code = readLe16(frame, 1);
  request.dataLength = readLe16(frame, 5);
  request.crc = readLe16(frame, 7);
  request.count = readLe32(frame, 9);
  request.address = readLe32(frame, 13);
  // The data is bounded by the frame's length field, by the bytes really in the report and by
  // kMaxData. A frame that claims 40 bytes but has 20 behind its head gives 20.
  const std::size_t available = std::min(frame.size() - kFrameHead, kMaxData);
  request.data = frame.subspan(kFrameHead, std::min<std::size_t>(request.dataLength, available));

  Reply reply;
  Departure departure = Departure::None;
  {
    // The lock covers only the decision and the change of state. The reply and the departure go
    // through the endpoint after its release, so a call back into this model does not meet a held
    // mutex.
    std::lock_guard lock(mutex_);
    if (common_.silent) {
      return;
    }
    reply = dispatch(request, departure);
  }
  if (reply) {
    std::array<std::uint8_t, 64> payload{};
    // Replies are laid out differently from requests: marker at 1, code at 4, data from 18, which
    // leaves room for 46 bytes. The rest stays zero, so an acknowledgement is just marker and
    // code.
    payload[1] = 0x05;
    writeLe16(payload, 4, request.code);
    std::copy_n(reply->begin(), std::min(reply->size(), payload.size() - kReplyData),
                payload.begin() + kReplyData);
    endpoint.sendInput(payload);
  }
  if (departure == Departure::Leave) {
    endpoint.leave();
  } else if (departure == Departure::LeaveAndReturn) {
    // The same object comes back, so its memory and counters survive. shared_from_this needs the
    // model to be owned by a shared_ptr, as the make functions provide.
    endpoint.reenumerate(common_.vendorId, common_.productId, shared_from_this());
  }
}

// Runs with mutex_ held. An empty optional means no answer at all, while an empty vector is an
// acknowledgement without data. A departure is only noted here; the caller carries it out.
JlDeviceModel::Reply JlDeviceModel::dispatch(const Request& request, Departure& departure) {
  switch (request.code) {
    case kQuery:
      // The data length tells what is asked for: 2 bytes for the state word, 4 for the chip code.
      if (request.dataLength == 2) {
        if (common_.unansweredStateQueries > 0) {
          --common_.unansweredStateQueries;
          return std::nullopt;
        }
        return common_.stateWord ? Reply(le16(*common_.stateWord)) : std::nullopt;
      }
      if (request.dataLength == 4) {
        return common_.chipCode ? Reply(le32(*common_.chipCode)) : std::nullopt;
      }
      return std::nullopt;
    case kReadMemory:
      return readBytes(request.address, std::min<std::size_t>(request.dataLength, kMaxData));
    case kWriteData:
      if (!request.crcMatches()) {
        return std::nullopt;
      }
      writeBytes(request.address, request.data);
      return std::vector<std::uint8_t>{};
    case kWriteChunk: {
      if (!request.crcMatches()) {
        return std::nullopt;
      }
      const std::optional<std::uint64_t> offset = chunkOffset(request.address);
      if (!offset) {
        return std::nullopt;
      }
      ++chunkWrites_;
      const std::size_t index = static_cast<std::size_t>(*offset / kChunk);
      // The device leaves before the chunk is written, so that chunk is lost. The trigger is
      // cleared first; otherwise a device that returned would leave again when the host resent the
      // same chunk.
      if (common_.leaveAtChunk == index) {
        common_.leaveAtChunk.reset();
        departure = common_.returnsAfterLeaving ? Departure::LeaveAndReturn : Departure::Leave;
        return std::nullopt;
      }
      writeChunk(request.address, request.data, request.count);
      // The chunk is already stored at this point and only its acknowledgement is held back.
      // Sending it again programs the same bits and changes nothing, though chunkWrites_ counts it
      // twice.
      const auto withheld = common_.withheldAcks.find(index);
      if (withheld != common_.withheldAcks.end() && withheld->second > 0) {
        --withheld->second;
        return std::nullopt;
      }
      return std::vector<std::uint8_t>{};
    }
    case kClose:
      ++closes_;
      if (keepsOld_) {
        fallBack();  // the update ends: it restarts into the firmware it came with
      }
      return std::vector<std::uint8_t>{};
    case kErase:
      ++erases_[request.address];
      return handleOther(request);
    default:
      return handleOther(request);
  }
}

// --- JlProductDevice --------------------------------------------------------------------------

JlProductDevice::JlProductDevice(JlProductConfig config)
    : JlDeviceModel(config),
      config_(std::move(config)),
      memory_(0, oldFirmwareOf(config_, config_.memorySize)),
      factory_(memory_),
      factoryStorage_(storage_),
      head_(kHeadSize, 0) {}

// Both stores go back together, because the version word is read from storage_ while the image
// lies in memory_.
void JlProductDevice::fallBack() {
  memory_ = factory_;
  storage_ = factoryStorage_;
}

std::vector<std::uint8_t> JlProductDevice::memory(std::uint32_t offset, std::size_t length) const {
  std::lock_guard lock(mutex_);
  return memory_.read(offset, length);
}

std::uint32_t JlProductDevice::transferLength() const {
  std::lock_guard lock(mutex_);
  return transferLength_;
}

// The product's chunk addresses already count from the start of the image, so the address is the
// offset.
std::optional<std::uint64_t> JlProductDevice::chunkOffset(std::uint32_t address) const {
  return address;
}

void JlProductDevice::writeChunk(std::uint32_t address, std::span<const std::uint8_t> data,
                                 std::uint32_t count) {
  // The count is the length of the whole transfer: bytes behind it are not part of the image.
  transferLength_ = count;
  // With a count of 100, a 46-byte chunk at 92 programs 8 bytes and one at 138 programs none. The
  // comparison comes first so that the unsigned subtraction cannot wrap.
  const std::size_t inImage =
      address < count ? std::min<std::size_t>(data.size(), count - address) : 0;
  memory_.program(address, data.first(inImage));
}

JlDeviceModel::Reply JlProductDevice::handleOther(const Request& request) {
  switch (request.code) {
    case kErase:
      // Erase block: the frame carries the CRC of no data.
      if (request.crc != crc16Modbus({}) || config_.unerasableBlock == request.address) {
        // A block set as unerasable gets the same silence as a wrong CRC, so the host sees only a
        // missing reply.
        return std::nullopt;
      }
      memory_.erase(request.address, request.count);
      return std::vector<std::uint8_t>{};
    case kLayout: {
      std::vector<std::uint8_t> layout(16, 0);
      writeLe32(layout, 0, config_.skip);
      writeLe32(layout, 12, config_.blockSize);
      return layout;
    }
    case kSaveHead: {
      // The head is the first 4 KiB of the image sent; what lies past its end counts as zero.
      std::fill(head_.begin(), head_.end(), 0);
      // The length is the count from the latest chunk write: after a 1000-byte image, 1000 bytes
      // are copied and the other 3096 stay zero.
      const std::size_t length = std::min<std::size_t>(kHeadSize, transferLength_);
      const std::vector<std::uint8_t> bytes = memory_.read(0, length);
      std::copy(bytes.begin(), bytes.end(), head_.begin());
      // From now on the device runs what it was sent, whose version word is the one at its
      // place in the application: that is what a read of the version address gives.
      JlDeviceModel::writeBytes(kProbeVersionAddress,
                                memory_.read(kProbeVersionAddress - kApplicationAddress, 4));
      return std::vector<std::uint8_t>{};
    }
    case kHeadChecksum: {
      if (request.data.size() < 8) {
        return std::nullopt;
      }
      // Both values are clamped so that the span stays inside the head: offset 4000 with length
      // 200 covers 96 bytes, and an offset past the end covers none.
      const std::size_t offset = std::min<std::size_t>(readLe32(request.data, 0), kHeadSize);
      const std::size_t length =
          std::min<std::size_t>(readLe32(request.data, 4), kHeadSize - offset);
      std::uint16_t crc = crc16Modbus(std::span<const std::uint8_t>(head_).subspan(offset, length));
      if (config_.wrongHeadCrc) {
        // Flipping a fixed set of bits makes the answer differ from the true CRC whatever the head
        // holds.
        crc ^= 0x5A5A;
      }
      return le16(crc);
    }
    default:
      return std::nullopt;
  }
}

// --- JlBootDevice -----------------------------------------------------------------------------

JlBootDevice::JlBootDevice(JlBootConfig config)
    : JlDeviceModel(config),
      config_(std::move(config)),
      flash_(config_.writeBase, oldFirmwareOf(config_, config_.flashSize)),
      factory_(config_.writeBase, 0) {
  // Words inside the flash are part of its first contents.
  for (const auto& [address, value] : config_.words) {
    if (flash_.contains(address)) {
      // The base constructor put this word in storage_, but readBytes looks in the flash first, so
      // it is moved there. Without the erase, programming could only clear bits of the old
      // firmware and would garble the word.
      flash_.erase(address, 4);
      flash_.program(address, le32(value));
      for (std::uint32_t i = 0; i < 4; ++i) {
        storage_.erase(address + i);
      }
    }
  }
  // The snapshots are taken once the words are in place, so fallBack brings back the old version
  // words along with the old firmware.
  factory_ = flash_;
  factoryStorage_ = storage_;
}

void JlBootDevice::fallBack() {
  flash_ = factory_;
  storage_ = factoryStorage_;
}

std::vector<std::uint8_t> JlBootDevice::flash(std::uint32_t address, std::size_t length) const {
  std::lock_guard lock(mutex_);
  return flash_.read(address, length);
}

std::optional<std::uint64_t> JlBootDevice::chunkOffset(std::uint32_t address) const {
  // Below writeBase the unsigned subtraction would wrap to a huge offset. Refusing the address
  // here makes dispatch stay silent and lets writeChunk subtract without a check of its own.
  if (address < config_.writeBase) {
    return std::nullopt;
  }
  return address - config_.writeBase;
}

void JlBootDevice::writeChunk(std::uint32_t address, std::span<const std::uint8_t> data,
                              std::uint32_t count) {
  const std::uint64_t offset = address - config_.writeBase;
  const std::size_t inImage =
      offset < count
          ? static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), count - offset))
          : 0;
  flash_.program(address, data.first(inImage));
}

std::vector<std::uint8_t> JlBootDevice::readBytes(std::uint32_t address, std::size_t length) const {
  // The first address alone picks the store: a read that starts in the flash and runs past its end
  // gives 0xFF there, not what storage_ holds.
  if (flash_.contains(address)) {
    return flash_.read(address, length);
  }
  return JlDeviceModel::readBytes(address, length);
}

void JlBootDevice::writeBytes(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (flash_.contains(address)) {
    flash_.program(address, data);
    return;
  }
  JlDeviceModel::writeBytes(address, data);
}

JlDeviceModel::Reply JlBootDevice::handleOther(const Request& request) {
  if (request.code == kErase) {
    // Erase range: the boot loader takes the frame without a CRC.
    flash_.erase(request.address, request.count);
    return std::vector<std::uint8_t>{};
  }
  return std::nullopt;
}

}  // namespace vantix::sim

// SPDX-License-Identifier: MIT
#include "sim/packet_device.h"

#include <algorithm>

#include "common/bytes.h"

namespace vantix::sim {
namespace {

// Emulates the device side of a framed update protocol and keeps what the host sent for later
// inspection. Report bytes gather in a pending buffer, complete frames are cut from it and
// dispatched, and commands drive the transfer: a start request resets it, each data command
// appends a block and prompts the next request, and a finish closes it. Outgoing frames pass
// through one send path, which counts them and goes quiet once the configured limit is reached.
// One mutex guards the shared state; the private helpers expect it to be held already.
constexpr std::uint8_t kFrameCommand = 0x16;
constexpr std::uint8_t kFrameIdentity = 0x19;
constexpr std::uint8_t kFrameStart = 0x1A;

constexpr std::uint8_t kCmdData = 0x00;
constexpr std::uint8_t kCmdStartRequest = 0x01;
constexpr std::uint8_t kCmdFinish = 0x02;
constexpr std::uint8_t kCmdVersion = 0x04;
constexpr std::uint8_t kCmdBlockRequest = 0x14;
constexpr std::uint8_t kCmdUpdateFailed = 0x15;

/// Frame header: 0x00, type, 16-bit body length.
constexpr std::size_t kFrameHeaderSize = 4;
/// The longest frame the device takes; the host never builds a longer one.
constexpr std::size_t kMaxFrameSize = 1024;
/// The start request announces version word, erase address and data length at least.
constexpr std::size_t kMinStartRequest = 12;

}  // namespace

PacketDevice::PacketDevice(PacketDeviceConfig config, PacketDeviceFaults faults)
    : config_(config), faults_(faults), factoryVersion_(config.version) {}

// Runs the whole exchange for one report under the lock, replies included. Byte 0 is skipped and
// byte 1 gives the number of frame bytes, so a shorter report is dropped before anything is
// recorded.
void PacketDevice::onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  if (report.size() < 2) {
    return;
  }
  std::lock_guard lock(mutex_);
  takeReport(report, endpoint);
  // Checked after the report is handled, so the report that uses up the last allowed frame also
  // gets a state report. With a limit of 1, the first start frame brings the identity and then
  // this state. It bypasses sendFrame and so leaves the frame count alone.
  if (silent() && faults_.chatterWhenSilent) {
    // Report length, then a first byte no frame starts with: buttons and centred sticks.
    const std::vector<std::uint8_t> state{0x06, 0x30, 0x00, 0x80, 0x80, 0x80, 0x80};
    endpoint.sendInput(state);
  }
}

// Takes no lock, because its callers hold the mutex and locking it again would deadlock.
bool PacketDevice::silent() const {
  return faults_.silentAfterFrames && framesSent_ >= *faults_.silentAfterFrames;
}

void PacketDevice::takeReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  // The announced count is capped at the bytes really present, so a report claiming 60 bytes but
  // carrying 10 adds 10.
  const std::size_t count = std::min<std::size_t>(report[1], report.size() - 2);
  pending_.insert(pending_.end(), report.begin() + 2,
                  report.begin() + 2 + static_cast<std::ptrdiff_t>(count));
  while (pending_.size() >= kFrameHeaderSize) {
    // The length field covers the body alone: 00 16 01 00 04 has body length 1, so the frame is 4
    // + 1 = 5 bytes. The loop repeats because one report can complete a frame and hold the start
    // of another.
    const std::size_t frameSize = kFrameHeaderSize + readLe16(pending_, 2);
    if (pending_[0] != 0x00 || frameSize > kMaxFrameSize) {
      pending_.clear();  // not a frame: wait for the next one to start a report
      return;
    }
    if (pending_.size() < frameSize) {
      return;  // the rest comes in the next reports
    }
    // The frame is copied out and removed from the buffer before it is handled, so the bytes left
    // in front are those of the next frame.
    const std::vector<std::uint8_t> frame(
        pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frameSize));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frameSize));
    handleFrame(frame, endpoint);
  }
}

void PacketDevice::sendIdentity(DeviceEndpoint& endpoint) {
  std::vector<std::uint8_t> identity{0x00, kFrameIdentity, 40, 0x00};
  identity.insert(identity.end(), config_.identityHead.begin(), config_.identityHead.end());
  identity.push_back(config_.firmwareType);
  identity.push_back(config_.identitySubCode);
  identity.push_back(static_cast<std::uint8_t>(config_.identityCode));
  identity.push_back(static_cast<std::uint8_t>(config_.identityCode >> 8));
  sendFrame(std::move(identity), endpoint);
}

void PacketDevice::sayIdentity(DeviceEndpoint& endpoint) {
  std::lock_guard lock(mutex_);
  sendIdentity(endpoint);
}

void PacketDevice::handleFrame(const std::vector<std::uint8_t>& frame, DeviceEndpoint& endpoint) {
  hostFrames_.push_back(frame);
  switch (frame[1]) {
    case kFrameStart:
      sendIdentity(endpoint);
      break;
    case kFrameCommand:
      handleCommand(frame, endpoint);
      break;
    default:
      break;  // polls and anything else ask for nothing
  }
}

void PacketDevice::handleCommand(const std::vector<std::uint8_t>& frame, DeviceEndpoint& endpoint) {
  if (frame.size() <= kFrameHeaderSize) {
    return;
  }
  const std::span<const std::uint8_t> body(frame.begin() + kFrameHeaderSize, frame.end());
  std::span<const std::uint8_t> data;
  if (body.size() >= 3) {
    const std::size_t length = std::min<std::size_t>(readLe16(body, 1), body.size() - 3);
    data = body.subspan(3, length);
  }
  switch (body[0]) {
    case kCmdVersion: {
      std::array<std::uint8_t, 4> version{};
      // From an accepted start request until the finish the boot loader holds no whole
      // firmware: it tells the version word of erased memory.
      writeLe32(version, 0, announced_ ? 0xFFFFFFFF : config_.version);
      sendCommand(kCmdVersion, version, endpoint);
      break;
    }
    case kCmdStartRequest:
      ++startRequests_;
      startRequest_.assign(data.begin(), data.end());
      image_.clear();
      blockSizes_.clear();
      requests_ = 0;
      finished_ = false;
      if (data.size() < kMinStartRequest) {
        announced_ = false;
        sendCommand(kCmdUpdateFailed, {}, endpoint);
        break;
      }
      announced_ = true;
      announcedLength_ = readLe32(data, 8);
      requestBlock(endpoint);
      break;
    case kCmdData:
      if (!announced_) {
        break;  // no image announced: nothing to write it to
      }
      image_.insert(image_.end(), data.begin(), data.end());
      blockSizes_.push_back(data.size());
      // Also once the whole image is in: the answer to that request is to be the finish.
      requestBlock(endpoint);
      break;
    case kCmdFinish:
      if (announced_ && image_.size() >= announcedLength_) {
        finished_ = true;
        if (keepsOld_) {
          // It restarts into the firmware it came with, at that firmware's version.
          image_.clear();
          config_.version = factoryVersion_;
        } else {
          config_.version = readLe32(startRequest_, 0);
        }
      }
      announced_ = false;
      break;
    default:
      break;
  }
}

// At this point requests_ is the index of the block about to be asked for. For a three-block image
// the requests are 0, 1 and 2, and index 3 is the one after the last block, so a fault set at 3
// strikes once all data is in. If failure and leaving are set for the same index, failure wins.
void PacketDevice::requestBlock(DeviceEndpoint& endpoint) {
  if (faults_.failAtBlock && *faults_.failAtBlock == requests_) {
    announced_ = false;
    sendCommand(faults_.failureCommand, {}, endpoint);
    return;
  }
  if (faults_.leaveAtBlock && *faults_.leaveAtBlock == requests_) {
    endpoint.leave();
    return;
  }
  // Looked up before the counter moves on, since the pauses are keyed by the index of this
  // request.
  const auto pause = faults_.pauseBeforeBlock.find(requests_);
  ++requests_;
  sendCommand(
      kCmdBlockRequest, {}, endpoint,
      pause != faults_.pauseBeforeBlock.end() ? pause->second : std::chrono::milliseconds(0));
}

// Builds the command frame in one of two shapes. Without data the body is the command byte alone,
// length 1. With data it also holds a 16-bit data length, so the 4-byte version answer has body
// length 4 + 3 = 7 and a frame of 11 bytes.
void PacketDevice::sendCommand(std::uint8_t command, std::span<const std::uint8_t> data,
                               DeviceEndpoint& endpoint, std::chrono::milliseconds delay) {
  std::vector<std::uint8_t> frame{0x00, kFrameCommand, 0x00, 0x00, command};
  if (data.empty()) {
    writeLe16(frame, 2, 1);
  } else {
    writeLe16(frame, 2, static_cast<std::uint16_t>(data.size() + 3));
    frame.push_back(static_cast<std::uint8_t>(data.size()));
    frame.push_back(static_cast<std::uint8_t>(data.size() >> 8));
    frame.insert(frame.end(), data.begin(), data.end());
  }
  sendFrame(std::move(frame), endpoint, delay);
}

void PacketDevice::sendFrame(std::vector<std::uint8_t> frame, DeviceEndpoint& endpoint,
                             std::chrono::milliseconds delay) {
  if (silent()) {
    return;
  }
  ++framesSent_;
  // The prefix counts the frame without itself: the 44-byte identity frame goes out as 45 bytes
  // starting with 44.
  frame.insert(frame.begin(), static_cast<std::uint8_t>(frame.size()));
  endpoint.sendInput(frame, 0, delay);
}

// Replaces the faults in mid-run without resetting any counter, so a silence limit still counts
// frames from construction and block indexes from the last start request.
void PacketDevice::setFaults(PacketDeviceFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
}

// Like the getters below, returns a copy made under the lock, so later reports do not alter what
// the caller holds.
std::vector<std::vector<std::uint8_t>> PacketDevice::hostFrames() const {
  std::lock_guard lock(mutex_);
  return hostFrames_;
}

std::size_t PacketDevice::startRequests() const {
  std::lock_guard lock(mutex_);
  return startRequests_;
}

std::vector<std::uint8_t> PacketDevice::startRequest() const {
  std::lock_guard lock(mutex_);
  return startRequest_;
}

void PacketDevice::keepOldFirmware() {
  std::lock_guard lock(mutex_);
  keepsOld_ = true;
}

std::vector<std::uint8_t> PacketDevice::image() const {
  std::lock_guard lock(mutex_);
  return image_;
}

std::vector<std::size_t> PacketDevice::blockSizes() const {
  std::lock_guard lock(mutex_);
  return blockSizes_;
}

bool PacketDevice::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::uint32_t PacketDevice::version() const {
  std::lock_guard lock(mutex_);
  return config_.version;
}

}  // namespace vantix::sim

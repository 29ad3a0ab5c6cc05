// SPDX-License-Identifier: MIT
#include "sim/receiver_device.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "sim/jl_device.h"

namespace vantix::sim {
namespace {

// Emulates a receiver that answers two fixed queries and, on a start request, gives up its place
// on the bus to another device model. Reports with a different id are ignored, and the rest are
// matched by their leading payload bytes. Query replies are sent while the lock is held, whereas
// the bus change happens after it is released.
constexpr std::uint8_t kReportId = 0x81;

// The size is compared first, so a payload shorter than the prefix fails to match instead of being
// read past its end.
bool startsWith(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

}  // namespace

ReceiverDevice::ReceiverDevice(ReceiverConfig config) : config_(std::move(config)) {}

std::optional<std::uint8_t> ReceiverDevice::reportId() const {
  return kReportId;
}

int ReceiverDevice::startRequests() const {
  std::lock_guard lock(mutex_);
  return startRequests_;
}

void ReceiverDevice::onOutputReport(std::span<const std::uint8_t> report,
                                    DeviceEndpoint& endpoint) {
  // These carry the configuration out of the locked block, so that the endpoint can be called
  // without the mutex.
  std::shared_ptr<DeviceModel> next;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  {
    std::lock_guard lock(mutex_);
    if (config_.silent || report.empty() || report[0] != kReportId) {
      return;
    }
    const auto data = report.subspan(1);
    std::array<std::uint8_t, 64> reply{};
    if (startsWith(data, {0x31, 0x04, 0x00, 0x01})) {
      // Little-endian, so status 0x3013 puts 0x13 at byte 21 and 0x30 at byte 22; the other bytes
      // stay zero.
      writeLe16(reply, 21, config_.status);
      endpoint.sendInput(reply, kReportId);
      return;
    }
    if (startsWith(data, {0x05, 0x00, 0x21, 0x01})) {
      writeLe16(reply, 1, config_.version);
      reply[3] = config_.deviceType;
      endpoint.sendInput(reply, kReportId);
      return;
    }
    if (!startsWith(data, {0x05, 0x00, 0x51})) {
      return;
    }
    ++startRequests_;
    next = config_.returnsAs;
    vendorId = config_.vendorId;
    productId = config_.returnProductId;
  }
  // The receiver restarts into its update mode: it leaves and comes back as a jl device.
  if (next) {
    endpoint.reenumerate(vendorId, productId, std::move(next));
  } else {
    endpoint.leave();
  }
}

// Fills in a successor when none is given. A receiver constructed directly without one leaves the
// bus for good on a start request.
std::shared_ptr<ReceiverDevice> makeReceiverDevice(ReceiverConfig config) {
  if (!config.returnsAs) {
    config.returnsAs = makeJlDevice();
  }
  return std::make_shared<ReceiverDevice>(std::move(config));
}

}  // namespace vantix::sim

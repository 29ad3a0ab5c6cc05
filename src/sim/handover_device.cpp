// SPDX-License-Identifier: MIT
#include "sim/handover_device.h"

#include <array>

#include "common/bytes.h"
#include "rom/rom_commands.h"

namespace vantix::sim {

void HandOverLoader::onOutputReport(std::span<const std::uint8_t> report,
                                    DeviceEndpoint& endpoint) {
  // The size test has to come first, since the command word occupies report bytes 1 to 4. Any
  // report that is not this query goes on to the packet device.
  if (report.size() >= 5 && report[0] == 0x00 && readLe32(report, 1) == RomIdentify) {
    std::array<std::uint8_t, 64> reply{};
    writeLe32(reply, 0, RomIdentify);
    // Variant and version go out high byte first, unlike the little-endian command word before
    // them: 0x0184 becomes 01 84.
    reply[4] = static_cast<std::uint8_t>(variant_ >> 8);
    reply[5] = static_cast<std::uint8_t>(variant_);
    reply[6] = static_cast<std::uint8_t>(version_ >> 8);
    reply[7] = static_cast<std::uint8_t>(version_);
    endpoint.sendInput(reply);
    return;
  }
  packet_->onOutputReport(report, endpoint);
}

bool HandOverDevice::onStringRequest(std::uint8_t index, std::size_t /*length*/,
                                     DeviceEndpoint& endpoint) {
  constexpr std::uint8_t kModeString = 254;
  std::lock_guard lock(mutex_);
  if (index != kModeString) {
    return false;
  }
  // Only requests for string 254 count. The equality test makes the restart happen once: with a
  // limit of 5 the fifth request triggers it, and a sixth only raises the counter.
  if (++requests_ == requestsBeforeRestart_) {
    endpoint.reenumerate(0x0483, 0x5750, loader_);
  }
  return true;
}

std::shared_ptr<HandOverDevice> makeHandOverDevice() {
  auto loader = std::make_shared<HandOverLoader>(0x0184, 0x0110, std::make_shared<PacketDevice>());
  return std::make_shared<HandOverDevice>(std::move(loader));
}

}  // namespace vantix::sim

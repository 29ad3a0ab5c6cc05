// SPDX-License-Identifier: MIT
// A ROM-command unit that answers its identify question with the version word of erased
// memory (0xFFFF), as one does in its update mode after an update was cut off between its
// erase and its finish. Everything else it leaves unanswered.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "sim/scripted_model.h"

namespace vantix::test {

inline std::shared_ptr<sim::DeviceModel> romUnitTellingErasedFirmware() {
  return std::make_shared<sim::ScriptedModel>(
      [](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
        // The reply repeats the command word; variant 0x0184, version 0xFFFF.
        std::array<std::uint8_t, 64> reply{};
        if (report.size() >= 5) {
          std::copy(report.begin() + 1, report.begin() + 5, reply.begin());
        }
        reply[4] = 0x01;
        reply[5] = 0x84;
        reply[6] = 0xFF;
        reply[7] = 0xFF;
        endpoint.sendInput(reply);
      });
}

}  // namespace vantix::test

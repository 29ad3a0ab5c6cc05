// SPDX-License-Identifier: MIT
// Command words of the ROM-command protocol: on the wire A5, the code, 5A, the code XOR FF.
#pragma once

#include <cstdint>

#include "session/probe_steps.h"

namespace vantix {

constexpr std::uint32_t romCommandWord(std::uint8_t code) {
  return 0xA5u | (static_cast<std::uint32_t>(code) << 8) | (0x5Au << 16) |
         (static_cast<std::uint32_t>(code ^ 0xFFu) << 24);
}

inline constexpr std::uint32_t RomIdentify = romCommandWord(0xE1);      // 0x1E5AE1A5
inline constexpr std::uint32_t RomErase = romCommandWord(0xE3);         // 0x1C5AE3A5
inline constexpr std::uint32_t RomWrite = romCommandWord(0xE4);         // 0x1B5AE4A5
inline constexpr std::uint32_t RomChecksumRead = romCommandWord(0xE5);  // 0x1A5AE5A5
inline constexpr std::uint32_t RomFinish = romCommandWord(0xE6);        // 0x195AE6A5

static_assert(RomIdentify == 0x1E5AE1A5 && RomFinish == 0x195AE6A5);
static_assert(RomIdentify == kIdentifyQuery, "the probe identifies with the same word");

}  // namespace vantix

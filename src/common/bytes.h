// SPDX-License-Identifier: MIT
// Little- and big-endian fields in byte buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantix {

// Reads and writes 16- and 32-bit fields at a byte offset by shifting single bytes, so neither the
// host's byte order nor alignment matters. Nothing checks the range: the caller makes sure the
// whole field lies inside the span. Bytes 34 12 read as 0x1234 little-endian and 0x3412
// big-endian.
inline std::uint16_t readLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t readLe32(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
  // into the sign bit of an int.
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) |
         (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
inline std::uint16_t readBe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline void writeLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void writeLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace vantix

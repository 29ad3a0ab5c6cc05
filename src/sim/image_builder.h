// SPDX-License-Identifier: MIT
// Image files for tests and emulated runs: the 28-byte image header and its payload.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace vantix::sim {

struct JlImageRecipe {
  std::uint16_t version = 0x0112;
  std::uint16_t beta = 0;
  std::uint32_t eraseAddress = 0x08014000;
  std::uint32_t pid = 0x3013;
  /// The payload length written in the header; by default the payload's own length.
  std::int64_t payloadLength = -1;
  std::vector<std::uint8_t> payload;
  /// Bytes after the payload that the header does not count.
  std::vector<std::uint8_t> trailer;
};

/// Where a jl image's application keeps its version word: 0x34 bytes in, the word a jl device
/// is asked for at 0x08014034 once it runs the application.
inline constexpr std::size_t kJlAppVersionOffset = 0x34;

/// `recipe` with its version word (the beta in the high half) at its place in the payload's
/// application, so that a jl device updated with it tells the image's version.
inline JlImageRecipe keepingItsVersion(JlImageRecipe recipe) {
  writeLe32(recipe.payload, kJlAppVersionOffset,
            recipe.version | (std::uint32_t{recipe.beta} << 16));
  return recipe;
}

/// A payload of `length` bytes that differs from byte to byte and from block to block.
inline std::vector<std::uint8_t> patternPayload(std::size_t length, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> bytes(length);
  std::uint32_t x = 0x9E3779B9u * (seed + 1u);
  for (auto& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return bytes;
}

/// The image file: the 28-byte header, the payload, then the trailer.
inline std::vector<std::uint8_t> buildJlImage(const JlImageRecipe& recipe) {
  std::vector<std::uint8_t> file(28 + recipe.payload.size() + recipe.trailer.size(), 0);
  writeLe16(file, 0, recipe.version);
  writeLe16(file, 2, recipe.beta);
  writeLe32(file, 4, recipe.eraseAddress);
  writeLe32(file, 8,
            recipe.payloadLength >= 0 ? static_cast<std::uint32_t>(recipe.payloadLength)
                                      : static_cast<std::uint32_t>(recipe.payload.size()));
  writeLe32(file, 12, recipe.pid);
  const auto payloadEnd =
      std::copy(recipe.payload.begin(), recipe.payload.end(), file.begin() + 28);
  std::copy(recipe.trailer.begin(), recipe.trailer.end(), payloadEnd);
  return file;
}

}  // namespace vantix::sim

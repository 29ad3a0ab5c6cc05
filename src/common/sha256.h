// SPDX-License-Identifier: MIT
// SHA-256 (FIPS 180-4), fed in pieces: the history keeps an image's hash, read in blocks, so
// that the updater and its Windows build need no crypto library for one digest.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace vantix {

class Sha256 {
 public:
  Sha256();
  /// Adds `bytes` to the message.
  void update(std::span<const std::uint8_t> bytes);
  /// The digest of everything added; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();
  /// The digest as 64 lower-case hexadecimal digits.
  std::string finishHex();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t blockFill_ = 0;
  std::uint64_t length_ = 0;  ///< bytes added so far
};

}  // namespace vantix

// SPDX-License-Identifier: MIT
// What the fuzz targets share: the libFuzzer entry point, a reader that takes the input apart
// field by field, and the oracle's failure, which aborts so that libFuzzer and the replay
// test both see it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vantix::fuzz {

/// The oracle found a lie: says what and aborts.
[[noreturn]] inline void oracleFailed(const char* what) {
  std::fprintf(stderr, "fuzz oracle: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void require(bool holds, const char* what) {
  if (!holds) {
    oracleFailed(what);
  }
}

/// Takes the fuzz input apart from the front; past its end every field reads 0 and every run
/// of bytes is empty, so a short input is a valid input.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> input) : input_(input) {}

  bool empty() const { return at_ >= input_.size(); }
  std::size_t remaining() const { return input_.size() - at_; }

  std::uint8_t byte() { return empty() ? 0 : input_[at_++]; }
  std::uint16_t le16() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  std::uint32_t le32() {
    const std::uint32_t low = le16();
    return low | (static_cast<std::uint32_t>(le16()) << 16);
  }
  /// Up to `count` bytes (fewer at the end of the input), as an exact-size copy.
  std::vector<std::uint8_t> bytes(std::size_t count) {
    const std::size_t n = std::min(count, remaining());
    std::vector<std::uint8_t> out(input_.begin() + static_cast<std::ptrdiff_t>(at_),
                                  input_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return out;
  }
  /// Whatever is left.
  std::vector<std::uint8_t> rest() { return bytes(remaining()); }

 private:
  std::span<const std::uint8_t> input_;
  std::size_t at_ = 0;
};

}  // namespace vantix::fuzz

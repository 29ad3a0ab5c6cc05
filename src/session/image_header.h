// SPDX-License-Identifier: MIT
// The 28-byte image header that jl, packet and receiver images start with, followed by the
// payload. Little-endian fields.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantix {

class ImageFile;

inline constexpr std::size_t kImageHeaderSize = 28;

struct ImageHeader {
  std::uint16_t version = 0;        ///< firmware version in hundredths: 123 shows as 1.23
  std::uint16_t beta = 0;           ///< beta number; 0 for a release image
  std::uint32_t eraseAddress = 0;   ///< where the boot and normal paths start erasing
  std::uint32_t payloadLength = 0;  ///< payload length in bytes
  std::uint32_t pid = 0;            ///< product code the image is built for
  std::array<std::uint8_t, 12> reserved{};

  /// The version word: `version` in the low half, `beta` in the high half.
  std::uint32_t versionWord() const {
    return static_cast<std::uint32_t>(version) | (static_cast<std::uint32_t>(beta) << 16);
  }
};

/// Reads the header fields from its 28 bytes.
ImageHeader parseImageHeader(std::span<const std::uint8_t, kImageHeaderSize> bytes);

/// Reads the header from the start of an open file; nothing when the file holds fewer than 28
/// bytes. The file is left positioned after what was read.
std::optional<ImageHeader> readImageHeader(ImageFile& file);

/// Whether a file of `fileSize` bytes holds the header and the whole payload it announces.
bool holdsWholePayload(const ImageHeader& header, std::uint64_t fileSize);

}  // namespace vantix

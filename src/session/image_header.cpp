// SPDX-License-Identifier: MIT
#include "session/image_header.h"

#include <algorithm>

#include "common/bytes.h"
#include "session/image_file.h"

namespace vantix {

// Fields are read byte by byte at fixed little-endian offsets, so the result does not depend on
// the struct's padding.
ImageHeader parseImageHeader(std::span<const std::uint8_t, kImageHeaderSize> bytes) {
  ImageHeader header;
  header.version = readLe16(bytes, 0);
  header.beta = readLe16(bytes, 2);
  header.eraseAddress = readLe32(bytes, 4);
  header.payloadLength = readLe32(bytes, 8);
  header.pid = readLe32(bytes, 12);
  std::copy_n(bytes.begin() + 16, header.reserved.size(), header.reserved.begin());
  return header;
}

std::optional<ImageHeader> readImageHeader(ImageFile& file) {
  std::array<std::uint8_t, kImageHeaderSize> bytes{};
  if (!file.seek(0) || file.read(bytes) != bytes.size()) {
    return std::nullopt;
  }
  return parseImageHeader(bytes);
}

// The sum is made in 64 bits, so a huge announced length cannot wrap around and pass.
bool holdsWholePayload(const ImageHeader& header, std::uint64_t fileSize) {
  return fileSize >= kImageHeaderSize + static_cast<std::uint64_t>(header.payloadLength);
}

}  // namespace vantix

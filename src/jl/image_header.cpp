// SPDX-License-Identifier: MIT
#include "jl/image_header.h"

#include <algorithm>

#include "common/bytes.h"
#include "session/image_file.h"

namespace vantix {

// Decodes the little-endian header at the start of a jl image, from bytes or from the file, and
// checks the file's size against the content length it declares.
jl_firmware_header parseJlHeader(std::span<const std::uint8_t, kJlHeaderSize> bytes) {
  jl_firmware_header header;
  header.version = readLe16(bytes, 0);
  header.beta = readLe16(bytes, 2);
  header.eraseAddress = readLe32(bytes, 4);
  header.fileContent = readLe32(bytes, 8);
  header.pid = readLe32(bytes, 12);
  std::copy_n(bytes.begin() + 16, header.reserved.size(), header.reserved.begin());
  return header;
}

std::optional<jl_firmware_header> readJlHeader(ImageFile& file) {
  std::array<std::uint8_t, kJlHeaderSize> bytes{};
  // A file shorter than the header gives a short read and therefore no header.
  if (!file.Seek(0) || file.Read(bytes) != bytes.size()) {
    return std::nullopt;
  }
  return parseJlHeader(bytes);
}

bool holdsWholePayload(const jl_firmware_header& header, std::uint64_t fileSize) {
  // Added in 64 bits, so a large content length cannot wrap.
  return fileSize >= kJlHeaderSize + static_cast<std::uint64_t>(header.fileContent);
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "session/image_facts.h"

#include <span>

#include "session/image_file.h"
#include "session/image_header.h"

namespace vantix {

ImageFacts readImageFacts(FileSystem& files, const std::string& path) {
  ImageFacts image;
  image.path = path;
  ImageFile file;
  if (!file.open(files, path)) {
    image.problem = FileProblem::Unreadable;
    return image;
  }
  image.length = file.length();
  file.seek(0);
  image.headRead = file.read(image.head);
  if (image.headRead < kImageHeaderSize) {
    image.problem = FileProblem::TooShort;
    return image;
  }
  image.header = parseImageHeader(
      std::span<const std::uint8_t, kImageHeaderSize>(image.head.data(), kImageHeaderSize));
  return image;
}

FormatMatch matchHeaderImage(const ImageFacts& image) {
  if (image.problem != FileProblem::None || image.header.payloadLength == 0) {
    return FormatMatch::None;
  }
  // These files are the header and the payload, nothing more; a ROM image is always longer
  // than its header's payload length plus 28 (its header is 64 bytes and a checksum table
  // follows), so the two kinds of file are told apart by their length even where one's header
  // happens to read as the other's.
  const std::uint64_t announced = kImageHeaderSize + std::uint64_t{image.header.payloadLength};
  if (image.length == announced) {
    return FormatMatch::Exact;
  }
  return holdsWholePayload(image.header, image.length) ? FormatMatch::Loose : FormatMatch::None;
}

}  // namespace vantix

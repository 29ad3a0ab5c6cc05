// SPDX-License-Identifier: MIT
#include "session/image_facts.h"

#include "session/image_header.h"

namespace vantix {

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

// SPDX-License-Identifier: MIT
// The 28-byte image header of packet, jl and receiver images, and the `info` command's whole
// reading of a file: the input is the image file, held in memory at its exact size.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "cli/commands.h"
#include "fuzz_support.h"
#include "session/image_file.h"
#include "session/image_header.h"
#include "support/memory_files.h"

using namespace vantix;

namespace {

std::FILE* discard() {
  static std::FILE* const sink = std::fopen("/dev/null", "w");
  return sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  test::MemoryFileSystem files;
  files.add("/images/firmware.dat", file);

  ImageFile image;
  fuzz::require(image.open(files, "/images/firmware.dat"), "the image does not open");
  const std::optional<ImageHeader> header = readImageHeader(image);
  fuzz::require(header.has_value() == (size >= kImageHeaderSize), "header read against its length");
  if (header) {
    const std::vector<std::uint8_t> bytes(data, data + kImageHeaderSize);
    const ImageHeader parsed = parseImageHeader(
        std::span<const std::uint8_t, kImageHeaderSize>(bytes.data(), kImageHeaderSize));
    fuzz::require(parsed.versionWord() == header->versionWord() &&
                      parsed.payloadLength == header->payloadLength && parsed.pid == header->pid &&
                      parsed.eraseAddress == header->eraseAddress,
                  "the header reads differently from the file and from its bytes");
    fuzz::require(holdsWholePayload(*header, size) ==
                      (size - kImageHeaderSize >= std::uint64_t{header->payloadLength}),
                  "whole payload against the file's length");
  }

  const int text = cli::runInfo(files, "/images/firmware.dat", false, discard(), discard());
  const int json = cli::runInfo(files, "/images/firmware.dat", true, discard(), discard());
  fuzz::require(text == json, "info's text and JSON runs end differently");
  // A file too short for a header is no image; one that is exactly a header and the payload it
  // announces is an image for the header's families, unless its payload would run past the
  // 32-bit address space from its erase address (too large for every one of them). Anything
  // else may be either.
  const bool insideTheAddressSpace =
      std::uint64_t{header ? header->eraseAddress : 0} + (header ? header->payloadLength : 0) <=
      std::uint64_t{1} << 32;
  if (size < kImageHeaderSize) {
    fuzz::require(text == cli::kExitFailed, "info's result against the length");
  } else if (header->payloadLength != 0 && insideTheAddressSpace &&
             size == kImageHeaderSize + std::uint64_t{header->payloadLength}) {
    fuzz::require(text == cli::kExitOk, "info's result for a header and its whole payload");
  }
  return 0;
}

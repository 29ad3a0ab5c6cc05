// SPDX-License-Identifier: MIT
// What is known of an image file before anything is sent: whether it can be read at all, its
// length, its 28-byte image header and the first bytes every family's own format starts with.
// Each protocol family judges from these whether the image is one for its devices.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ports/files.h"

#include "session/image_header.h"

namespace vantix {

enum class FileProblem { None, NoSuchFile, NotRegular, Unreadable, TooShort };

/// How many of the file's first bytes are kept for the families to read their headers from.
inline constexpr std::size_t kImageHeadSize = 64;

struct ImageFacts {
  std::string path;  ///< as given (UTF-8)
  FileProblem problem = FileProblem::None;
  std::string reason;  ///< the system's reason for Unreadable
  std::uint64_t length = 0;
  ImageHeader header{};                             ///< the first 28 bytes read as the image header
  std::array<std::uint8_t, kImageHeadSize> head{};  ///< the file's first bytes
  std::size_t headRead = 0;                         ///< how many of them the file holds
};

/// Reads the length and the first bytes of the image at `path` through `files`. A file that
/// cannot be opened is Unreadable, one shorter than the 28-byte header TooShort.
ImageFacts readImageFacts(FileSystem& files, const std::string& path);

/// How well an image matches a family's format.
enum class FormatMatch {
  None,   ///< not an image of this format
  Loose,  ///< the format's headers are there, the file holds more than they announce
  Exact,  ///< the format, whole: its length or its checksums as the headers say
};

/// Whether a device can take an image: it fits, it is an image of another family, it is no
/// image the updater knows, or it is an image for the device that holds more than the device
/// can take.
enum class ImageFit { Fits, WrongFamily, Invalid, TooLarge };

/// The images of the 28-byte header: exact when the file is that header and the payload it
/// announces, nothing more; loose when it holds the whole payload and more.
FormatMatch matchHeaderImage(const ImageFacts& image);

}  // namespace vantix

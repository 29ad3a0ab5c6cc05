// SPDX-License-Identifier: MIT
// What the command line learns from an image file before anything is sent: whether it can be
// read at all, its headers (read both as the 28-byte image header and as a ROM image), whether
// it is an image for the connected device's family, and its version against the device's.
// `info` and `update` read images only through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "app/firmware_version.h"
#include "cli/cli_ui.h"
#include "cli/commands.h"
#include "jl/image_header.h"
#include "ports/files.h"
#include "ports/ui_language.h"
#include "rom/rom_image.h"

namespace vantix {
struct UpdateState;
}

namespace vantix::cli {

enum class FileProblem { None, NoSuchFile, NotRegular, Unreadable, TooShort };

struct ImageFacts {
  std::string path;  ///< as given (UTF-8)
  FileProblem problem = FileProblem::None;
  std::string reason;  ///< the system's reason for Unreadable
  std::uint64_t length = 0;
  jl_firmware_header jl{};
  bool romHeaderRead = false;  ///< the file holds a whole 64-byte ROM header
  RomHeader rom{};
};

/// Opens `path` through `files` and reads its headers. A file that does not exist, is no
/// regular file (a folder, a pipe: not even opened), cannot be opened, or is shorter than the
/// 28-byte header is told in `problem`.
ImageFacts readImage(FileSystem& files, const std::string& path);

/// Prints why the image cannot be used, naming the file, as one line on `stream`.
void reportFileProblem(std::FILE* stream, UiLanguage& language, const ImageFacts& image);

enum class ImageFit { Fits, WrongFamily, Invalid };
/// Whether the image can be sent whole to a device of `kind` (`deviceVariant` picks a ROM
/// device's layout).
ImageFit fitFor(const ImageFacts& image, DeviceKind kind, std::uint32_t deviceVariant);

/// The image's version as the confirmation shows it for a device of `kind`.
FirmwareVersion imageVersion(const ImageFacts& image, DeviceKind kind);

/// The review of a worker's confirmation: the image's version against the device's, a
/// device of unknown version said so (no version is made up for it), and under --yes the
/// downgrades and reinstalls that were not allowed refused.
CliUi::Review reviewConfirmation(const std::string& prompt, UiLanguage& language,
                                 const UpdateState& state, const ImageFacts& image,
                                 const UpdateOptions& options);

}  // namespace vantix::cli

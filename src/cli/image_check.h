// SPDX-License-Identifier: MIT
// What the command line learns from an image file before anything is sent: whether it can be
// read at all and its first bytes (the families judge from them whether it is an image for the
// connected device), and its version against the device's. `info` and `update` read images
// only through here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "cli/cli_ui.h"
#include "cli/commands.h"
#include "families/registry.h"
#include "ports/files.h"
#include "ports/ui_language.h"
#include "session/firmware_version.h"
#include "session/image_facts.h"

namespace vantix::cli {

/// Opens `path` through `files` and reads its headers. A file that does not exist, is no
/// regular file (a folder, a pipe: not even opened), cannot be opened, or is shorter than the
/// 28-byte header is told in `problem`.
ImageFacts readImage(FileSystem& files, const std::string& path);

/// Prints why the image cannot be used, naming the file, as one line on `stream`.
void reportFileProblem(std::FILE* stream, UiLanguage& language, const ImageFacts& image);

/// The review of a worker's confirmation: the image's version against the device's, a
/// device of unknown version said so (no version is made up for it), and under --yes the
/// downgrades and reinstalls that were not allowed refused.
CliUi::Review reviewConfirmation(const std::string& prompt, UiLanguage& language,
                                 const UnitFacts& unit, const ImageFacts& image,
                                 const UpdateOptions& options);

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// Images taken from a folder (`update --images DIR`, `info DIR`): what each file there is
// for, and the one to send to a device: of the images made for it (its family and layout; for
// a jl device a jl product's code, its own once the device has told it) the one of the
// highest version. Two best images of one version are no choice. Only the folder's own files
// are looked at; nothing in an image chooses a path.
#pragma once

#include <string>
#include <vector>

#include "cli/image_check.h"
#include "ports/files.h"

namespace vantix::cli {

struct FolderImage {
  std::string path;  ///< UTF-8, the folder as given joined with the file's name
  std::string name;  ///< the file's name
  ImageFacts facts;
  std::string sha256;
};

/// The regular files directly in `folder`, by name, each read through `files` (a file that
/// cannot be read is kept with its problem). False, with the system's reason in `problem`,
/// when the folder cannot be listed.
bool readImageFolder(FileSystem& files, const std::string& folder, std::vector<FolderImage>& images,
                     std::string& problem);

/// Whether `image` is made for the device `state` describes, a device of `family`: its layout
/// (`deviceVariant`) and, where the family's update compares it, its product.
bool madeFor(const ImageFacts& image, const ProtocolFamily& family, const UnitFacts& unit);

struct ImageChoice {
  const FolderImage* image = nullptr;  ///< the choice; nullptr when none fits
  const FolderImage* tie = nullptr;    ///< another image as good: no choice can be made
};
ImageChoice chooseImage(const std::vector<FolderImage>& images, const UnitFacts& unit);

/// What `info DIR` prints: for each image, the devices it is for.
int runInfoFolder(FileSystem& files, UiLanguage& language, const std::string& folder, bool json,
                  std::FILE* out, std::FILE* err);

}  // namespace vantix::cli

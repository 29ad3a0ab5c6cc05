// SPDX-License-Identifier: MIT
#include "cli/image_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "cli/cli_texts.h"
#include "common/format.h"
#include "platform/portable/utf8_path.h"
#include "session/image_file.h"
#include "session/image_selection.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

/// Why the system will not open `path` for reading.
std::string openFailureReason(const std::filesystem::path& path) {
#ifdef _WIN32
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
#else
  std::FILE* file = std::fopen(path.c_str(), "rb");
#endif
  if (file != nullptr) {
    std::fclose(file);
    return "cannot be opened";
  }
  return std::strerror(errno);
}

bool wholeImageWithHeader(const ImageFacts& image) {
  return image.jl.fileContent != 0 && holdsWholePayload(image.jl, image.length);
}

bool romUsable(const ImageFacts& image, const RomLayout& layout) {
  return image.romHeaderRead &&
         checkRomImage(image.rom, image.length, layout) == RomImageProblem::None;
}

bool romUsableAnywhere(const ImageFacts& image) {
  for (const RomLayout& layout : kRomLayouts) {
    if (romUsable(image, layout)) {
      return true;
    }
  }
  return false;
}

}  // namespace

ImageFacts readImage(FileSystem& files, const std::string& path) {
  ImageFacts image;
  image.path = path;
  const std::filesystem::path native = pathFromUtf8(path);
  std::error_code error;
  const auto status = std::filesystem::status(native, error);
  // A folder or a pipe is not opened at all: opening a pipe would wait for a writer.
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    image.problem = FileProblem::NotRegular;
    return image;
  }
  ImageFile file;
  if (!file.Open(files, path)) {
    if (!std::filesystem::exists(native, error)) {
      image.problem = FileProblem::NoSuchFile;
    } else {
      image.problem = FileProblem::Unreadable;
      image.reason = openFailureReason(native);
    }
    return image;
  }
  image.length = file.Length();
  std::vector<std::uint8_t> head(kRomHeaderSize, 0);
  file.Seek(0);
  const std::size_t got = file.Read(head);
  if (got < kJlHeaderSize) {
    image.problem = FileProblem::TooShort;
    return image;
  }
  image.jl =
      parseJlHeader(std::span<const std::uint8_t, kJlHeaderSize>(head.data(), kJlHeaderSize));
  image.romHeaderRead = got >= kRomHeaderSize;
  image.rom = parseRomHeader(head);
  return image;
}

void reportFileProblem(std::FILE* stream, UiLanguage& language, const ImageFacts& image) {
  const std::string name = printableName(image.path);
  switch (image.problem) {
    case FileProblem::None:
      return;
    case FileProblem::NoSuchFile:
      sayLine(stream, language, CliText::NoSuchFile, {name});
      return;
    case FileProblem::NotRegular:
      sayLine(stream, language, CliText::NotRegular, {name});
      return;
    case FileProblem::Unreadable:
      sayLine(stream, language, CliText::Unreadable, {name, image.reason});
      return;
    case FileProblem::TooShort:
      sayLine(stream, language, CliText::TooShort, {name, std::to_string(image.length)});
      return;
  }
}

ImageFit fitFor(const ImageFacts& image, DeviceKind kind, std::uint32_t deviceVariant) {
  // The image files of the 28-byte header are that header and the payload, nothing more; a
  // ROM image is always longer than its header's dataLength plus 28 (its header is 64 bytes
  // and a checksum table follows), so the two kinds of file are told apart by their length
  // even where one's header happens to read as the other's.
  const bool headerImage = image.jl.fileContent != 0 &&
                           image.length == kJlHeaderSize + std::uint64_t{image.jl.fileContent};
  if (kind == DeviceKind::Rom) {
    if (romUsable(image, romLayoutFor(deviceVariant))) {
      return ImageFit::Fits;
    }
    return headerImage ? ImageFit::WrongFamily : ImageFit::Invalid;
  }
  if (headerImage) {
    return ImageFit::Fits;
  }
  if (romUsableAnywhere(image)) {
    return ImageFit::WrongFamily;
  }
  return wholeImageWithHeader(image) ? ImageFit::Fits : ImageFit::Invalid;
}

FirmwareVersion imageVersion(const ImageFacts& image, DeviceKind kind) {
  return imageVersionOf(image.jl, image.rom, kind);
}

CliUi::Review reviewConfirmation(const std::string& prompt, UiLanguage& language,
                                 const UpdateState& state, const ImageFacts& image,
                                 const UpdateOptions& options) {
  CliUi::Review result{prompt, std::nullopt};
  const DeviceKind kind = deviceKindOf(state);
  const FirmwareVersion offered = imageVersion(image, kind);
  const std::optional<FirmwareVersion> current = deviceVersion(state, kind);
  if (!current) {
    // No version is made up for the device.
    result.prompt = LoadText(language, kTextNewFirmware) + " " + offered.text() + "\n" +
                    cliText(language, CliText::VersionUnknown);
    if (options.assumeYes && !options.allowOlder) {
      result.refusal = cliText(language, CliText::RefusedUnknown);
    }
    return result;
  }
  if (!options.assumeYes) {
    return result;  // the user sees both versions and decides
  }
  const int order = compareVersions(offered, *current);
  if (order < 0 && !options.allowOlder) {
    result.refusal = cliText(language, CliText::RefusedOlder, {offered.text(), current->text()});
  } else if (order == 0 && !options.allowReinstall) {
    result.refusal = cliText(language, CliText::RefusedSame, {current->text()});
  }
  return result;
}

}  // namespace vantix::cli

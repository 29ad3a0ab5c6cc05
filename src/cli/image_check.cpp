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

DeviceKind deviceKindOf(const UpdateState& state) {
  if (state.fam3208 != 0) {
    return DeviceKind::Jl;
  }
  if (state.fam3209 != 0 || state.fam320A != 0) {
    return DeviceKind::Rom;
  }
  if (state.fam3109 != 0) {
    return DeviceKind::Receiver;
  }
  return DeviceKind::Packet;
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

std::string FirmwareVersion::text() const {
  const std::string shown =
      formatText("%.02f", static_cast<double>(static_cast<float>(number) / 100.0f));
  return beta != 0 ? shown + formatText(" beta%u", beta) : shown;
}

int compareVersions(const FirmwareVersion& a, const FirmwareVersion& b) {
  if (a.number != b.number) {
    return a.number < b.number ? -1 : 1;
  }
  if (a.beta == b.beta) {
    return 0;
  }
  if (a.beta == 0 || b.beta == 0) {
    return a.beta == 0 ? 1 : -1;
  }
  return a.beta < b.beta ? -1 : 1;
}

FirmwareVersion imageVersion(const ImageFacts& image, DeviceKind kind) {
  if (kind == DeviceKind::Rom) {
    return {codeNumber(image.rom.version, NumberCoding::DigitCoded),
            codeNumber(image.rom.beta, NumberCoding::DigitCoded)};
  }
  return {image.jl.version, image.jl.beta};
}

std::optional<FirmwareVersion> deviceVersion(const UpdateState& state, DeviceKind kind) {
  const std::uint32_t word = state.deviceVersion;
  if (word == kVersionUnknown || word == kVersionNone) {
    return std::nullopt;
  }
  const auto low = static_cast<std::uint16_t>(word);
  const auto high = static_cast<std::uint16_t>(word >> 16);
  switch (kind) {
    case DeviceKind::Rom:
      return FirmwareVersion{codeNumber(low, NumberCoding::DigitCoded),
                             codeNumber(high, NumberCoding::DigitCoded)};
    case DeviceKind::Receiver:
      return FirmwareVersion{low, static_cast<std::uint16_t>(state.gamepadType.load())};
    case DeviceKind::Jl:
    case DeviceKind::Packet:
      break;
  }
  return FirmwareVersion{low, high};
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

// SPDX-License-Identifier: MIT
#include "cli/image_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>

#include "app/update_attempt.h"
#include "cli/cli_texts.h"
#include "cli/json_failure.h"
#include "common/format.h"
#include "platform/portable/binary_file.h"
#include "platform/portable/utf8_path.h"
#include "session/image_file.h"
#include "session/image_selection.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

/// Why the system will not open `path` for reading.
std::string openFailureReason(const std::filesystem::path& path) {
  // The file is opened again only to have the system set errno, which must be read straight after
  // the failed call. Should this second try succeed, there is no error to quote and a fixed phrase
  // stands in.
  std::FILE* file = openBinaryForReading(path);
  if (file != nullptr) {
    std::fclose(file);
    return "cannot be opened";
  }
  return std::strerror(errno);
}

}  // namespace

ImageFacts readImage(FileSystem& files, const std::string& path) {
  ImageFacts image;
  image.path = path;
  const std::filesystem::path native = pathFromUtf8(path);
  std::error_code error;
  // status follows symbolic links, so a link to a folder counts as a folder. The error_code form
  // does not throw; a path whose status cannot be had goes on to the read below.
  const auto status = std::filesystem::status(native, error);
  // A folder or a pipe is not opened at all: opening a pipe would wait for a writer.
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    image.problem = FileProblem::NotRegular;
    return image;
  }
  // This replaces the whole struct: the path set above serves only the early return.
  image = readImageFacts(files, path);
  if (image.problem == FileProblem::Unreadable) {
    // Existence is checked only once the read has failed, to tell a missing file from one that is
    // there but will not open.
    if (!std::filesystem::exists(native, error)) {
      image.problem = FileProblem::NoSuchFile;
    } else {
      image.reason = openFailureReason(native);
    }
  }
  return image;
}

void reportFileProblem(std::FILE* stream, UiLanguage& language, const ImageFacts& image) {
  const std::string name = printableName(image.path);
  // The word of the error the command ends with, for its --json object.
  static constexpr std::string_view kWords[] = {"none", "no_such_file", "not_a_file",
                                                "unreadable_file", "file_too_short"};
  if (image.problem != FileProblem::None) {
    // The problem's numeric value is the index, so the words must stand in the order of
    // FileProblem, and a new problem needs its word at the matching place.
    json_failure::note(kWords[static_cast<int>(image.problem)]);
  }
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

CliUi::Review reviewConfirmation(const std::string& prompt, UiLanguage& language,
                                 const UnitFacts& unit, const ImageFacts& image,
                                 const UpdateOptions& options) {
  // Starts as the worker's own prompt with nothing refused. An unknown device version rewrites the
  // prompt, and --yes may add a refusal; both can happen in one call.
  CliUi::Review result{prompt, std::nullopt};
  const ProtocolFamily& family = familyOf(unit);
  const FirmwareVersion offered = family.imageVersion(image);
  // Empty when the device's version is not known. The Older and Same cases below dereference it
  // unchecked, so they rely on versionStep giving UnitUnknown for such a device.
  const std::optional<FirmwareVersion> current = family.deviceVersion(unit);
  const VersionStep step = versionStep(unit, image);
  if (step == VersionStep::UnitUnknown) {
    // No version is made up for the device.
    result.prompt = loadText(language, kTextNewFirmware) + " " + offered.text() + "\n" +
                    cliText(language, CliText::VersionUnknown);
  }
  if (!options.assumeYes) {
    return result;  // the user sees both versions and decides
  }
  // No value means nothing is refused; it is mapped to Newer, whose case does nothing, so one
  // switch serves both outcomes.
  switch (refusedWithoutAsking(step, options.allowOlder, options.allowReinstall)
              .value_or(VersionStep::Newer)) {
    case VersionStep::Newer:
      break;
    case VersionStep::UnitUnknown:
      result.refusal = cliText(language, CliText::RefusedUnknown);
      break;
    case VersionStep::Older:
      // The image's version comes first, then the device's: for image 1.10 on a device with 1.20
      // the text receives 1.10 and 1.20.
      result.refusal = cliText(language, CliText::RefusedOlder, {offered.text(), current->text()});
      break;
    case VersionStep::Same:
      result.refusal = cliText(language, CliText::RefusedSame, {current->text()});
      break;
  }
  return result;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// `info IMAGE`: what the file's headers say, read both as the 28-byte image header and as a
// ROM image. A file name that is not UTF-8 is printed with its other bytes as "\xNN", in the
// text and in the JSON form alike. With --device ID it also says whether the image fits that
// device, by the fit check `update` makes, after asking the device who it is as `list` does.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/silent_front_end.h"
#include "app/update_dialog.h"
#include "app/update_run.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "cli/image_check.h"
#include "cli/image_folder.h"
#include "cli/json_failure.h"
#include "cli/machine.h"
#include "common/format.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "rom/rom_image.h"
#include "session/image_file.h"
#include "session/image_header.h"
#include "session/image_selection.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

std::string versionText(std::uint32_t hundredths) {
  return FirmwareVersion{hundredths, 0}.text();
}

/// What the kind of image calls the devices it is for, in the user's language.
std::string_view devicesTaking(UiLanguage& language, const ImageKind& kind) {
  return chineseTexts(language) ? kind.chinese : kind.english;
}

/// Whether the image fits one device, and why not.
struct DeviceVerdict {
  std::string name;  ///< "PATH (VVVV:PPPP)"
  nlohmann::json json;
  bool fits = false;
  std::string line;  ///< what the text form says of it
};

/// The probe's diagnostic lines are not info's business.
class QuietDebugOutput final : public DebugOutput {
 public:
  void write(std::string_view) override {}
};

/// Asks the device at `info` who it is (unless asking would restart it, or it may not be
/// opened) and judges the image for it as `update` does: the family's fit for the device's
/// layout, then the jl product the image names against the device's.
DeviceVerdict judgeForDevice(Machine& machine, UiLanguage& language, const HidInterfaceInfo& info,
                             const ImageFacts& image) {
  UpdateState state;
  const ProtocolFamily* family = &familyOfDevice(info.vendorId, info.productId);
  if (!info.accessDenied && !family->probeRestartsDevice()) {
    QuietDebugOutput debug;
    SilentFrontEnd quiet;
    Ports ports{machine.bus(), machine.notices(), machine.clock(), debug, language,
                quiet,         machine.files()};
    bool found = false;
    {
      QueueDialogLoop loop;  // before the dialog: a notice may reach it until the dialog is gone
      UpdateDialog dlg(ports, state);
      dlg.link.restrictTo({info.path, {}});
      UpdateRun run(dlg, loop);
      run.start();
      found = dlg.link.found();
      run.end();
    }
    if (found) {
      family = &familyOf(factsOf(state));
    }
  }
  const UnitFacts unit = factsOf(state);
  DeviceVerdict verdict;
  verdict.name = formatText("%s (%04x:%04x)", info.path.c_str(), info.vendorId, info.productId);
  const std::optional<std::string_view> layout = family->layoutName(unit);
  const ImageFit fit = fitFor(image, *family, unit.deviceVariant);
  const char* reason = "fits";
  const std::string& name = verdict.name;
  if (fit == ImageFit::Fits && !family->namesProduct(image, unit)) {
    reason = "another_product";
    verdict.line = cliText(language, CliText::InfoDeviceOtherProduct,
                           {name, formatText("0x%04x", family->imageProduct(image).value_or(0)),
                            formatText("0x%04x", family->deviceProduct(unit).value_or(0))});
  } else if (fit == ImageFit::TooLarge) {
    reason = "too_large";
    verdict.line = cliText(language, CliText::InfoDeviceTooLarge, {name});
  } else if (fit != ImageFit::Fits && family->matchAnyVariant(image) == FormatMatch::Exact) {
    // The family takes images of this format, but not for the device's layout.
    reason = "another_layout";
    verdict.line = cliText(language, CliText::InfoDeviceOtherLayout, {name, layout.value_or("")});
  } else if (fit == ImageFit::WrongFamily) {
    reason = "another_family";
    verdict.line = cliText(language, CliText::InfoDeviceOtherFamily, {name});
  } else if (fit == ImageFit::Invalid) {
    reason = "not_an_image";
    verdict.line = cliText(language, CliText::InfoDeviceNoImage, {name});
  } else {
    verdict.fits = true;
    verdict.line = cliText(language, CliText::InfoDeviceFits, {name});
  }
  verdict.json = {
      {"id", info.path},
      {"vendor", formatText("%04x", info.vendorId)},
      {"product", formatText("%04x", info.productId)},
      {"protocol", family->name()},
      {"layout", layout ? nlohmann::json(std::string(*layout)) : nlohmann::json(nullptr)},
      {"fits", verdict.fits},
      {"reason", reason},
  };
  return verdict;
}

/// `info` on a file, with the verdict for one device when --device named one.
int describeImage(FileSystem& files, UiLanguage& language, const std::string& imagePath, bool json,
                  std::FILE* out, std::FILE* err, const DeviceVerdict* device);

}  // namespace

/// The command line's own texts in English, where no language is given.
class EnglishTexts final : public UiLanguage {
 public:
  UiLanguageId userDefaultUiLanguage() override { return UiLanguageId::English; }
};

int runInfo(UiLanguage& language, const std::string& imagePath, bool json) {
  StdFileSystem files;
  std::error_code error;
  if (std::filesystem::is_directory(pathFromUtf8(imagePath), error)) {
    return runInfoFolder(files, language, imagePath, json, stdout, stderr);
  }
  return runInfo(files, language, imagePath, json, stdout, stderr);
}

int runInfo(FileSystem& files, const std::string& imagePath, bool json, std::FILE* out,
            std::FILE* err) {
  EnglishTexts english;
  return runInfo(files, english, imagePath, json, out, err);
}

int runInfo(FileSystem& files, UiLanguage& language, const std::string& imagePath, bool json,
            std::FILE* out, std::FILE* err) {
  return describeImage(files, language, imagePath, json, out, err, nullptr);
}

int runInfo(Machine& machine, UiLanguage& language, const std::string& imagePath,
            const std::string& deviceId, bool json) {
  std::error_code error;
  if (std::filesystem::is_directory(pathFromUtf8(imagePath), error)) {
    json_failure::note("usage");
    sayLine(stderr, language, CliText::InfoDeviceNeedsFile);
    sayLine(stderr, language, CliText::SeeHelp);
    return kExitUsage;
  }
  const ImageFacts image = readImage(machine.files(), imagePath);
  if (image.problem != FileProblem::None) {
    reportFileProblem(stderr, language, image);
    return kExitFailed;
  }
  int choiceExit = kExitFailed;
  const std::optional<ChosenDevice> chosen = chooseDevice(machine, language, deviceId, choiceExit);
  if (!chosen) {
    return choiceExit;
  }
  const DeviceVerdict verdict = judgeForDevice(machine, language, chosen->interface, image);
  return describeImage(machine.files(), language, imagePath, json, stdout, stderr, &verdict);
}

namespace {

/// What the image's first 28 bytes say read as the image header.
nlohmann::json headerImageJson(const ImageHeader& header, bool wholePayload) {
  return {
      {"version", header.version},
      {"version_text", versionText(header.version)},
      {"beta", header.beta},
      {"erase_address", formatText("0x%08x", header.eraseAddress)},
      {"file_content", header.payloadLength},  // the header field's old name, kept for scripts
      {"payload_length", header.payloadLength},
      {"pid", formatText("0x%04x", header.pid)},
      {"whole_payload", wholePayload},
  };
}

/// What the image's first 64 bytes say read as a ROM image's header, and whether each ROM layout
/// could take the file whole (and why not).
nlohmann::json romImageJson(const ImageFacts& image) {
  const bool romHeaderRead = image.headRead >= kRomHeaderSize;
  const RomHeader rom = parseRomHeader(image.head);
  nlohmann::json layouts = nlohmann::json::object();
  for (const RomLayout& layout : kRomLayouts) {
    const RomImageProblem problem =
        romHeaderRead ? checkRomImage(rom, image.length, layout) : RomImageProblem::FileTooShort;
    layouts[layout.name] = {{"usable", problem == RomImageProblem::None},
                            {"reason", romImageProblemText(problem)}};
  }
  return {
      {"version", codeNumber(rom.version, NumberCoding::DigitCoded)},
      {"version_text", versionText(codeNumber(rom.version, NumberCoding::DigitCoded))},
      {"beta", codeNumber(rom.beta, NumberCoding::DigitCoded)},
      {"data_length", rom.dataLength},
      {"block_size", rom.blockSize},
      {"blocks", romBlockCount(rom)},
      {"layouts", layouts},
  };
}

int describeImage(FileSystem& files, UiLanguage& language, const std::string& imagePath, bool json,
                  std::FILE* out, std::FILE* err, const DeviceVerdict* device) {
  const ImageFacts image = readImage(files, imagePath);
  if (image.problem != FileProblem::None) {
    reportFileProblem(err, language, image);
    return kExitFailed;
  }
  const std::uint64_t length = image.length;
  const std::string name = printableName(imagePath);
  const ImageHeader& jl = image.header;
  const bool wholePayload = holdsWholePayload(jl, length);

  nlohmann::json report;
  report["file"] = name;
  report["size"] = length;
  report["image_header"] = headerImageJson(jl, wholePayload);

  const RomHeader rom = parseRomHeader(image.head);
  report["rom_image"] = romImageJson(image);
  const nlohmann::json& layouts = report["rom_image"]["layouts"];

  // What the image is for, by the fit check `update` makes: the families' kinds of image
  // (one for each layout they tell apart) that could take it whole.
  const std::vector<FamilyImageKind> fits = imageKindsFitting(image);
  nlohmann::json fitWords = nlohmann::json::array();
  for (const FamilyImageKind& fit : fits) {
    fitWords.push_back(fit.kind->word);
  }
  report["fits"] = fitWords;
  const bool usable = device != nullptr ? device->fits : !fits.empty();
  const int exitCode = usable ? kExitOk : kExitFailed;
  if (device != nullptr) {
    report["device"] = device->json;
  }

  if (json) {
    std::fprintf(out, "%s\n", report.dump(2).c_str());
    json_failure::printed();
    return exitCode;
  }
  std::fprintf(out, "%s: %llu bytes\n", name.c_str(), static_cast<unsigned long long>(length));
  std::fprintf(out, "As an image header (28 bytes):\n");
  std::fprintf(out, "  version        %s%s\n", versionText(jl.version).c_str(),
               jl.beta != 0 ? formatText(" beta%u", jl.beta).c_str() : "");
  std::fprintf(out, "  erase address  0x%08x\n", jl.eraseAddress);
  std::fprintf(out, "  payload length %u bytes (%s)\n", jl.payloadLength,
               wholePayload ? "the file holds the whole payload" : "the file is shorter");
  std::fprintf(out, "  product code   0x%04x\n", jl.pid);
  std::fprintf(out, "As a ROM image (64-byte header):\n");
  std::fprintf(out, "  version        %s%s\n",
               versionText(codeNumber(rom.version, NumberCoding::DigitCoded)).c_str(),
               rom.beta != 0
                   ? formatText(" beta%u", codeNumber(rom.beta, NumberCoding::DigitCoded)).c_str()
                   : "");
  std::fprintf(out, "  data length    %u bytes\n", rom.dataLength);
  std::fprintf(out, "  block size     %u bytes\n", rom.blockSize);
  std::fprintf(out, "  blocks         %u\n", romBlockCount(rom));
  for (const RomLayout& layout : kRomLayouts) {
    std::fprintf(out, "  %-8s layout: %s\n", layout.name,
                 layouts[layout.name]["reason"].get<std::string>().c_str());
  }
  if (fits.empty()) {
    sayLine(out, language, CliText::InfoFitsNothing);
  } else {
    std::string list;
    for (const FamilyImageKind& fit : fits) {
      list += (list.empty() ? "" : ", ") + std::string(devicesTaking(language, *fit.kind));
    }
    sayLine(out, language, CliText::InfoFits, {list});
  }
  if (device != nullptr) {
    std::fprintf(out, "%s\n", device->line.c_str());
  }
  return exitCode;
}

}  // namespace

}  // namespace vantix::cli

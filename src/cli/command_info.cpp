// SPDX-License-Identifier: MIT
// `info IMAGE`: what the file's headers say, read both as the 28-byte image header and as a
// ROM image. A file name that is not UTF-8 is printed with its other bytes as "\xNN", in the
// text and in the JSON form alike.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/image_check.h"
#include "cli/image_folder.h"
#include "common/format.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "rom/rom_image.h"
#include "session/image_file.h"
#include "session/image_header.h"
#include "session/image_selection.h"

namespace vantix::cli {
namespace {

std::string versionText(std::uint32_t hundredths) {
  return FirmwareVersion{hundredths, 0}.text();
}

/// A family (and ROM layout) an image fits.
struct Fit {
  const char* word;  ///< for JSON
  CliText text;
};

std::vector<Fit> fitsOf(const ImageFacts& image) {
  std::vector<Fit> fits;
  const ProtocolFamily* rom = familyNamed("rom");
  const ProtocolFamily* jl = familyNamed("jl");
  if (rom != nullptr && fitFor(image, *rom, 0) == ImageFit::Fits) {
    fits.push_back({"rom_ordinary", CliText::FitRomOrdinary});
  }
  if (rom != nullptr && fitFor(image, *rom, kRomVariant0183) == ImageFit::Fits) {
    fits.push_back({"rom_0x0183", CliText::FitRom0183});
  }
  // The jl controllers, the receivers and the packet boot loaders take the same images.
  if (jl != nullptr && fitFor(image, *jl, 0) == ImageFit::Fits) {
    fits.push_back({"jl", CliText::FitJl});
    fits.push_back({"receiver", CliText::FitReceiver});
    fits.push_back({"packet", CliText::FitPacket});
  }
  return fits;
}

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
  report["image_header"] = {
      {"version", jl.version},
      {"version_text", versionText(jl.version)},
      {"beta", jl.beta},
      {"erase_address", formatText("0x%08x", jl.eraseAddress)},
      {"file_content", jl.payloadLength},  // the header field's old name, kept for scripts
      {"payload_length", jl.payloadLength},
      {"pid", formatText("0x%04x", jl.pid)},
      {"whole_payload", wholePayload},
  };

  const bool romHeaderRead = image.headRead >= kRomHeaderSize;
  const RomHeader rom = parseRomHeader(image.head);
  const std::uint32_t blocks = romBlockCount(rom);
  nlohmann::json layouts = nlohmann::json::object();
  for (const RomLayout& layout : kRomLayouts) {
    const RomImageProblem problem =
        romHeaderRead ? checkRomImage(rom, length, layout) : RomImageProblem::FileTooShort;
    layouts[layout.name] = {{"usable", problem == RomImageProblem::None},
                            {"reason", romImageProblemText(problem)}};
  }
  report["rom_image"] = {
      {"version", codeNumber(rom.version, NumberCoding::DigitCoded)},
      {"version_text", versionText(codeNumber(rom.version, NumberCoding::DigitCoded))},
      {"beta", codeNumber(rom.beta, NumberCoding::DigitCoded)},
      {"data_length", rom.dataLength},
      {"block_size", rom.blockSize},
      {"blocks", blocks},
      {"layouts", layouts},
  };

  // What the image is for, by the fit check `update` makes: the families (and the ROM
  // layouts) that could take it whole.
  const std::vector<Fit> fits = fitsOf(image);
  nlohmann::json fitWords = nlohmann::json::array();
  for (const Fit& fit : fits) {
    fitWords.push_back(fit.word);
  }
  report["fits"] = fitWords;
  const int exitCode = fits.empty() ? kExitFailed : kExitOk;

  if (json) {
    std::fprintf(out, "%s\n", report.dump(2).c_str());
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
  std::fprintf(out, "  blocks         %u\n", blocks);
  for (const RomLayout& layout : kRomLayouts) {
    std::fprintf(out, "  %-8s layout: %s\n", layout.name,
                 layouts[layout.name]["reason"].get<std::string>().c_str());
  }
  if (fits.empty()) {
    sayLine(out, language, CliText::InfoFitsNothing);
  } else {
    std::string list;
    for (const Fit& fit : fits) {
      list += (list.empty() ? "" : ", ") + cliText(language, fit.text);
    }
    sayLine(out, language, CliText::InfoFits, {list});
  }
  return exitCode;
}

}  // namespace vantix::cli

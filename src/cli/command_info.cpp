// SPDX-License-Identifier: MIT
// `info IMAGE`: what the file's headers say, read both as the 28-byte image header and as a
// ROM image.
#include <cstdio>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "common/format.h"
#include "jl/image_header.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "rom/rom_image.h"
#include "session/image_file.h"
#include "session/image_selection.h"

namespace vantix::cli {
namespace {

std::string versionText(std::uint32_t hundredths) {
  return formatText("%.02f", static_cast<double>(static_cast<float>(hundredths) / 100.0f));
}

}  // namespace

int runInfo(const std::string& imagePath, bool json) {
  StdFileSystem files;
  return runInfo(files, imagePath, json, stdout, stderr);
}

int runInfo(FileSystem& files, const std::string& imagePath, bool json, std::FILE* out,
            std::FILE* err) {
  ImageFile file;
  if (!file.Open(files, imagePath)) {
    std::fprintf(
        err, "Cannot read %s: %s\n", imagePath.c_str(),
        std::filesystem::exists(pathFromUtf8(imagePath)) ? "not a readable file" : "no such file");
    return kExitFailed;
  }
  const std::uint64_t length = file.Length();
  std::vector<std::uint8_t> head(kRomHeaderSize, 0);
  file.Seek(0);
  const std::size_t got = file.Read(head);
  if (got < kJlHeaderSize) {
    std::fprintf(err, "Cannot read %s: %llu bytes, too short for an image header\n",
                 imagePath.c_str(), static_cast<unsigned long long>(length));
    return kExitFailed;
  }

  const jl_firmware_header jl =
      parseJlHeader(std::span<const std::uint8_t, kJlHeaderSize>(head.data(), kJlHeaderSize));
  const bool wholePayload = holdsWholePayload(jl, length);

  nlohmann::json report;
  report["file"] = imagePath;
  report["size"] = length;
  report["image_header"] = {
      {"version", jl.version},
      {"version_text", versionText(jl.version)},
      {"beta", jl.beta},
      {"eraseAddress", formatText("0x%08x", jl.eraseAddress)},
      {"fileContent", jl.fileContent},
      {"pid", formatText("0x%04x", jl.pid)},
      {"whole_payload", wholePayload},
  };

  const bool romHeaderRead = got >= kRomHeaderSize;
  const RomHeader rom = parseRomHeader(head);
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
      {"dataLength", rom.dataLength},
      {"blockSize", rom.blockSize},
      {"blocks", blocks},
      {"layouts", layouts},
  };

  if (json) {
    std::fprintf(out, "%s\n", report.dump(2).c_str());
    return kExitOk;
  }
  std::fprintf(out, "%s: %llu bytes\n", imagePath.c_str(), static_cast<unsigned long long>(length));
  std::fprintf(out, "As an image header (28 bytes):\n");
  std::fprintf(out, "  version       %s%s\n", versionText(jl.version).c_str(),
               jl.beta != 0 ? formatText(" beta%u", jl.beta).c_str() : "");
  std::fprintf(out, "  eraseAddress  0x%08x\n", jl.eraseAddress);
  std::fprintf(out, "  fileContent   %u bytes (%s)\n", jl.fileContent,
               wholePayload ? "the file holds the whole payload" : "the file is shorter");
  std::fprintf(out, "  pid           0x%04x\n", jl.pid);
  std::fprintf(out, "As a ROM image (64-byte header):\n");
  std::fprintf(out, "  version       %s%s\n",
               versionText(codeNumber(rom.version, NumberCoding::DigitCoded)).c_str(),
               rom.beta != 0
                   ? formatText(" beta%u", codeNumber(rom.beta, NumberCoding::DigitCoded)).c_str()
                   : "");
  std::fprintf(out, "  dataLength    %u\n", rom.dataLength);
  std::fprintf(out, "  blockSize     %u\n", rom.blockSize);
  std::fprintf(out, "  blocks        %u\n", blocks);
  for (const RomLayout& layout : kRomLayouts) {
    std::fprintf(out, "  %-8s layout: %s\n", layout.name,
                 layouts[layout.name]["reason"].get<std::string>().c_str());
  }
  return kExitOk;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "cli/image_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/update_history.h"
#include "common/format.h"
#include "history/attempt_record.h"
#include "platform/portable/utf8_path.h"
#include "session/image_products.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

/// The device kinds `info DIR` tells, with the ROM layout's variant word where it matters.
struct Target {
  const char* word;
  const char* family;
  std::uint32_t variant;
};
constexpr Target kTargets[] = {
    {"rom_controller", "rom", 0},        {"rom_controller_0183", "rom", 0x0183},
    {"jl_controller", "jl", 0},          {"receiver", "receiver", 0},
    {"packet_boot_loader", "packet", 0},
};

/// The jl kind (1 to 3) whose product the image's header names; 0 when it names none of them.
std::uint32_t jlKindNamed(const ImageFacts& image) {
  for (std::uint32_t kind = 1; kind <= kJlProductCodes.size(); ++kind) {
    if (jlProductCode(kind) == image.header.pid) {
      return kind;
    }
  }
  return 0;
}

}  // namespace

bool readImageFolder(FileSystem& files, const std::string& folder, std::vector<FolderImage>& images,
                     std::string& problem) {
  std::error_code error;
  std::filesystem::directory_iterator entries(pathFromUtf8(folder), error);
  if (error) {
    problem = error.message();
    return false;
  }
  for (const auto& entry : entries) {
    std::error_code kindError;
    if (!entry.is_regular_file(kindError)) {
      continue;
    }
    FolderImage image;
    image.name = utf8FromPath(entry.path().filename());
    image.path = utf8FromPath(pathFromUtf8(folder) / entry.path().filename());
    image.facts = readImage(files, image.path);
    if (image.facts.problem == FileProblem::None) {
      image.sha256 = history::fileSha256(files, image.path);
    }
    images.push_back(std::move(image));
  }
  std::sort(images.begin(), images.end(),
            [](const FolderImage& a, const FolderImage& b) { return a.name < b.name; });
  return true;
}

bool madeFor(const ImageFacts& image, const ProtocolFamily& family, const UnitFacts& unit) {
  return image.problem == FileProblem::None &&
         fitFor(image, family, unit.deviceVariant) == ImageFit::Fits &&
         family.namesProduct(image, unit);
}

ImageChoice chooseImage(const std::vector<FolderImage>& images, const UnitFacts& unit) {
  const ProtocolFamily& family = familyOf(unit);
  ImageChoice choice;
  for (const FolderImage& image : images) {
    if (!madeFor(image.facts, family, unit)) {
      continue;
    }
    if (choice.image == nullptr) {
      choice.image = &image;
      continue;
    }
    const int order =
        compareVersions(family.imageVersion(image.facts), family.imageVersion(choice.image->facts));
    if (order > 0) {
      choice = {&image, nullptr};
    } else if (order == 0 && choice.tie == nullptr) {
      choice.tie = &image;
    }
  }
  return choice;
}

int runInfoFolder(FileSystem& files, UiLanguage& language, const std::string& folder, bool json,
                  std::FILE* out, std::FILE* err) {
  std::vector<FolderImage> images;
  std::string problem;
  if (!readImageFolder(files, folder, images, problem)) {
    sayLine(err, language, CliText::Unreadable, {printableName(folder), problem});
    return kExitFailed;
  }
  nlohmann::json array = nlohmann::json::array();
  for (const FolderImage& image : images) {
    nlohmann::json fits = nlohmann::json::array();
    std::string words;
    for (const Target& target : kTargets) {
      const ProtocolFamily* family = familyNamed(target.family);
      // A device of the target's layout, running the product the image names where its
      // family names products: an image of no jl product is for none of them.
      UnitFacts device;
      device.deviceVariant = target.variant;
      device.targetKind = jlKindNamed(image.facts);
      const bool namesNoProduct =
          family != nullptr && family->imageProduct(image.facts) && device.targetKind == 0;
      if (family != nullptr && !namesNoProduct && madeFor(image.facts, *family, device)) {
        const std::string version = family->imageVersion(image.facts).text();
        fits.push_back({{"kind", target.word}, {"version", version}});
        words += (words.empty() ? "" : ", ") + std::string(target.word) + " " + version;
        if (const std::optional<std::uint32_t> code = family->imageProduct(image.facts)) {
          const std::string product = formatText("%04x", *code);
          fits.back()["jl_product"] = product;
          words += " (jl product " + product + ")";
        }
      }
    }
    const std::string name = printableName(image.name);
    if (json) {
      array.push_back({{"file", name},
                       {"size", image.facts.length},
                       {"sha256", image.sha256},
                       {"readable", image.facts.problem == FileProblem::None},
                       {"for", fits}});
    } else {
      std::fprintf(out, "%s: %s\n", name.c_str(),
                   words.empty() ? cliText(language, CliText::FolderImageForNothing).c_str()
                                 : words.c_str());
    }
  }
  if (json) {
    std::fprintf(out, "%s\n", array.dump(2).c_str());
  } else if (images.empty()) {
    sayLine(out, language, CliText::FolderEmpty, {printableName(folder)});
  }
  return kExitOk;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "cli/image_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/json_failure.h"
#include "cli/update_history.h"
#include "common/format.h"
#include "history/attempt_record.h"
#include "platform/portable/utf8_path.h"
#include "session/update_state.h"

namespace vantix::cli {

// Returns false when the folder itself cannot be opened. A file that cannot be read does not fail
// the call: it stays in the list with its problem in `facts`, which callers must check. `images`
// is added to, not cleared.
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
    // An entry whose type cannot be determined counts as not regular and is skipped, as are
    // subfolders, which are not descended into.
    if (!entry.is_regular_file(kindError)) {
      continue;
    }
    FolderImage image;
    image.name = utf8FromPath(entry.path().filename());
    image.path = utf8FromPath(pathFromUtf8(folder) / entry.path().filename());
    image.facts = readImage(files, image.path);
    // Only a file that was read without a problem is hashed.
    if (image.facts.problem == FileProblem::None) {
      image.sha256 = history::fileSha256(files, image.path);
    }
    images.push_back(std::move(image));
  }
  // Directory order is unspecified, so sorting keeps listings the same between runs and decides
  // which of two equal versions chooseImage meets first. Names compare byte by byte: "B.bin" comes
  // before "a.bin".
  std::sort(images.begin(), images.end(),
            [](const FolderImage& a, const FolderImage& b) { return a.name < b.name; });
  return true;
}

bool madeFor(const ImageFacts& image, const ProtocolFamily& family, const UnitFacts& unit) {
  // The problem is tested first, so the family is not asked about facts that were never properly
  // read.
  return image.problem == FileProblem::None &&
         fitFor(image, family, unit.deviceVariant) == ImageFit::Fits &&
         family.namesProduct(image, unit);
}

// The result points into `images`, which must outlive it and stay unchanged. `image` remains null
// when nothing fits the unit.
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
      // A higher version also drops the tie. Versions 1.10, 1.20, 1.20, 1.30 in turn pick 1.10,
      // then the first 1.20, note the second as its tie, and end with 1.30 and no tie.
      choice = {&image, nullptr};
    } else if (order == 0 && choice.tie == nullptr) {
      // Only the first equal image is kept as the tie; a third one changes nothing.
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
    json_failure::note("unreadable_folder");
    sayLine(err, language, CliText::Unreadable, {printableName(folder), problem});
    return kExitFailed;
  }
  nlohmann::json array = nlohmann::json::array();
  for (const FolderImage& image : images) {
    nlohmann::json fits = nlohmann::json::array();
    std::string words;
    // One file may be listed for several kinds, and each family reads the version in its own way,
    // so it is asked anew for each kind.
    for (const auto& [family, kind] : imageKindsMadeFor(image.facts)) {
      const std::string version = family->imageVersion(image.facts).text();
      const std::string word(kind->deviceWord);
      fits.push_back({{"kind", word}, {"version", version}});
      words += (words.empty() ? "" : ", ") + word + " " + version;
      if (const std::optional<std::uint32_t> code = family->imageProduct(image.facts)) {
        const std::string product = formatText("%04x", *code);
        // back() is the object pushed just above, so this must stay after that push. Without a
        // product code the key is left out.
        fits.back()["jl_product"] = product;
        words += " (jl product " + product + ")";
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
    json_failure::printed();
  } else if (images.empty()) {
    // Said only in the text form; as JSON an empty folder is an empty array.
    sayLine(out, language, CliText::FolderEmpty, {printableName(folder)});
  }
  // Files that suit no device do not make the command fail; only an unreadable folder does.
  return kExitOk;
}

}  // namespace vantix::cli

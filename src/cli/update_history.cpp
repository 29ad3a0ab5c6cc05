// SPDX-License-Identifier: MIT
#include "cli/update_history.h"

#include <array>
#include <cstdio>
#include <filesystem>

#include "app/device_survey.h"
#include "cli/cli_texts.h"
#include "cli/progress_board.h"
#include "common/format.h"
#include "common/sha256.h"
#include "device/family_table.h"
#include "platform/portable/utf8_path.h"

namespace vantix::cli {

// Builds the history record of an update attempt and stores it. attemptRecord() fills in what is
// known beforehand, stampTimes() adds the times, and HistoryKeeper::keep() appends the result to
// the history while writeReport() writes a whole run's records to one file. Failures travel as
// text; keep() returns none of them and turns the first into a warning.
history::Record attemptRecord(const HidInterfaceInfo& device, const std::string& imagePath,
                              std::uint64_t imageSize, const std::string& sha256) {
  history::Record record;
  record.frontEnd = "cli";
  if (const auto entry = findFamily(device.vendorId, device.productId)) {
    record.family = std::string(entry->family);
  }
  record.vendor = formatText("%04x", device.vendorId);
  record.product = formatText("%04x", device.productId);
  record.portPath = device.portPath;
  record.path = device.path;
  record.kind = std::string(deviceKind(device.vendorId, device.productId));
  // Only the file name is recorded, without the directories that led to it.
  record.imageFile = utf8FromPath(pathFromUtf8(imagePath).filename());
  record.imageSize = imageSize;
  record.imageSha256 = sha256;
  record.programVersion = VANTIX_VERSION;
  return record;
}

std::string fileSha256(FileSystem& files, const std::string& path) {
  const std::unique_ptr<ReadOnlyFile> file = files.openRead(path);
  if (!file || !file->seek(0)) {
    return {};
  }
  Sha256 hash;
  std::array<std::uint8_t, 1 << 16> block{};
  for (;;) {
    const std::size_t count = file->read(block);
    if (count == 0) {
      break;
    }
    // A read may fill only part of the block, so just the first count bytes are hashed; the rest
    // still holds older data.
    hash.update(std::span(block.data(), count));
  }
  return hash.finishHex();
}

void stampTimes(history::Record& record, std::chrono::system_clock::time_point started,
                std::chrono::steady_clock::time_point startedSteady) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - startedSteady);
  record.startedAt = history::utcTimestamp(started);
  // The end is the start plus the steady clock's elapsed time, so setting the system clock during
  // a run cannot put the end before the start or contradict durationMs.
  record.endedAt = history::utcTimestamp(started + elapsed);
  record.durationMs = elapsed.count();
}

HistoryKeeper::HistoryKeeper(UiLanguage& language, history::Location location)
    : language_(language), location_(std::move(location)) {}

void HistoryKeeper::keep(const history::Record& record, ProgressBoard* board) {
  if (!location_.enabled) {
    return;
  }
  // History is on but has no place to go; location_.problem holds the reason.
  if (location_.path.empty()) {
    warn(location_.problem, board);
    return;
  }
  const std::string problem = history::appendRecord(location_.path, record);
  if (!problem.empty()) {
    warn(problem, board);
  }
}

void HistoryKeeper::warn(const std::string& why, ProgressBoard* board) {
  // The exchange is atomic, so when two threads fail together exactly one sees false and prints.
  if (warned_.exchange(true)) {
    return;
  }
  const std::string line = cliText(language_, CliText::HistoryNotKept, {printableName(why)});
  if (board != nullptr) {
    board->line(stderr, line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
}

std::string writeReport(const std::string& path, const std::vector<history::Record>& records) {
  std::string text;
  // The length check keeps size() - 5 from wrapping on short paths. The match is case-sensitive,
  // so "run.JSON" becomes CSV.
  const bool json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  if (json) {
    text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
      // The separator goes before each record, which leaves no comma after the last, as JSON
      // requires.
      text += (i == 0 ? "\n  " : ",\n  ") + history::toJson(records[i]);
    }
    text += records.empty() ? "]\n" : "\n]\n";
  } else {
    text = history::csvHeader() + "\r\n";
    for (const history::Record& record : records) {
      text += history::csvRow(record) + "\r\n";
    }
  }
  return history::writeWholeFile(path, text);
}

}  // namespace vantix::cli

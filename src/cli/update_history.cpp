// SPDX-License-Identifier: MIT
#include "cli/update_history.h"

#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/progress_board.h"
#include "history/attempt_record.h"

namespace vantix::cli {

// Builds the record of one update attempt, appends records to the history file and turns a run's
// records into a report file. A caller gets a record from attemptRecord, completes it and hands it
// to HistoryKeeper::keep or collects it for writeReportFile. Failures come back as text, empty
// meaning success; keep reduces them to a single warning so that they never stop an update.
history::Record attemptRecord(const HidInterfaceInfo& device, const std::string& imagePath,
                              std::uint64_t imageSize, const std::string& sha256) {
  history::Record record = history::newRecord("cli");
  UnitFacts chosen = listedUnit(device.vendorId, device.productId);
  chosen.path = device.path;
  chosen.port = device.portPath;
  history::describeUnit(record, chosen);
  history::describeImageFile(record, imagePath, imageSize, sha256);
  return record;
}

HistoryKeeper::HistoryKeeper(UiLanguage& language, history::Location location)
    : language_(language), location_(std::move(location)) {}

void HistoryKeeper::keep(const history::Record& record, ProgressBoard* board) {
  if (!location_.enabled) {
    return;
  }
  // History is on but has no place to go; the location itself then carries the reason.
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
  // Test and set are one atomic step, so when several threads fail together exactly one of them
  // prints.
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

std::string writeReportFile(const std::string& path, const std::vector<history::Record>& records) {
  std::string text;
  // The length test comes first because size() - 5 would wrap on a shorter path. The match is
  // case-sensitive: "run.JSON" gives CSV.
  const bool json = path.size() >= 5 && path.compare(path.size() - 5, 5, ".json") == 0;
  if (json) {
    text = "[";
    for (std::size_t i = 0; i < records.size(); ++i) {
      // The comma goes before every record but the first, so none trails the last.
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

// SPDX-License-Identifier: MIT
// `history`: the update attempts kept in the history, newest first. The file is read twice
// without holding its records: once to find the lines that match (their offsets only), once
// more to print those, from the last back.
#include <cstdio>
#include <deque>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "history/history_file.h"
#include "history/history_record.h"

namespace vantix::cli {
namespace {

std::uint16_t hexWord(const std::string& text) {
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

bool matches(const history::Record& record, const HistoryOptions& options) {
  if (!options.device.empty()) {
    const HidInterfaceInfo device{record.path, hexWord(record.vendor), hexWord(record.product),
                                  false, record.portPath};
    if (!namesDevice(options.device, device)) {
      return false;
    }
  }
  // The times are written in one format, so they compare as text.
  return options.since.empty() ||
         record.startedAt.compare(0, options.since.size(), options.since) >= 0;
}

std::string outcomeWords(UiLanguage& language, const history::Record& record) {
  if (record.outcome == "succeeded") {
    return cliText(language, CliText::OutcomeSucceeded);
  }
  if (record.outcome == "cancelled") {
    return cliText(language, CliText::OutcomeCancelled);
  }
  if (record.outcome == "stopped") {
    return cliText(language, CliText::OutcomeStopped);
  }
  if (record.outcome == "timed_out") {
    return cliText(language, CliText::OutcomeTimedOut);
  }
  if (record.outcome == "skipped") {
    return cliText(language, CliText::OutcomeSkipped, {record.reason});
  }
  return cliText(language, CliText::OutcomeFailed, {record.reason});
}

/// "2026-05-04 13:02:59 UTC" from the record's time.
std::string shownTime(const std::string& stamp) {
  if (stamp.size() < 19) {
    return stamp;
  }
  std::string shown = stamp.substr(0, 19) + " UTC";
  shown[10] = ' ';
  return shown;
}

std::string textLine(UiLanguage& language, const history::Record& record) {
  const std::string device =
      printableName(record.path) + " (" + record.vendor + ":" + record.product + ")";
  const std::string before = record.versionBefore.empty()
                                 ? cliText(language, CliText::HistoryVersionUnknown)
                                 : record.versionBefore;
  return cliText(language, CliText::HistoryLine,
                 {shownTime(record.startedAt), device, before, printableName(record.imageFile),
                  record.imageVersion, outcomeWords(language, record)});
}

}  // namespace

int runHistory(UiLanguage& language, const HistoryOptions& options, std::FILE* out,
               std::FILE* err) {
  if (!options.since.empty() && !history::validSinceDate(options.since)) {
    sayLine(err, language, CliText::BadSinceDate, {printableName(options.since)});
    return kExitUsage;
  }
  const history::Location location = history::historyLocation(false);
  history::Reader reader(location.path);
  if (location.path.empty() || reader.opened() == history::Reader::Opened::Missing) {
    if (options.json) {
      std::fprintf(out, "[]\n");
    } else if (options.csv) {
      std::fprintf(out, "%s\n", history::csvHeader().c_str());
    } else {
      sayLine(out, language, CliText::HistoryEmpty);
    }
    return kExitOk;
  }
  if (reader.opened() == history::Reader::Opened::Unreadable) {
    sayLine(err, language, CliText::HistoryUnreadable,
            {printableName(location.path), reader.problem()});
    return kExitFailed;
  }

  std::deque<std::uint64_t> lines;  // the offsets of the matching records, oldest first
  std::size_t records = 0;
  reader.forEach([&](history::Record&& record, std::uint64_t offset) {
    ++records;
    if (!matches(record, options)) {
      return;
    }
    lines.push_back(offset);
    if (options.limit > 0 && lines.size() > static_cast<std::size_t>(options.limit)) {
      lines.pop_front();
    }
  });
  if (reader.skipped() > 0) {
    sayLine(err, language, CliText::HistorySkipped, {std::to_string(reader.skipped())});
  }

  if (options.json) {
    std::fprintf(out, "[");
  } else if (options.csv) {
    std::fprintf(out, "%s\n", history::csvHeader().c_str());
  } else if (records == 0) {
    sayLine(out, language, CliText::HistoryEmpty);
  }
  bool first = true;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::optional<history::Record> record = reader.recordAt(*line);
    if (!record) {
      continue;  // changed since the first reading
    }
    if (options.json) {
      std::fprintf(out, "%s\n  %s", first ? "" : ",", history::toJson(*record).c_str());
    } else if (options.csv) {
      std::fprintf(out, "%s\n", history::csvRow(*record).c_str());
    } else {
      std::fprintf(out, "%s\n", textLine(language, *record).c_str());
    }
    first = false;
  }
  if (options.json) {
    std::fprintf(out, first ? "]\n" : "\n]\n");
  }
  std::fflush(out);
  return kExitOk;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// `history`: the update attempts kept in the history, newest first. The file is read once,
// from its end back, a block at a time: each record is printed as it is read, and none is held.
#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "cli/json_failure.h"
#include "history/history_file.h"
#include "history/history_record.h"

namespace vantix::cli {
namespace {

// Text that does not start with a hexadecimal number gives 0, and a longer value keeps its low 16
// bits: "12345" becomes 0x2345.
std::uint16_t hexWord(const std::string& text) {
  return static_cast<std::uint16_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// A record must pass both filters, and an empty filter lets every record through. The since text
// is compared with as many leading characters of the start time, so "2026-05-04" keeps a record
// from any hour of that day.
bool matches(const history::Record& record, const HistoryOptions& options) {
  if (!options.device.empty()) {
    // The record is recast as an interface so that namesDevice can judge it; the device itself
    // need not be connected.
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
  // Any outcome word not matched above is told as a failure, with the record's reason.
  return cliText(language, CliText::OutcomeFailed, {record.reason});
}

/// "2026-05-04 13:02:59 UTC" from the record's time.
std::string shownTime(const std::string& stamp) {
  // A stamp too short to hold a date and a time is shown as it is; this also keeps the write to
  // index 10 in bounds.
  if (stamp.size() < 19) {
    return stamp;
  }
  std::string shown = stamp.substr(0, 19) + " UTC";
  shown[10] = ' ';
  return shown;
}

/// What the check after a success found: ", now 1.12 (verified)", or only its verdict when
/// the device told no version; nothing for an attempt no check followed (or an older record).
std::string checkWords(UiLanguage& language, const history::Record& record) {
  if (record.verification.empty()) {
    return {};
  }
  if (record.versionAfter.empty()) {
    return cliText(language, CliText::HistoryUnchecked, {record.verification});
  }
  return cliText(language, CliText::HistoryChecked,
                 {printableName(record.versionAfter), record.verification});
}

std::string textLine(UiLanguage& language, const history::Record& record) {
  // A technician finds the unit by the port it is plugged into; the interface's path, where
  // the platform gives no port.
  const std::string& where = record.portPath.empty() ? record.path : record.portPath;
  const std::string device =
      printableName(where) + " (" + record.vendor + ":" + record.product + ")";
  const std::string before = record.versionBefore.empty()
                                 ? cliText(language, CliText::HistoryVersionUnknown)
                                 : record.versionBefore;
  return cliText(
      language, CliText::HistoryLine,
      {shownTime(record.startedAt), device, before, printableName(record.imageFile),
       record.imageVersion, outcomeWords(language, record), checkWords(language, record)});
}

}  // namespace

int runHistory(UiLanguage& language, const HistoryOptions& options, std::FILE* out,
               std::FILE* err) {
  if (!options.since.empty() && !history::validSinceDate(options.since)) {
    json_failure::note("usage");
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
    json_failure::note("history_unreadable");
    sayLine(err, language, CliText::HistoryUnreadable,
            {printableName(location.path), reader.problem()});
    return kExitFailed;
  }

  if (options.json) {
    std::fprintf(out, "[");
  } else if (options.csv) {
    std::fprintf(out, "%s\n", history::csvHeader().c_str());
  }
  std::size_t shown = 0;
  bool any = false;
  reader.forEachNewestFirst([&](history::Record&& record) {
    any = true;
    if (!matches(record, options)) {
      return true;
    }
    if (options.json) {
      std::fprintf(out, "%s\n  %s", shown == 0 ? "" : ",", history::toJson(record).c_str());
    } else if (options.csv) {
      std::fprintf(out, "%s\n", history::csvRow(record).c_str());
    } else {
      std::fprintf(out, "%s\n", textLine(language, record).c_str());
    }
    ++shown;
    return options.limit == 0 || shown < static_cast<std::size_t>(options.limit);
  });
  if (options.json) {
    std::fprintf(out, shown == 0 ? "]\n" : "\n]\n");
  } else if (!options.csv && !any) {
    sayLine(out, language, CliText::HistoryEmpty);
  }
  if (reader.skipped() > 0) {
    std::fflush(out);
    sayLine(err, language, CliText::HistorySkipped, {std::to_string(reader.skipped())});
  }
  std::fflush(out);
  return kExitOk;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// One update attempt as the history keeps it: when, from which front end, on which device,
// with which image (its name, size and hash, never its content) and how it ended. A record is
// one line of JSON, a flat object with snake_case keys; the same fields make the rows of the
// bench report's CSV.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantix::history {

/// The records' layout. A reader takes records of its own layout and older ones; keys may be
/// added without a new number, none changes its meaning. A key a record does not hold reads as
/// empty: the records written before "version_after" and "verification" came (layout 1 from
/// the start) are read as they are, with those two empty. Layout 2 gave "family" its meaning
/// of the protocol family and moved the product line to "product_line"; a layout-1 record's
/// "family" is read as its product line, its family as not known.
inline constexpr int kSchemaVersion = 2;

struct Record {
  int schema = kSchemaVersion;
  std::string startedAt;  ///< UTC, "2026-05-04T13:02:59.123Z"
  std::string endedAt;
  std::int64_t durationMs = 0;
  std::string frontEnd;  ///< "cli" or "window"
  // The device.
  std::string family;  ///< the protocol family it speaks ("rom", "jl", …); empty when not known
  std::string productLine;    ///< the product line it belongs to ("3209"); empty when not known
  std::string vendor;         ///< four lower-case hexadecimal digits
  std::string product;        ///< four lower-case hexadecimal digits
  std::string portPath;       ///< the USB port path; empty where the platform gives none
  std::string path;           ///< the interface's path (the device's id)
  std::string kind;           ///< the kind word of the device list
  std::string versionBefore;  ///< as the confirmation shows it; empty when not known
  // The image.
  std::string imageFile;  ///< the file's name, without its folder
  std::uint64_t imageSize = 0;
  std::string imageSha256;   ///< 64 lower-case hexadecimal digits
  std::string imageVersion;  ///< as the confirmation shows it for this device
  // How it ended.
  std::string outcome;  ///< succeeded, failed, cancelled, stopped, timed_out, skipped
  std::string reason;   ///< the failure reason's word, or why a device was skipped; "none"
  std::string message;  ///< the text the user was shown at the end
  std::string programVersion;
  // The check after a success.
  std::string versionAfter;  ///< what the device told when asked again; empty when it told none
  /// The check's verdict (verificationName: verified, version_differs, version_unread,
  /// not_verifiable, check_stopped); empty when no success was checked.
  std::string verification;

  bool operator==(const Record&) const = default;
};

/// The record as one line of JSON, without the line's end.
std::string toJson(const Record& record);
/// The record a line holds; nothing for a line that is not a whole record of a layout this
/// reader knows (a torn line, another program's text).
std::optional<Record> parseRecord(std::string_view line);

/// The CSV header row and a record's row (RFC 4180 quoting), without the line's end.
std::string csvHeader();
std::string csvRow(const Record& record);

/// `time` as the records write it: UTC to the millisecond, "2026-05-04T13:02:59.123Z".
std::string utcTimestamp(std::chrono::system_clock::time_point time);
/// Whether `text` is a date the history's --since takes: "YYYY-MM-DD", optionally followed by
/// "THH:MM" or "THH:MM:SS" (UTC). Such a text compares with the records' times as a string.
bool validSinceDate(std::string_view text);

}  // namespace vantix::history

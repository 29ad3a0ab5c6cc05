// SPDX-License-Identifier: MIT
// The record of one update attempt, built the same way by every front end: the unit it was
// for, the image (its name, size, hash and version), how it ended (the outcome word chosen once,
// from the run's outcome) and its times.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/update_attempt.h"
#include "families/registry.h"
#include "history/history_record.h"
#include "ports/files.h"
#include "ports/outcome.h"
#include "session/unit_facts.h"

namespace vantix::history {

/// A record of `frontEnd` ("cli", "window") by this program.
Record newRecord(std::string frontEnd);

/// The unit: its interface, port and ids, its family's and kind's names from the device table,
/// and its version before the update where its facts tell one.
void describeUnit(Record& record, const UnitFacts& unit);

/// The unit's version before the update, where `unit`'s facts (its probe's: what `list`
/// shows of it) tell one; a record of a unit that is then skipped keeps it too.
void describeVersionBefore(Record& record, const UnitFacts& unit);

/// The image's file name (without its folder), size and hash.
void describeImageFile(Record& record, const std::string& path, std::uint64_t size,
                       const std::string& sha256);

/// The image at `path`, read through `files`: its name, size and hash, and its version as
/// `family` reads it. A file that cannot be read leaves its name alone.
void describeImage(Record& record, FileSystem& files, const std::string& path,
                   const ProtocolFamily& family);

/// The SHA-256 of the file at `path`, read in blocks; empty when it cannot be read.
std::string fileSha256(FileSystem& files, const std::string& path);

/// The outcome word and the reason of an attempt that ended so: a success the device, asked
/// again, does not hold is a failure for the verdict's reason. After a checked success, the
/// version the device told and the check's verdict.
void describeEnd(Record& record, const AttemptEnd& end);

/// The times: `started` when the attempt began, the end now.
void stampTimes(Record& record, std::chrono::system_clock::time_point started,
                std::chrono::steady_clock::time_point startedSteady);

}  // namespace vantix::history

// SPDX-License-Identifier: MIT
#include "history/attempt_record.h"

#include <algorithm>
#include <array>

#include "app/device_survey.h"
#include "common/format.h"
#include "common/sha256.h"
#include "device/device_table.h"
#include "platform/portable/utf8_path.h"

namespace vantix::history {
namespace {

/// The file read once: its hash, its length and its first bytes.
struct ReadImage {
  std::string sha256;
  ImageFacts facts;
};

// Hash, length and head come from one pass in blocks of 65,536 bytes, so a large image is never
// held whole in memory. Returns nothing when the file does not open or cannot be positioned at its
// start.
std::optional<ReadImage> readWhole(FileSystem& files, const std::string& path) {
  const std::unique_ptr<ReadOnlyFile> file = files.openRead(path);
  if (!file || !file->seek(0)) {
    return std::nullopt;
  }
  ReadImage image;
  Sha256 hash;
  std::array<std::uint8_t, 1 << 16> block{};
  std::uint64_t read = 0;
  for (;;) {
    const std::size_t count = file->read(block);
    if (count == 0) {
      break;
    }
    // `read + i` is the byte's offset in the file, so the head fills correctly even when reads
    // come back short: after a first read of 10 bytes, the next block's byte 0 goes to head[10].
    // Once the head is full the loop copies nothing.
    for (std::size_t i = 0; i < count && read + i < image.facts.head.size(); ++i) {
      image.facts.head[read + i] = block[i];
    }
    // Advanced only after the copy above, which needs the offset at which this block began.
    read += count;
    // Only the first `count` bytes belong to this read; the rest of the block may still hold bytes
    // of an earlier one.
    hash.update(std::span(block.data(), count));
  }
  image.sha256 = hash.finishHex();
  image.facts.path = path;
  image.facts.length = read;
  image.facts.headRead =
      static_cast<std::size_t>(std::min<std::uint64_t>(read, image.facts.head.size()));
  image.facts.header = parseImageHeader(
      std::span<const std::uint8_t, kImageHeaderSize>(image.facts.head.data(), kImageHeaderSize));
  return image;
}

}  // namespace

Record newRecord(std::string frontEnd) {
  Record record;
  record.frontEnd = std::move(frontEnd);
  record.programVersion = VANTIX_VERSION;
  return record;
}

void describeUnit(Record& record, const UnitFacts& unit) {
  record.path = unit.path;
  // A unit without a path leaves the record's other unit fields as they were.
  if (unit.path.empty()) {
    return;
  }
  if (const auto entry = findDeviceRow(unit.vendorId, unit.productId)) {
    record.productLine = std::string(entry->productLine);
  }
  // Padded to four lower-case hex digits: 0x5ac becomes "05ac".
  record.vendor = formatText("%04x", unit.vendorId);
  record.product = formatText("%04x", unit.productId);
  record.portPath = unit.port;
  record.kind = std::string(deviceKind(unit.vendorId, unit.productId));
  record.family = std::string(familyOf(unit).name());
  describeVersionBefore(record, unit);
}

void describeVersionBefore(Record& record, const UnitFacts& unit) {
  // Written only when the family can tell a version, so one recorded earlier is not erased.
  if (const auto before = familyOf(unit).deviceVersion(unit)) {
    record.versionBefore = before->text();
  }
}

void describeImageFile(Record& record, const std::string& path, std::uint64_t size,
                       const std::string& sha256) {
  record.imageFile = utf8FromPath(pathFromUtf8(path).filename());
  record.imageSize = size;
  record.imageSha256 = sha256;
}

void describeImage(Record& record, FileSystem& files, const std::string& path,
                   const ProtocolFamily& family) {
  // Set before the read, so that the early return below still leaves a name in the record.
  record.imageFile = utf8FromPath(pathFromUtf8(path).filename());
  const std::optional<ReadImage> image = readWhole(files, path);
  if (!image) {
    return;
  }
  describeImageFile(record, path, image->facts.length, image->sha256);
  record.imageVersion = family.imageVersion(image->facts).text();
}

std::string fileSha256(FileSystem& files, const std::string& path) {
  const std::optional<ReadImage> image = readWhole(files, path);
  return image ? image->sha256 : std::string();
}

// The flags of `end` outrank the run's own outcome, in the order refused, timed out, stopped. The
// reason set first is the default that those branches replace.
void describeEnd(Record& record, const AttemptEnd& end) {
  const UpdateOutcome& outcome = end.outcome;
  record.reason = std::string(failureReasonName(outcome.reason));
  // The check after a success: the version the device told and the verdict, whether the
  // success stands or the verdict overturned it; a stop that ended the check says so.
  record.versionAfter.clear();
  // Cleared with the version so that describing a record again keeps nothing of an earlier check.
  record.verification.clear();
  // Tells a stop that interrupted the check, whose verdict is kept, from another stop, which
  // leaves both check fields empty.
  const bool checkStopped = end.verified && end.verified->verdict == Verification::Stopped;
  if (end.verified && !end.refused && (!end.stopped || checkStopped) && !end.timedOut) {
    if (end.verified->device) {
      record.versionAfter = end.verified->device->text();
    }
    record.verification = std::string(verificationName(end.verified->verdict));
  }
  if (end.refused) {
    record.outcome = "failed";
    record.reason = "refused";
    return;
  }
  if (end.timedOut) {
    // The run had not ended when its time ran out (else it would have ended by itself): its
    // reason is none. What the worker records as it obeys the stop that follows comes later.
    record.outcome = "timed_out";
    record.reason = std::string(failureReasonName(FailureReason::None));
    return;
  }
  if (end.stopped) {
    record.outcome = "stopped";
    record.reason = std::string(failureReasonName(FailureReason::Stopped));
    return;
  }
  switch (outcome.kind) {
    case OutcomeKind::Succeeded:
      record.outcome = "succeeded";
      return;
    case OutcomeKind::Cancelled:
      record.outcome = "cancelled";
      return;
    case OutcomeKind::AwaitingDevice:
      record.outcome = "stopped";  // the front end ended while the device was away
      record.reason = "awaiting_device";
      return;
    case OutcomeKind::Failed:
      // A run can report the stop as its failure reason without `end.stopped` being set; the
      // outcome word is then the same.
      record.outcome = outcome.reason == FailureReason::Stopped ? "stopped" : "failed";
      return;
    case OutcomeKind::None:
      break;
  }
  // Reached when the run recorded no outcome; the reason stays the one set at the top.
  record.outcome = "failed";
}

void stampTimes(Record& record, std::chrono::system_clock::time_point started,
                std::chrono::steady_clock::time_point startedSteady) {
  // The length comes from the steady clock, and the end is the start plus that length. Setting the
  // system clock back an hour during a 1500 ms attempt therefore still gives an end 1.5 seconds
  // after the start.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - startedSteady);
  record.startedAt = utcTimestamp(started);
  record.endedAt = utcTimestamp(started + elapsed);
  record.durationMs = elapsed.count();
}

}  // namespace vantix::history

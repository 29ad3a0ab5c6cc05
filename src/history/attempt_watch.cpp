// SPDX-License-Identifier: MIT
#include "history/attempt_watch.h"

#include <algorithm>
#include <array>
#include <filesystem>

#include "app/device_survey.h"
#include "app/update_dialog.h"
#include "common/format.h"
#include "common/sha256.h"
#include "device/family_table.h"
#include "families/registry.h"
#include "platform/portable/utf8_path.h"
#include "session/firmware_version.h"

namespace vantix::history {
namespace {

/// The outcome's word for the record.
std::string outcomeWord(const UpdateOutcome& outcome) {
  switch (outcome.kind) {
    case OutcomeKind::Succeeded:
      return "succeeded";
    case OutcomeKind::Cancelled:
      return "cancelled";
    case OutcomeKind::AwaitingDevice:
      return "stopped";  // the dialog ended while the device was away
    case OutcomeKind::Failed:
      return outcome.reason == FailureReason::Stopped ? "stopped" : "failed";
    case OutcomeKind::None:
      break;
  }
  return "failed";
}

/// The image's size, hash and headers, read through `files`.
void describeImage(FileSystem& files, const std::string& path, const ProtocolFamily& family,
                   Record& record) {
  record.imageFile = utf8FromPath(pathFromUtf8(path).filename());
  const std::unique_ptr<ReadOnlyFile> file = files.openRead(path);
  if (!file || !file->seek(0)) {
    return;
  }
  record.imageSize = file->size();
  Sha256 hash;
  std::array<std::uint8_t, 1 << 16> block{};
  ImageFacts facts;
  std::uint64_t read = 0;
  for (;;) {
    const std::size_t count = file->read(block);
    if (count == 0) {
      break;
    }
    for (std::size_t i = 0; i < count && read + i < facts.head.size(); ++i) {
      facts.head[read + i] = block[i];
    }
    read += count;
    hash.update(std::span(block.data(), count));
  }
  record.imageSha256 = hash.finishHex();
  facts.path = path;
  facts.length = read;
  facts.headRead = static_cast<std::size_t>(std::min<std::uint64_t>(read, facts.head.size()));
  facts.header = parseImageHeader(
      std::span<const std::uint8_t, kImageHeaderSize>(facts.head.data(), kImageHeaderSize));
  record.imageVersion = family.imageVersion(facts).text();
}

}  // namespace

AttemptWatch::AttemptWatch(std::string frontEnd, const Ports& machine, Location location)
    : frontEnd_(std::move(frontEnd)), machine_(machine), location_(std::move(location)) {}

void AttemptWatch::beforeClick(const UpdateDialog& dialog) {
  // A click that comes before the dialog has handled the end of the last attempt's worker
  // (its end is still queued) starts a new attempt: the last one is over.
  if (attempt_ && dialog.workerStarts() != startsBefore_ && !dialog.workerRunning() &&
      dialog.outcome().kind != OutcomeKind::AwaitingDevice) {
    finish(dialog);
  }
  if (attempt_ || !location_.enabled) {
    return;
  }
  // The unit the click is for: the one the dialog probed and the button offers.
  const UnitFacts& unit = dialog.probedUnit();
  Record record;
  record.frontEnd = frontEnd_;
  record.programVersion = VANTIX_VERSION;
  record.path = unit.path;
  if (!unit.path.empty()) {
    if (const auto entry = findFamily(unit.vendorId, unit.productId)) {
      record.family = std::string(entry->family);
    }
    record.vendor = formatText("%04x", unit.vendorId);
    record.product = formatText("%04x", unit.productId);
    record.portPath = unit.port;
    record.kind = std::string(deviceKind(unit.vendorId, unit.productId));
  }
  if (const auto before = familyOf(unit).deviceVersion(unit)) {
    record.versionBefore = before->text();
  }
  attempt_ = std::move(record);
  startsBefore_ = dialog.workerStarts();
  startedAt_ = std::chrono::system_clock::now();
  startedSteady_ = std::chrono::steady_clock::now();
  lastShown_.clear();
  asked_ = false;
  verified_.reset();
}

void AttemptWatch::look(const UpdateDialog& dialog) {
  if (!attempt_) {
    return;
  }
  if (dialog.workerStarts() == startsBefore_) {
    if (!dialog.workerRunning()) {
      attempt_.reset();  // the click started nothing
    }
    return;
  }
  // The dialog has handled the end of every worker it started, and no device is on its way
  // back to take the update.
  if (dialog.workerRunning() || dialog.workerEnds() != dialog.workerStarts() ||
      dialog.outcome().kind == OutcomeKind::AwaitingDevice) {
    return;
  }
  finish(dialog);
}

void AttemptWatch::dialogEnded(const UpdateDialog& dialog) {
  if (attempt_ && dialog.workerStarts() != startsBefore_ && !dialog.workerRunning()) {
    finish(dialog);
  }
}

void AttemptWatch::noteShown(const std::string& text, bool question) {
  if (question) {
    asked_ = true;
  } else {
    lastShown_ = text;
  }
}

void AttemptWatch::noteVerified(const VerifiedVersion& verified, const std::string& text) {
  verified_ = verified;
  verifiedText_ = text;
}

void AttemptWatch::finish(const UpdateDialog& dialog) {
  Record record = std::move(*attempt_);
  attempt_.reset();
  const UpdateOutcome outcome = dialog.outcome();
  // A file dialog closed without a file is no attempt: nothing was chosen to send.
  if (outcome.kind == OutcomeKind::Cancelled && !asked_) {
    return;
  }
  describeImage(machine_.files, dialog.imagePath, familyOf(dialog.boundUnit()), record);
  record.outcome = outcomeWord(outcome);
  record.reason = std::string(failureReasonName(outcome.reason));
  if (outcome.kind == OutcomeKind::AwaitingDevice) {
    record.reason = "awaiting_device";
  }
  // The message box as the user read it: its text without the line breaks around it.
  const auto first = lastShown_.find_first_not_of(" \r\n");
  const auto last = lastShown_.find_last_not_of(" \r\n");
  record.message = first == std::string::npos ? "" : lastShown_.substr(first, last - first + 1);
  // A success the device, asked again, does not hold is a failure.
  if (outcome.kind == OutcomeKind::Succeeded && verified_ && !verified_->holds()) {
    record.outcome = "failed";
    record.reason = std::string(verificationName(verified_->verdict));
    record.message = verifiedText_;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - startedSteady_);
  record.startedAt = utcTimestamp(startedAt_);
  record.endedAt = utcTimestamp(startedAt_ + elapsed);
  record.durationMs = elapsed.count();

  const std::string problem =
      location_.path.empty() ? location_.problem : appendRecord(location_.path, record);
  if (!problem.empty() && !warned_) {
    warned_ = true;
    debugLine(machine_.debug, "The update history could not be kept (%s); the update goes on.\n",
              problem.c_str());
  }
}

}  // namespace vantix::history

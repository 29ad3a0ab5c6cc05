// SPDX-License-Identifier: MIT
#include "abacus_family.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/bytes.h"
#include "device/device_table.h"
#include "families/marked_exchange.h"
#include "families/registry.h"
#include "session/image_file.h"
#include "session/image_selection.h"
#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix::abacus {
namespace {

// First byte of the abacus data in both directions: the device ignores a report without it and
// puts it at the front of its answers.
constexpr std::uint8_t kMark = 'A';
// Payload bytes in one write report. With the five bytes ahead of them (mark, command, offset,
// count) a full piece takes 61 of the report's 64.
constexpr std::size_t kPiece = 56;
// Where the image header holds the frame: buildImage() writes it there and frameOf() reads it
// back.
constexpr std::size_t kFrameOffset = 12;
/// The lock byte of a locked abacus's answer.
constexpr std::uint8_t kLocked = 1;

// Starts a report with the mark in byte 0 and the command in byte 1; callers put their values in
// from byte 2.
std::array<std::uint8_t, 64> report(std::uint8_t command) {
  return test_families::markedReport(kMark, command);
}

// The result is empty when no answer came, so callers test it before they read a byte.
std::optional<ProbeReply> exchange(UpdateSession& session,
                                   const std::array<std::uint8_t, 64>& query) {
  return test_families::markedExchange(session, query);
}

// The common way out once the image is confirmed: closes the file and marks the session idle
// before the message, then refreshes the button. Returns 1 for success and 0 for a failure.
int end(UpdateSession& session, std::optional<FailureReason> failure) {
  session.transferFile.close();
  session.state.idleFlag = 1;
  if (failure) {
    session.showUpdateFailure(session.noAnswerReason(*failure));
  } else {
    session.showSuccessMessage();
  }
  session.refreshUpdateButton();
  return failure ? 0 : 1;
}

// The worker's whole run: choose and confirm the image, read its payload, send it piece by piece,
// then close with the version. Each report waits for its answer before the next goes out, and the
// first missing or refused one ends the run.
int runAbacusUpdate(UpdateSession& session) {
  std::array<std::uint8_t, kHeaderSize> header{};
  SelectionParams params;
  params.file = &session.transferFile;
  params.header = header;
  params.versionOffset = 4;
  params.betaOffset = 6;
  // Without a confirmation nothing has been sent, so this path tidies up as end() does but shows
  // no message of its own.
  if (selectAndConfirmImage(session, params) != SelectionResult::Confirmed) {
    session.transferFile.close();
    session.state.idleFlag = 1;
    session.refreshUpdateButton();
    return 0;
  }
  const std::uint32_t length = readLe32(header, 8);
  std::vector<std::uint8_t> payload(length);
  session.transferFile.seek(kHeaderSize);
  if (session.transferFile.read(payload) != length) {
    return end(session, FailureReason::InvalidImage);
  }
  // A payload of 300 bytes goes out as five pieces of 56 and a last one of 20 at offset 280; the
  // progress runs 18, 37, 56, 74, 93, 100.
  for (std::size_t at = 0; at < length; at += kPiece) {
    auto piece = report(0x02);
    const auto count = static_cast<std::uint8_t>(std::min(kPiece, length - at));
    writeLe16(piece, 2, static_cast<std::uint16_t>(at));
    piece[4] = count;
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), count, piece.begin() + 5);
    const auto answer = exchange(session, piece);
    // Byte 2 of the answer is the status, 0 for accepted. No answer and a refusal are told apart
    // because they give different failure reasons.
    if (!answer || (*answer)[2] != 0) {
      return end(session, answer ? FailureReason::DeviceError : FailureReason::DeviceSilent);
    }
    session.frontEnd().progress(static_cast<int>(100 * (at + count) / length));
  }
  // Sent only after every piece was accepted, since it makes the device take on the image's
  // version.
  auto done = report(0x03);
  writeLe16(done, 2, readLe16(header, 4));
  const auto answer = exchange(session, done);
  if (!answer || (*answer)[2] != 0) {
    return end(session, answer ? FailureReason::DeviceError : FailureReason::DeviceSilent);
  }
  return end(session, std::nullopt);
}

/// The frame an image is built for; nothing for a file of another format.
std::optional<std::uint8_t> frameOf(const ImageFacts& image) {
  // The size test comes first because the later ones read the head up to the frame byte. The
  // length must fit exactly, so a file cut short or with extra bytes at its end is no abacus
  // image.
  if (image.headRead < kHeaderSize ||
      !std::equal(image.head.begin(), image.head.begin() + 4, std::begin("ABC1")) ||
      image.length != kHeaderSize + readLe32(image.head, 8)) {
    return std::nullopt;
  }
  return image.head[kFrameOffset];
}

class AbacusFamily final : public ProtocolFamily {
 public:
  std::string_view name() const override { return "abacus"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {{"abacus", "abacus", "算盘"}};
    return kinds;
  }
  std::span<const ImageKind> imageKinds() const override {
    static constexpr ImageKind kinds[] = {
        {"abacus_narrow", "abacus_narrow", "abacuses (narrow frame)", "算盘（窄框）", kNarrowFrame},
        {"abacus_wide", "abacus_wide", "abacuses (wide frame)", "算盘（宽框）", kWideFrame},
    };
    return kinds;
  }
  bool claims(const UnitFacts& unit) const override {
    return unit.vendorId == MakerVendorId && unit.productId == kProductId;
  }
  // The abacus tells its version, its frame (the layout variant) and whether its beads are
  // locked (in the type byte of its answer). A locked one is not ready.
  void probe(UpdateSession& session) const override {
    // Without an answer the session's state stays as it was.
    if (const auto answer = exchange(session, report(0x01))) {
      session.state.deviceVersion = readLe16(*answer, 2);
      session.state.deviceVariant = (*answer)[4];
      session.state.gamepadType = (*answer)[5];
      if ((*answer)[5] == kLocked) {
        session.setReadiness(Readiness::DeviceNotReady);
      }
    }
  }
  // A locked abacus is never offered by a look at the devices: only its probe tells.
  bool readyOnNotice(const UnitFacts& unit) const override {
    return unit.gamepadType != kLocked && ProtocolFamily::readyOnNotice(unit);
  }
  WorkerRoutine worker() const override { return runAbacusUpdate; }
  std::optional<std::string_view> layoutName(const UnitFacts& unit) const override {
    return unit.deviceVariant == kWideFrame ? "wide" : "narrow";
  }
  FormatMatch match(const ImageFacts& image, std::uint32_t variant) const override {
    // An empty frame equals no variant, so a foreign file gives None just as an image for the
    // other frame does.
    return frameOf(image) == variant ? FormatMatch::Exact : FormatMatch::None;
  }
  FormatMatch matchAnyVariant(const ImageFacts& image) const override {
    const std::optional<std::uint8_t> frame = frameOf(image);
    // Here the frame byte itself is checked: an image with a value that is neither frame matches
    // nothing.
    return frame == kNarrowFrame || frame == kWideFrame ? FormatMatch::Exact : FormatMatch::None;
  }
  FirmwareVersion imageVersion(const ImageFacts& image) const override {
    return {readLe16(image.head, 4), readLe16(image.head, 6)};
  }
  std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const override {
    // The plain coding reads the word as hundredths: 0x0069 is 105, version 1.05.
    return versionFromWord(unit.deviceVersion, NumberCoding::Plain);
  }
};

}  // namespace

const ProtocolFamily& abacusFamily() {
  // Lives until the program ends, so the reference given out stays valid after registration.
  static const AbacusFamily family;
  return family;
}

void registerAbacus() {
  addProtocolFamily(abacusFamily(), {{MakerVendorId, kProductId, 0, false, "abacus", "abacus"}});
}

// Builds a file that frameOf() accepts: the stated length is the payload's own size. The beta word
// at offset 6 stays 0.
std::vector<std::uint8_t> buildImage(std::uint16_t version, std::uint8_t frame,
                                     const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> image(kHeaderSize + payload.size(), 0);
  const std::array<std::uint8_t, 4> mark{'A', 'B', 'C', '1'};
  std::copy(mark.begin(), mark.end(), image.begin());
  writeLe16(image, 4, version);
  writeLe32(image, 8, static_cast<std::uint32_t>(payload.size()));
  image[kFrameOffset] = frame;
  std::copy(payload.begin(), payload.end(), image.begin() + kHeaderSize);
  return image;
}

void AbacusDevice::onOutputReport(std::span<const std::uint8_t> report,
                                  sim::DeviceEndpoint& endpoint) {
  // Byte 0 is the report id; the abacus data follows.
  if (report.size() < 3 || report[1] != kMark) {
    return;
  }
  // Dropping the report id makes the offsets here the same as those the worker writes.
  const std::span<const std::uint8_t> data = report.subspan(1);
  // The answer repeats the command with its top bit set, 0x02 as 0x82. Byte 2 starts as 0, which
  // the worker reads as accepted for a write and for the close.
  std::array<std::uint8_t, 6> answer{kMark, static_cast<std::uint8_t>(data[1] | 0x80), 0, 0, 0, 0};
  switch (data[1]) {
    case 0x01:
      writeLe16(answer, 2, version_);
      answer[4] = frame_;
      answer[5] = locked ? kLocked : 0;
      break;
    case 0x02: {
      const std::size_t at = readLe16(data, 2);
      const std::size_t count = data[4];
      // Grows to the end of the piece and never shrinks, so a repeated piece overwrites its own
      // bytes and leaves the rest.
      memory_.resize(std::max(memory_.size(), at + count));
      std::copy_n(data.begin() + 5, count, memory_.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    }
    case 0x03:
      version_ = readLe16(data, 2);
      finished_ = true;
      break;
    // An unknown command gets no answer at all, which the sender sees as silence.
    default:
      return;
  }
  endpoint.sendInput(answer);
}

}  // namespace vantix::abacus

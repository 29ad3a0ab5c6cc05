// SPDX-License-Identifier: MIT
#include "tally_family.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "common/bytes.h"
#include "device/device_table.h"
#include "families/marked_exchange.h"
#include "families/registry.h"
#include "session/image_file.h"
#include "session/image_selection.h"
#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix::tally {
namespace {

// Moves an image to the device through marked reports, each of which needs an answer. probe() asks
// for the version with 01; runTallyUpdate, handed out by worker(), checks the chosen image, sends
// its payload in 02 pieces and closes with the 03 sum. TallyDevice plays the other end, storing
// pieces and comparing sums. Both ends and buildImage rely on the same byte offsets, so a layout
// change has to reach all of them.
constexpr std::uint8_t kMark = 'T';
// Mark, command, offset and count take five bytes before the data, so a full piece fills 61 of the
// report's 64 bytes; more than 59 here would overrun it.
constexpr std::size_t kPiece = 56;

std::array<std::uint8_t, 64> report(std::uint8_t command) {
  return test_families::markedReport(kMark, command);
}

std::optional<ProbeReply> exchange(UpdateSession& session,
                                   const std::array<std::uint8_t, 64>& query) {
  return test_families::markedExchange(session, query);
}

// Common end of a failed run; its 0 becomes the worker's result, where success gives 1. The reason
// passes through noAnswerReason, so a missing answer can be reported as a device that left instead
// of a silent one.
int fail(UpdateSession& session, FailureReason reason) {
  session.transferFile.close();
  session.showUpdateFailure(session.noAnswerReason(reason));
  session.state.idleFlag = 1;
  session.refreshUpdateButton();
  return 0;
}

int runTallyUpdate(UpdateSession& session) {
  std::array<std::uint8_t, kHeaderSize> header{};
  SelectionParams params;
  params.file = &session.transferFile;
  params.header = header;
  params.versionOffset = 4;
  params.betaOffset = 6;
  if (selectAndConfirmImage(session, params) != SelectionResult::Confirmed) {
    session.transferFile.close();
    session.state.idleFlag = 1;
    session.refreshUpdateButton();
    return 0;
  }
  const std::uint32_t length = readLe32(header, 8);
  std::vector<std::uint8_t> payload(length);
  // The payload starts at byte 12, past the header. A file shorter than its stated length gives a
  // short read and fails before any piece is sent.
  session.transferFile.seek(kHeaderSize);
  if (std::equal(header.begin(), header.begin() + 4, "TLY1") == false ||
      session.transferFile.read(payload) != length) {
    return fail(session, FailureReason::InvalidImage);
  }
  session.transferFile.close();
  // 300 bytes go as five pieces of 56 and one of 20, and progress after the first is 100 * 56 /
  // 300 = 18. An empty payload sends no piece and goes straight to the closing report.
  for (std::size_t at = 0; at < length; at += kPiece) {
    auto piece = report(0x02);
    const auto count = static_cast<std::uint8_t>(std::min(kPiece, length - at));
    writeLe16(piece, 2, static_cast<std::uint16_t>(at));
    piece[4] = count;
    std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(at), count, piece.begin() + 5);
    const auto answer = exchange(session, piece);
    // An empty optional means the device was silent, a non-zero status that it refused. Either
    // ends the run at this piece, without a retry.
    if (!answer || (*answer)[2] != 0) {
      return fail(session, answer ? FailureReason::DeviceError : FailureReason::DeviceSilent);
    }
    session.frontEnd().progress(static_cast<int>(100 * (at + count) / length));
  }
  auto done = report(0x03);
  // Summed in 32 bits, wrapping on overflow, exactly as TallyDevice sums its memory; bytes 1, 2
  // and 3 give 6.
  writeLe32(done, 2, std::accumulate(payload.begin(), payload.end(), std::uint32_t{0}));
  const auto answer = exchange(session, done);
  if (answer && (*answer)[2] != 0) {
    // The family's own words for a refused count: no front end knows them, and each shows
    // them as the error they are.
    session.transferFile.close();
    session.tellOutcome(UpdateOutcome::failed(FailureReason::DeviceError),
                        {kRefusedCountText, "Tally", NoticeKind::Error});
    session.state.idleFlag = 1;
    session.refreshUpdateButton();
    return 0;
  }
  if (!answer) {
    return fail(session, FailureReason::DeviceSilent);
  }
  session.state.idleFlag = 1;
  session.showSuccessMessage();
  session.refreshUpdateButton();
  return 1;
}

class TallyFamily final : public ProtocolFamily {
 public:
  std::string_view name() const override { return "tally"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {{"tally_counter", "tally counter", "计数器"}};
    return kinds;
  }
  bool claims(const UnitFacts& unit) const override {
    return unit.vendorId == MakerVendorId && unit.productId == kProductId;
  }
  void probe(UpdateSession& session) const override {
    // Without an answer, deviceVersion keeps the value it had.
    if (const auto answer = exchange(session, report(0x01))) {
      session.state.deviceVersion = readLe16(*answer, 2);
    }
  }
  WorkerRoutine worker() const override { return runTallyUpdate; }
  // The counter answers with the version it was made with, whatever it is written.
  bool tellsVersionAfterUpdate(const UnitFacts& /*unit*/) const override { return false; }
  // The length must be exactly header plus payload: 100 payload bytes need a file of 112, and one
  // byte more or less gives None. headRead is tested before the head is compared.
  FormatMatch match(const ImageFacts& image, std::uint32_t /*variant*/) const override {
    const bool marked = image.headRead >= kHeaderSize &&
                        std::equal(image.head.begin(), image.head.begin() + 4, "TLY1");
    return marked && image.length == kHeaderSize + readLe32(image.head, 8) ? FormatMatch::Exact
                                                                           : FormatMatch::None;
  }
  FirmwareVersion imageVersion(const ImageFacts& image) const override {
    return {readLe16(image.head, 4), readLe16(image.head, 6)};
  }
  // The word counts hundredths: 0x0069 is 105, shown as 1.05.
  std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const override {
    return versionFromWord(unit.deviceVersion, NumberCoding::Plain);
  }
};

}  // namespace

const ProtocolFamily& tallyFamily() {
  static const TallyFamily family;
  return family;
}

void registerTally() {
  addProtocolFamily(tallyFamily(),
                    {{MakerVendorId, kProductId, 0, false, "tally", "tally_counter"}});
}

// The beta bytes at offset 6 are not written and stay 0 from the fill.
std::vector<std::uint8_t> buildImage(std::uint16_t version,
                                     const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> image(kHeaderSize + payload.size(), 0);
  const std::array<std::uint8_t, 4> mark{'T', 'L', 'Y', '1'};
  std::copy(mark.begin(), mark.end(), image.begin());
  writeLe16(image, 4, version);
  writeLe32(image, 8, static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), image.begin() + kHeaderSize);
  return image;
}

void TallyDevice::onOutputReport(std::span<const std::uint8_t> report,
                                 sim::DeviceEndpoint& endpoint) {
  // Byte 0 is the report id; the tally data follows.
  if (report.size() < 3 || report[1] != kMark) {
    return;
  }
  const std::span<const std::uint8_t> data = report.subspan(1);
  std::array<std::uint8_t, 4> answer{kMark, static_cast<std::uint8_t>(data[1] | 0x80), 0, 0};
  switch (data[1]) {
    case 0x01:
      writeLe16(answer, 2, version_);
      break;
    case 0x02: {
      // pieces_ counts those already taken: with a limit of 2, two are answered and the third is
      // neither stored nor answered.
      if (silentAfterPieces >= 0 && pieces_ >= silentAfterPieces) {
        return;
      }
      ++pieces_;
      const std::size_t at = readLe16(data, 2);
      const std::size_t count = data[4];
      starts_ += at == 0 ? 1 : 0;
      // Only ever grows, so a piece repeated at an earlier offset keeps the bytes after it.
      memory_.resize(std::max(memory_.size(), at + count));
      std::copy_n(data.begin() + 5, count, memory_.begin() + static_cast<std::ptrdiff_t>(at));
      break;
    }
    case 0x03:
      finished_ =
          !refusesTheSum &&
          readLe32(data, 2) == std::accumulate(memory_.begin(), memory_.end(), std::uint32_t{0});
      answer[2] = finished_ ? 0 : 1;
      break;
    default:
      return;
  }
  endpoint.sendInput(answer);
}

}  // namespace vantix::tally

// SPDX-License-Identifier: MIT
#include "receiver/receiver_family.h"

#include <functional>

#include "common/bytes.h"
#include "receiver/receiver_start.h"
#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix {
namespace {

/// Version query of a receiver: the word 0x01210005, sent behind report id 0x81.
constexpr std::uint32_t kVersionQuery = 0x01210005;
/// Status query of a receiver: the word 0x01000431, sent behind report id 0x81.
constexpr std::uint32_t kStatusQuery = 0x01000431;
/// The only receiver status the probe accepts.
constexpr std::uint16_t kReceiverReady = 0x3013;
/// Status reads after each status query.
constexpr int kStatusReads = 10;

/// Exactly ten reads after a status query, whatever they bring; `onStatus` gets the status
/// word of each report that came (a failed read only counts as one of the ten). A receiver
/// that has left ends them.
void statusReads(UpdateSession& session, const std::function<void(std::uint16_t)>& onStatus) {
  for (int read = 0; read < kStatusReads; ++read) {
    ProbeReply reply{};
    {
      auto lock = session.link.exchangeLock();
      if (session.link.readReport(session.state.inReport) != kReadOk) {
        if (probedDeviceGone(session)) {
          return;
        }
        continue;
      }
      reply = session.state.inReport;
    }
    onStatus(readLe16(reply, 21));
  }
}

class ReceiverFamily final : public JlProductFamily {
 public:
  std::string_view name() const override { return "receiver"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {
        {"receiver", "2.4 GHz receiver", "2.4G 接收器"},
    };
    return kinds;
  }
  std::span<const ImageKind> imageKinds() const override {
    static constexpr ImageKind kinds[] = {
        {"receiver", "receiver", "2.4 GHz receivers", "2.4G 接收器"}};
    return kinds;
  }
  bool claims(const UnitFacts& unit) const override { return unit.fam3109 != 0; }

  void probe(UpdateSession& session) const override {
    session.state.targetKind = 1;
    // A ready receiver is asked for its version; any other status says it is not ready.
    sendQuery81(session, kStatusQuery);
    statusReads(session, [&session](std::uint16_t status) {
      if (status == kReceiverReady) {
        sendQuery81(session, kVersionQuery);
        versionReadLoop(session);
      } else {
        session.setReadiness(Readiness::DeviceNotReady);
      }
    });
    if (probedDeviceGone(session)) {
      return;
    }
    // A receiver that still reports ready after the probe can be updated.
    sendQuery81(session, kStatusQuery);
    statusReads(session, [&session](std::uint16_t status) {
      if (status == kReceiverReady) {
        session.setReadiness(Readiness::Ready);
      }
    });
  }

  WorkerRoutine worker() const override { return runReceiverStart; }
  // A receiver's version reply is its own, not that of the image it handed on to the
  // controller it restarted as.
  bool tellsVersionAfterUpdate(const UnitFacts& /*unit*/) const override { return false; }

  // A receiver tells its beta in the device-type byte of its version reply.
  std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const override {
    const std::optional<FirmwareVersion> version =
        versionFromWord(unit.deviceVersion, NumberCoding::Plain);
    if (!version) {
      return std::nullopt;
    }
    return FirmwareVersion{version->number, static_cast<std::uint16_t>(unit.gamepadType)};
  }
};

}  // namespace

const ProtocolFamily& receiverFamily() {
  static const ReceiverFamily family;
  return family;
}

}  // namespace vantix

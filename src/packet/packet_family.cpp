// SPDX-License-Identifier: MIT
#include "packet/packet_family.h"

#include "common/format.h"
#include "packet/packet_context.h"
#include "packet/packet_update.h"
#include "packet/select_and_start.h"
#include "session/framing.h"
#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix {
namespace {

/// Reads packet frames until one of them has told the device's version, or the device has
/// left. The frames are only listened to (takeProbeFrame).
void frameReadLoop(UpdateSession& session) {
  for (int read = 0; read < kProbeReadBound; ++read) {
    if (const auto reply = readOrPoll(session)) {
      debugLine(session.debug(), " %d Bytes received from sender\n", (*reply)[0]);
      takeProbeFrame(session, reply->data() + 1);
    }
    if (session.state.deviceVersion != kVersionUnknown) {
      return;
    }
    if (probedDeviceGone(session)) {
      reportDeviceGone(session);
      return;
    }
  }
  reportSilence(session);
}

class PacketFamily final : public HeaderImageFamily {
 public:
  std::string_view name() const override { return "packet"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {
        {"packet_boot_loader", "controller in its boot loader (packet protocol)",
         "引导模式的手柄（数据包协议）"},
    };
    return kinds;
  }
  std::span<const ImageKind> imageKinds() const override {
    static constexpr ImageKind kinds[] = {{"packet_boot_loader", "packet",
                                           "controllers in their boot loader (packet protocol)",
                                           "引导模式的手柄（数据包协议）"}};
    return kinds;
  }
  bool claims(const UnitFacts& /*unit*/) const override { return true; }

  void probe(UpdateSession& session) const override {
    sendFirmwarePacket(session, kTransportHid, kCmdVersion, nullptr, 0);
    frameReadLoop(session);
  }

  WorkerRoutine worker() const override { return runPacketUpdate; }

  // The packet protocol tells nothing of the device's flash. Its bound is the start request's
  // 32-bit payload length, as the transfer counts the bytes sent against it (see
  // kPacketLargestPayload), beside the header's own.
  bool tooLarge(const ImageFacts& image, std::uint32_t variant) const override {
    return HeaderImageFamily::tooLarge(image, variant) ||
           (holdsWholePayload(image.header, image.length) &&
            image.header.payloadLength > kPacketLargestPayload);
  }

  // The floor of the identity the device told in its last run.
  std::optional<std::uint32_t> versionFloor(UpdateSession& session) const override {
    const PacketContext& identity = packetContext(session);
    const std::uint16_t floor =
        vantix::versionFloor(identity.identityCode, identity.identitySubCode);
    return floor != 0 ? std::optional<std::uint32_t>(floor) : std::nullopt;
  }
};

}  // namespace

const ProtocolFamily& packetFamily() {
  // Built once on the first call; the reference stays valid until the program exits.
  static const PacketFamily family;
  return family;
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "handover/handover_family.h"

#include <chrono>
#include <string>

#include "common/format.h"
#include "device/discovery.h"
#include "session/probe_steps.h"
#include "session/texts.h"
#include "session/update_state.h"

namespace vantix {
namespace {

/// The hand-over looks for the restarted device this often, this far apart.
constexpr int kHandOverSearches = 100;
constexpr std::chrono::milliseconds kHandOverInterval{100};

/// What the user is told of a device that was asked to restart in its boot loader and did not.
std::string noRestartText(UpdateSession& session, unsigned vendorId, unsigned productId) {
  return session.ports.language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc
             ? formatText("手柄 %04x:%04x 没有重启到引导模式。请拔下后重新插入，然后再试一次。",
                          vendorId, productId)
             : formatText(
                   "The controller %04x:%04x did not restart in its boot loader. Unplug "
                   "it and plug it in again, then try again.",
                   vendorId, productId);
}

class HandoverFamily final : public HeaderImageFamily {
 public:
  std::string_view name() const override { return "handover"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {
        {"handover_controller", "controller that restarts in its boot loader to update",
         "升级时重启到引导模式的手柄"},
    };
    return kinds;
  }
  bool claims(const UnitFacts& unit) const override { return unit.fam2007 != 0; }

  // Asked for its indexed strings, the device restarts in its boot loader; it is looked for
  // under its new identity and identified there.
  void probe(UpdateSession& session) const override {
    if (session.link.queryIndexedStrings() == 0) {
      session.frontEnd().notice({"Firmware update fail!", "Error", NoticeKind::Error});
      return;
    }
    for (int search = 0; search < kHandOverSearches; ++search) {
      session.clock().sleepFor(kHandOverInterval);
      if (session.link.findDevice() == 0) {
        continue;
      }
      if (session.link.openDevice() == 0) {
        return;
      }
      sendIdentifyQuery(session);
      identifyReadLoop(session, IdentifyReplies::AmongPacketFrames);
      return;
    }
    // No boot loader came: the hand-over is over. The rule that passes over the device while
    // it restarts ends with it, so the device is found again when it is plugged in again (and
    // asked again), and the user is told which device did not restart and what to do.
    const std::uint32_t ids = session.state.acceptedIds;
    endPassingOver2007(session.state);
    session.frontEnd().notice(
        {noRestartText(session, static_cast<unsigned>(ids >> 16), ids & 0xFFFFu),
         session.text(kTextTitle), NoticeKind::Warning});
  }
  bool probeRestartsDevice() const override { return true; }

  // A device that did not hand over speaks the packet protocol itself: no worker of its own.
  WorkerRoutine worker() const override { return nullptr; }
};

}  // namespace

const ProtocolFamily& handoverFamily() {
  static const HandoverFamily family;
  return family;
}

}  // namespace vantix

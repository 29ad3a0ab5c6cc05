// SPDX-License-Identifier: MIT
#include "handover/handover_family.h"

#include <chrono>

#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix {
namespace {

/// The hand-over looks for the restarted device this often, this far apart.
constexpr int kHandOverSearches = 100;
constexpr std::chrono::milliseconds kHandOverInterval{100};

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
  bool claims(const UpdateState& state) const override { return state.fam2007 != 0; }

  // Asked for its indexed strings, the device restarts in its boot loader; it is looked for
  // under its new identity and identified there.
  void probe(UpdateSession& session) const override {
    if (session.link.QueryIndexedStrings() == 0) {
      session.frontEnd().notice({"Firmware update fail!", "Error", NoticeKind::Error});
      return;
    }
    for (int search = 0; search < kHandOverSearches; ++search) {
      session.clock().sleepFor(kHandOverInterval);
      if (session.link.FindDevice() == 0) {
        continue;
      }
      if (session.link.OpenDevice() == 0) {
        return;
      }
      sendIdentifyQuery(session);
      identifyReadLoop(session);
      return;
    }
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

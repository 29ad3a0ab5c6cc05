// SPDX-License-Identifier: MIT
// The probe: after discovery has found a device, its family asks it for its version (and, for
// a receiver, its readiness) and leaves the answers in the shared state. It runs on the dialog
// thread.
#include "app/probe.h"

#include "families/registry.h"
#include "session/update_session.h"

namespace vantix {

void probeDevice(UpdateSession& session) {
  UpdateState& state = session.state;
  if (state.transferPending == 1) {
    return;
  }
  const UnitFacts unit = factsOf(state);
  const ProtocolFamily& family = familyOf(unit);
  if (!family.keepsVersionAcrossProbe(unit) && state.targetKind == 0 && state.bootFlag == 0) {
    state.deviceVersion = kVersionUnknown;
    state.firmwareErased = 0;
  }
  if (session.link.openDevice() == 0) {
    return;
  }
  family.probe(session);
}

}  // namespace vantix

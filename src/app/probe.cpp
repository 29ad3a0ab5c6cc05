// SPDX-License-Identifier: MIT
// The probe: after discovery has found a device, ask it for its version (and, for a receiver,
// its readiness) with the query its family understands, and leave the answers in the shared
// state. It runs on the dialog thread.
#include "app/probe.h"

#include <array>
#include <functional>
#include <optional>

#include "common/bytes.h"
#include "common/format.h"
#include "jl/jl_exchange.h"
#include "packet/framing.h"
#include "packet/packet_update.h"
#include "rom/rom_commands.h"
#include "session/update_session.h"

namespace vantix {
namespace {

using Query = std::array<std::uint8_t, 64>;
using Reply = std::array<std::uint8_t, 64>;

/// Version query of a receiver: the word 0x01210005, sent behind report id 0x81.
constexpr std::uint32_t kVersionQuery = 0x01210005;
/// Status query of a receiver: the word 0x01000431, sent behind report id 0x81.
constexpr std::uint32_t kStatusQuery = 0x01000431;
/// The only receiver status the probe accepts.
constexpr std::uint16_t kReceiverReady = 0x3013;
/// Status reads after each status query.
constexpr int kStatusReads = 10;
/// The read loops give up after this many reads that did not end them.
constexpr int kReadLoopBound = 50;
/// The boot-loader hand-over looks for the restarted device this often, this far apart.
constexpr int kHandOverSearches = 100;
constexpr std::chrono::milliseconds kHandOverInterval{100};

Query queryOf(std::uint32_t word) {
  Query query{};
  writeLe32(query, 0, word);
  return query;
}

/// Sends one query with the wait cursor shown first, as every query of the probe is.
void sendQuery81(UpdateSession& session, std::uint32_t word) {
  session.ui().beginWaitCursor();
  auto lock = session.link.exchangeLock();
  session.link.WriteReport81(queryOf(word));
}

void sendRomIdentify(UpdateSession& session) {
  session.ui().beginWaitCursor();
  auto lock = session.link.exchangeLock();
  session.link.WriteReport(queryOf(RomIdentify));
}

/// Reads one report into inReport and hands back a copy of its payload; nothing on a failed
/// read, which gets the debug line and a poll frame.
std::optional<Reply> readOrPoll(UpdateSession& session) {
  {
    auto lock = session.link.exchangeLock();
    const std::uint32_t result = session.link.ReadReport(session.state.inReport);
    if (result == kReadOk) {
      return session.state.inReport;
    }
    debugLine(session.debug(), "recv() failed with error code 0x%x\n", result);
  }
  SendControlFrame(session, kTransportHid, kFramePoll, 0);
  return std::nullopt;
}

std::uint32_t versionOrZero(std::uint16_t version) {
  return version == 0xFFFF ? 0 : version;
}

void reportSilence(UpdateSession& session) {
  debugLine(session.debug(), "device did not answer after %d reads\n", kReadLoopBound);
}

/// Reads until a reply comes (and `take` stores what it says), or until a failed read finds
/// the version already known.
void replyReadLoop(UpdateSession& session, const std::function<void(const Reply&)>& take) {
  for (int read = 0; read < kReadLoopBound; ++read) {
    if (const auto reply = readOrPoll(session)) {
      take(*reply);
      return;
    }
    if (session.state.deviceVersion != kVersionUnknown) {
      return;
    }
  }
  reportSilence(session);
}

/// The reply to a version query: bytes 1-2 the version, byte 3 the device type.
void versionReadLoop(UpdateSession& session) {
  replyReadLoop(session, [&session](const Reply& reply) {
    session.state.deviceVersion = versionOrZero(readLe16(reply, 1));
    session.state.gamepadType = reply[3];
  });
}

/// The reply to RomIdentify: variant big-endian at 4-5, version big-endian at 6-7.
void identifyReadLoop(UpdateSession& session) {
  replyReadLoop(session, [&session](const Reply& reply) {
    session.state.deviceVersion = versionOrZero(readBe16(reply, 6));
    session.state.deviceVariant = readBe16(reply, 4);
  });
}

/// Reads packet frames until one of them has told the device's version.
void frameReadLoop(UpdateSession& session) {
  for (int read = 0; read < kReadLoopBound; ++read) {
    if (const auto reply = readOrPoll(session)) {
      debugLine(session.debug(), " %d Bytes received from sender\n", (*reply)[0]);
      HandleDeviceFrame(session, kTransportHid, reply->data() + 1, (*reply)[0]);
    }
    if (session.state.deviceVersion != kVersionUnknown) {
      return;
    }
  }
  reportSilence(session);
}

/// Exactly ten reads after a status query, whatever they bring; `onStatus` gets the status
/// word of each report that came (a failed read only counts as one of the ten).
void statusReads(UpdateSession& session, const std::function<void(std::uint16_t)>& onStatus) {
  for (int read = 0; read < kStatusReads; ++read) {
    Reply reply{};
    {
      auto lock = session.link.exchangeLock();
      if (session.link.ReadReport(session.state.inReport) != kReadOk) {
        continue;
      }
      reply = session.state.inReport;
    }
    onStatus(readLe16(reply, 21));
  }
}

/// A ready receiver is asked for its version; any other status disables the button.
void receiverStatusReads(UpdateSession& session) {
  statusReads(session, [&session](std::uint16_t status) {
    if (status == kReceiverReady) {
      sendQuery81(session, kVersionQuery);
      versionReadLoop(session);
    } else {
      session.ui().enableControl(ControlId::UpdateButton, false);
    }
  });
}

/// A receiver that still reports ready after the probe gets the update button.
void finishingCheck(UpdateSession& session) {
  if (session.state.fam3109 == 0 || session.state.targetKind == 0) {
    return;
  }
  sendQuery81(session, kStatusQuery);
  statusReads(session, [&session](std::uint16_t status) {
    if (status == kReceiverReady) {
      session.ui().enableControl(ControlId::UpdateButton, true);
    }
  });
}

/// A 2007 device restarts in its boot loader when asked for its indexed strings; look for it
/// under its new identity and identify it there.
void bootLoaderHandOver(UpdateSession& session) {
  if (session.link.QueryIndexedStrings() == 0) {
    session.ui().messageBox("Firmware update fail!", "Error", MessageBoxButtons::Ok);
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
    sendRomIdentify(session);
    identifyReadLoop(session);
    return;
  }
}

}  // namespace

void probeDevice(UpdateSession& session) {
  UpdateState& state = session.state;
  if (state.transferPending == 1) {
    return;
  }
  if (state.fam320A == 0 && state.targetKind == 0 && state.bootFlag == 0) {
    state.deviceVersion = kVersionUnknown;
  }
  if (session.link.OpenDevice() == 0) {
    return;
  }

  if (state.fam3208 != 0) {
    identifyDevice(session);
  } else if (state.fam3109 != 0) {
    state.targetKind = 1;
    sendQuery81(session, kStatusQuery);
    receiverStatusReads(session);
  } else if (state.fam3209 != 0) {
    sendRomIdentify(session);
    identifyReadLoop(session);
  } else if (state.fam2007 != 0) {
    bootLoaderHandOver(session);
  } else {
    SendFirmwarePacket(session, kTransportHid, kCmdVersion, nullptr, 0);
    frameReadLoop(session);
  }
  finishingCheck(session);
}

}  // namespace vantix

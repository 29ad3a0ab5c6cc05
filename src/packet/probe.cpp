// SPDX-License-Identifier: MIT
// The probe: after discovery has found a device, ask it for its version (and, for a receiver,
// its readiness) with the query its family understands, and leave the answers in the shared
// state. It runs on the dialog thread.
#include "packet/probe.h"

#include <array>
#include <functional>
#include <optional>

#include "app/update_dlg.h"
#include "common/bytes.h"
#include "common/format.h"
#include "jl/jl_exchange.h"
#include "packet/framing.h"
#include "packet/packet_update.h"
#include "rom/rom_commands.h"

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
void sendQuery81(CUpdateDlg& dlg, std::uint32_t word) {
  dlg.ui().beginWaitCursor();
  auto lock = dlg.m_hid.exchangeLock();
  dlg.m_hid.WriteReport81(queryOf(word));
}

void sendRomIdentify(CUpdateDlg& dlg) {
  dlg.ui().beginWaitCursor();
  auto lock = dlg.m_hid.exchangeLock();
  dlg.m_hid.WriteReport(queryOf(RomIdentify));
}

/// Reads one report into inReport and hands back a copy of its payload; nothing on a failed
/// read, which gets the debug line and a poll frame.
std::optional<Reply> readOrPoll(CUpdateDlg& dlg) {
  {
    auto lock = dlg.m_hid.exchangeLock();
    const std::uint32_t result = dlg.m_hid.ReadReport(dlg.state.inReport);
    if (result == kReadOk) {
      return dlg.state.inReport;
    }
    debugLine(dlg.debug(), "recv() failed with error code 0x%x\n", result);
  }
  SendControlFrame(dlg, 0, kTransportHid, kFramePoll, 0);
  return std::nullopt;
}

std::uint32_t versionOrZero(std::uint16_t version) {
  return version == 0xFFFF ? 0 : version;
}

void reportSilence(CUpdateDlg& dlg) {
  debugLine(dlg.debug(), "device did not answer after %d reads\n", kReadLoopBound);
}

/// Reads until a reply comes (and `take` stores what it says), or until a failed read finds
/// the version already known.
void replyReadLoop(CUpdateDlg& dlg, const std::function<void(const Reply&)>& take) {
  for (int read = 0; read < kReadLoopBound; ++read) {
    if (const auto reply = readOrPoll(dlg)) {
      take(*reply);
      return;
    }
    if (dlg.state.deviceVersion != kVersionUnknown) {
      return;
    }
  }
  reportSilence(dlg);
}

/// The reply to a version query: bytes 1-2 the version, byte 3 the device type.
void versionReadLoop(CUpdateDlg& dlg) {
  replyReadLoop(dlg, [&dlg](const Reply& reply) {
    dlg.state.deviceVersion = versionOrZero(readLe16(reply, 1));
    dlg.state.gamepadType = reply[3];
  });
}

/// The reply to RomIdentify: variant big-endian at 4-5, version big-endian at 6-7.
void identifyReadLoop(CUpdateDlg& dlg) {
  replyReadLoop(dlg, [&dlg](const Reply& reply) {
    dlg.state.deviceVersion = versionOrZero(readBe16(reply, 6));
    dlg.state.deviceVariant = readBe16(reply, 4);
  });
}

/// Reads packet frames until one of them has told the device's version.
void frameReadLoop(CUpdateDlg& dlg) {
  for (int read = 0; read < kReadLoopBound; ++read) {
    if (const auto reply = readOrPoll(dlg)) {
      debugLine(dlg.debug(), " %d Bytes received from sender\n", (*reply)[0]);
      HandleDeviceFrame(dlg, 0, kTransportHid, reply->data() + 1, (*reply)[0]);
    }
    if (dlg.state.deviceVersion != kVersionUnknown) {
      return;
    }
  }
  reportSilence(dlg);
}

/// Exactly ten reads after a status query, whatever they bring; `onStatus` gets the status
/// word of each report that came (a failed read only counts as one of the ten).
void statusReads(CUpdateDlg& dlg, const std::function<void(std::uint16_t)>& onStatus) {
  for (int read = 0; read < kStatusReads; ++read) {
    Reply reply{};
    {
      auto lock = dlg.m_hid.exchangeLock();
      if (dlg.m_hid.ReadReport(dlg.state.inReport) != kReadOk) {
        continue;
      }
      reply = dlg.state.inReport;
    }
    onStatus(readLe16(reply, 21));
  }
}

/// A ready receiver is asked for its version; any other status disables the button.
void receiverStatusReads(CUpdateDlg& dlg) {
  statusReads(dlg, [&dlg](std::uint16_t status) {
    if (status == kReceiverReady) {
      sendQuery81(dlg, kVersionQuery);
      versionReadLoop(dlg);
    } else {
      dlg.ui().enableControl(ControlId::UpdateButton, false);
    }
  });
}

/// A receiver that still reports ready after the probe gets the update button.
void finishingCheck(CUpdateDlg& dlg) {
  if (dlg.state.fam3109 == 0 || dlg.state.targetKind == 0) {
    return;
  }
  sendQuery81(dlg, kStatusQuery);
  statusReads(dlg, [&dlg](std::uint16_t status) {
    if (status == kReceiverReady) {
      dlg.ui().enableControl(ControlId::UpdateButton, true);
    }
  });
}

/// A 2007 device restarts in its boot loader when asked for its indexed strings; look for it
/// under its new identity and identify it there.
void bootLoaderHandOver(CUpdateDlg& dlg) {
  if (dlg.m_hid.QueryIndexedStrings() == 0) {
    dlg.ui().messageBox("Firmware update fail!", "Error", MessageBoxButtons::Ok);
    return;
  }
  for (int search = 0; search < kHandOverSearches; ++search) {
    dlg.clock().sleepFor(kHandOverInterval);
    if (dlg.m_hid.FindDevice() == 0) {
      continue;
    }
    if (dlg.m_hid.OpenDevice() == 0) {
      return;
    }
    sendRomIdentify(dlg);
    identifyReadLoop(dlg);
    return;
  }
}

}  // namespace

void ProbeDevice(CUpdateDlg& dlg) {
  UpdateState& state = dlg.state;
  if (state.transferPending == 1) {
    return;
  }
  if (state.fam320A == 0 && state.targetKind == 0 && state.bootFlag == 0) {
    state.deviceVersion = kVersionUnknown;
  }
  if (dlg.m_hid.OpenDevice() == 0) {
    return;
  }

  if (state.fam3208 != 0) {
    identifyDevice(dlg);
  } else if (state.fam3109 != 0) {
    state.targetKind = 1;
    sendQuery81(dlg, kStatusQuery);
    receiverStatusReads(dlg);
  } else if (state.fam3209 != 0) {
    sendRomIdentify(dlg);
    identifyReadLoop(dlg);
  } else if (state.fam2007 != 0) {
    bootLoaderHandOver(dlg);
  } else {
    SendFirmwarePacket(dlg, 0, kTransportHid, kCmdVersion, nullptr, 0);
    frameReadLoop(dlg);
  }
  finishingCheck(dlg);
}

}  // namespace vantix

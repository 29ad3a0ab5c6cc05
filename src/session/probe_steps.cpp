// SPDX-License-Identifier: MIT
#include "session/probe_steps.h"

#include "common/bytes.h"
#include "common/format.h"
#include "session/framing.h"
#include "session/update_session.h"

namespace vantix {
namespace {

// Sends the probes' queries and collects the answers within a bounded number of reads. A query is
// a 64-byte report with its word at the start and zeros after it. Both reply parsers run through
// replyReadLoop and differ only in the fields they store in the session's state. The exchange lock
// is held for one send or one read at a time, not for a whole probe.
std::array<std::uint8_t, 64> queryOf(std::uint32_t word) {
  std::array<std::uint8_t, 64> query{};
  writeLe32(query, 0, word);
  return query;
}

/// Stores a 16-bit version answer: 0xFFFF, the word of erased memory, counts as version 0.
void takeVersion(UpdateSession& session, std::uint16_t version) {
  session.state.deviceVersion = version == 0xFFFF ? 0 : version;
  session.state.firmwareErased = version == 0xFFFF ? 1 : 0;
}

}  // namespace

void sendQuery81(UpdateSession& session, std::uint32_t word) {
  session.frontEnd().busy(true);
  auto lock = session.link.exchangeLock();
  session.link.writeReport81(queryOf(word));
}

void sendIdentifyQuery(UpdateSession& session) {
  session.frontEnd().busy(true);
  auto lock = session.link.exchangeLock();
  session.link.writeReport(queryOf(kIdentifyQuery));
}

bool probedDeviceGone(UpdateSession& session) {
  return session.link.openedDeviceGone();
}

std::optional<ProbeReply> readOrPoll(UpdateSession& session) {
  {
    auto lock = session.link.exchangeLock();
    const std::uint32_t result = session.link.readReport(session.state.inReport);
    if (result == kReadOk) {
      return session.state.inReport;
    }
    debugLine(session.debug(), "recv() failed with error code 0x%x\n", result);
  }
  sendControlFrame(session, kTransportHid, kFramePoll, 0);
  return std::nullopt;
}

void reportDeviceGone(UpdateSession& session) {
  debugLine(session.debug(), "device left during the probe\n");
}

void reportSilence(UpdateSession& session) {
  debugLine(session.debug(), "device did not answer after %d reads\n", kProbeReadBound);
}

bool holdsPacketFrame(const ProbeReply& reply) {
  const std::uint8_t type = reply[2];
  return reply[1] == 0x00 &&
         (type == kFrameCommand || type == kFrameIdentity || type == kFrameIgnored);
}

void replyReadLoop(UpdateSession& session, const std::function<void(const ProbeReply&)>& take,
                   const std::function<bool(const ProbeReply&)>& passOver) {
  for (int read = 0; read < kProbeReadBound; ++read) {
    if (const auto reply = readOrPoll(session)) {
      if (passOver && passOver(*reply)) {
        debugLine(session.debug(), "a frame nobody asked for passed over\n");
        continue;
      }
      take(*reply);
      return;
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

void versionReadLoop(UpdateSession& session) {
  replyReadLoop(session, [&session](const ProbeReply& reply) {
    takeVersion(session, readLe16(reply, 1));
    session.state.gamepadType = reply[3];
  });
}

void identifyReadLoop(UpdateSession& session, IdentifyReplies replies) {
  replyReadLoop(
      session,
      [&session](const ProbeReply& reply) {
        takeVersion(session, readBe16(reply, 6));
        session.state.deviceVariant = readBe16(reply, 4);
      },
      replies == IdentifyReplies::AmongPacketFrames ? holdsPacketFrame : nullptr);
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
// The steps the families' probes are made of: a query sent with the wait cursor shown, and
// bounded read loops that keep the answers in the shared state. Every failed read gets a debug
// line and a poll frame, whichever family asks. A probe asks and listens, nothing more, and it
// stops listening as soon as its device's own handle says the device has left: every further
// read would only wait out its time-out on the dialog thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace vantix {

class UpdateSession;

using ProbeReply = std::array<std::uint8_t, 64>;

/// The identify query of the ROM-command protocol, which the 2007 boot loader answers too.
inline constexpr std::uint32_t kIdentifyQuery = 0x1E5AE1A5;

/// The read loops give up after this many reads that did not end them.
inline constexpr int kProbeReadBound = 50;

/// Sends `word` behind report id 0x81, with the wait cursor shown first.
void sendQuery81(UpdateSession& session, std::uint32_t word);
/// Sends the identify query as a report of id 0, with the wait cursor shown first.
void sendIdentifyQuery(UpdateSession& session);

/// Whether the device the probe talks to has left, as its own handle says (a read found it
/// gone, or the handle no longer reaches it). The probe's reads end there.
bool probedDeviceGone(UpdateSession& session);

/// Reads one report into inReport and hands back a copy of its payload; nothing on a failed
/// read, which gets the debug line and a poll frame.
std::optional<ProbeReply> readOrPoll(UpdateSession& session);

/// The debug line of a read loop that ended without an answer.
void reportSilence(UpdateSession& session);
/// The debug line of a read loop that ended because the device left.
void reportDeviceGone(UpdateSession& session);

/// Whether a report holds a packet-protocol frame (a command, an identity, or the frame sent
/// with nothing to say) rather than the reply to a query.
bool holdsPacketFrame(const ProbeReply& reply);

/// Reads until a reply comes (and `take` stores what it says), until a failed read finds
/// the version already known, or until the device has left. A report `passOver` holds true
/// for is no reply: it is read past, and counts as one of the reads.
void replyReadLoop(UpdateSession& session, const std::function<void(const ProbeReply&)>& take,
                   const std::function<bool(const ProbeReply&)>& passOver = nullptr);

/// The reply to a version query: bytes 1-2 the version, byte 3 the device type.
void versionReadLoop(UpdateSession& session);

/// Which reports may come to the identify query besides its reply.
enum class IdentifyReplies {
  Only,
  /// The device speaks the packet protocol too (the 2007 boot loader): it may send a frame of
  /// its own (its identity, unasked) ahead of the reply. Such a frame is no reply: taken for
  /// one, it would tell a made-up version, and an older image would pass as newer.
  AmongPacketFrames,
};

/// The reply to the identify query: variant big-endian at 4-5, version big-endian at 6-7.
void identifyReadLoop(UpdateSession& session, IdentifyReplies replies = IdentifyReplies::Only);

}  // namespace vantix

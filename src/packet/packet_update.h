// SPDX-License-Identifier: MIT
// The packet-protocol update of a default-family device: the device asks for the image block
// by block and the host answers each request, until the request after the last block is
// answered with the finish command.
#pragma once

#include <cstdint>

#include "ports/outcome.h"

namespace vantix {

class UpdateSession;

/// Image data bytes sent per block request over HID.
inline constexpr std::uint32_t kPacketBlockSize = 32;
/// The largest payload a start request can announce: the transfer counts the bytes sent in 32
/// bits, a block at a time, and ends once the count reaches the announced length; a longer
/// payload would make the count wrap before the last block and the device be sent empty
/// blocks for ever.
inline constexpr std::uint32_t kPacketLargestPayload = 0xFFFFFFFFu - (kPacketBlockSize - 1);

/// The worker: start frame, then frames from the device until idleFlag is set (the transfer's
/// end or failure) or the session's stop request; at its end the update button is refreshed. A
/// start frame that cannot be written ends it at once, with idleFlag back at 1 and the button
/// refreshed.
int runPacketUpdate(UpdateSession& session);

/// Acts on one received frame (the input data from byte 1 on): answers the device's requests
/// of the running update. Called by the worker only, with the HID transport; a probe takes
/// the frames it meets with takeProbeFrame. `length` is the frame length byte (not used).
void handleDeviceFrame(UpdateSession& session, std::uint8_t transport, const std::uint8_t* frame,
                       int length);

/// What a frame met by the probe tells, and nothing more: a version answer gives the device's
/// version; an identity frame says the device waits for an update (its firmware type is
/// noted). The probe answers no frame: the image selection, the start request and the blocks
/// belong to an update the user started.
void takeProbeFrame(UpdateSession& session, const std::uint8_t* frame);

/// The identity an identity body ends with.
struct PacketIdentity {
  std::uint16_t identityCode = 0;
  std::uint8_t identitySubCode = 0;
  std::uint8_t firmwareType = 0;
};
PacketIdentity decodeIdentity(const std::uint8_t* body);

/// Stores firmware type, identity sub-code and identity code from an identity body.
void readDeviceIdentity(UpdateSession& session, const std::uint8_t* body);

/// The device's version answer (a command body of command 4): stored as the device version;
/// a device without a stored version (0xFFFFFFFF) gets the instructions shown.
void takeVersionAnswer(UpdateSession& session, const std::uint8_t* body);

/// Acts on a received command body (byte 0 the command; data from byte 3).
void handleCommandFrame(UpdateSession& session, std::uint8_t transport, const std::uint8_t* body);

/// Closes the transfer file and sets idleFlag.
void abortTransfer(UpdateSession& session);

/// abortTransfer, then the failure message for `reason` (and the button back when the device
/// is there).
void failTransfer(UpdateSession& session, FailureReason reason);

}  // namespace vantix

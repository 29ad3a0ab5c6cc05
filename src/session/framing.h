// SPDX-License-Identifier: MIT
// Frames of the packet protocol and how they ride in HID reports.
//
// Frame (both directions, little-endian): 0x00, frame type, 16-bit body length n, n body bytes.
// Over HID the report's first data byte (after the report id) holds the number of frame bytes
// that follow in that report; one report carries at most 63 frame bytes, and each input report
// is one frame.
#pragma once

#include <cstdint>

namespace vantix {

class UpdateSession;

/// The transport code of the HID link; with any other code nothing is sent.
inline constexpr std::uint8_t kTransportHid = 0x97;

/// Frame types.
inline constexpr std::uint8_t kFrameCommand = 0x16;   ///< both ways: a command body
inline constexpr std::uint8_t kFrameIdentity = 0x19;  ///< device: its identity
inline constexpr std::uint8_t kFrameStart = 0x1A;     ///< host: starts an update
inline constexpr std::uint8_t kFramePoll = 0x1D;      ///< host: sent after a read brought nothing
inline constexpr std::uint8_t kFrameIgnored = 0x04;   ///< device: ignored

/// Commands of command frames.
inline constexpr std::uint8_t kCmdFirmwareData = 0x00;
inline constexpr std::uint8_t kCmdStartRequest = 0x01;
inline constexpr std::uint8_t kCmdFinish = 0x02;
inline constexpr std::uint8_t kCmdVersion = 0x04;
inline constexpr std::uint8_t kCmdBlockRequest = 0x14;
inline constexpr std::uint8_t kCmdUpdateFailed = 0x15;
inline constexpr std::uint8_t kCmdUpdateFailedAlt = 0x18;

/// Sends a command frame: with data (length > 0) the body is command, 16-bit length, data;
/// without, the command alone. Command 0 (image data) goes out in pieces of at most 39 bytes,
/// one report each, and gives -1; any other command goes in one report and gives nonzero when
/// written, 0 when not. Another transport sends nothing and gives -1.
int sendFirmwarePacket(UpdateSession& session, std::uint8_t transport, std::uint8_t command,
                       const std::uint8_t* data, int length);

/// Sends the 5-byte control frame 00, type, 01, 00, value in one report: nonzero when written,
/// 0 when not, -1 (nothing sent) for another transport.
int sendControlFrame(UpdateSession& session, std::uint8_t transport, std::uint8_t type,
                     std::uint8_t value);

}  // namespace vantix

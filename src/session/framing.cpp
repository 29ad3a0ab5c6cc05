// SPDX-License-Identifier: MIT
#include "session/framing.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/bytes.h"
#include "common/format.h"
#include "session/update_session.h"

namespace vantix {
namespace {

constexpr std::size_t kFrameBufferSize = 1024;
constexpr std::size_t kMaxDataLength = kFrameBufferSize - 7;
/// Frame bytes one report carries behind its length byte.
constexpr std::size_t kMaxFrameInReport = 63;
/// Image data frames travel in pieces of at most this many bytes, one report each.
constexpr std::size_t kDataPieceSize = 39;

/// Puts `piece` behind its length byte in outReport and writes it as one report.
int writeFrameReport(UpdateSession& session, std::span<const std::uint8_t> piece) {
  auto& out = session.state.outReport;
  out[0] = static_cast<std::uint8_t>(piece.size());
  std::copy(piece.begin(), piece.end(), out.begin() + 1);
  return session.link.writeReport(std::span<const std::uint8_t>(out.data(), piece.size() + 1));
}

}  // namespace

int sendFirmwarePacket(UpdateSession& session, std::uint8_t transport, std::uint8_t command,
                       const std::uint8_t* data, int length) {
  std::array<std::uint8_t, kFrameBufferSize> frame{};
  frame[0] = 0x00;
  frame[1] = kFrameCommand;
  std::size_t frameLength = 5;
  if (length > 0 && data != nullptr) {
    // The frame buffer bounds the data; no caller comes near it.
    const std::size_t dataLength = std::min(static_cast<std::size_t>(length), kMaxDataLength);
    writeLe16(frame, 2, static_cast<std::uint16_t>(dataLength + 3));
    frame[4] = command;
    writeLe16(frame, 5, static_cast<std::uint16_t>(dataLength));
    std::copy_n(data, dataLength, frame.begin() + 7);
    frameLength = dataLength + 7;
  } else {
    writeLe16(frame, 2, 1);
    frame[4] = command;
  }
  if (transport != kTransportHid) {
    return -1;
  }

  auto lock = session.link.exchangeLock();
  if (command != kCmdFirmwareData) {
    debugLine(session.debug(), "SendFirmwarePacket cmd %d\n", command);
    if (frameLength > kMaxFrameInReport) {
      return 0;  // would not fit one report; commands other than data never come near it
    }
    return writeFrameReport(session, std::span<const std::uint8_t>(frame.data(), frameLength));
  }
  for (std::size_t offset = 0; offset < frameLength; offset += kDataPieceSize) {
    const std::size_t piece = std::min(kDataPieceSize, frameLength - offset);
    if (writeFrameReport(session, std::span<const std::uint8_t>(frame.data() + offset, piece)) ==
        0) {
      debugLine(session.debug(), "WriteHid error\n");
      break;
    }
    debugLine(session.debug(), "WriteHid %d btye sucessful\n", static_cast<int>(piece));
  }
  return -1;
}

int sendControlFrame(UpdateSession& session, std::uint8_t transport, std::uint8_t type,
                     std::uint8_t value) {
  if (transport != kTransportHid) {
    return -1;
  }
  const std::array<std::uint8_t, 5> frame{0x00, type, 0x01, 0x00, value};
  auto lock = session.link.exchangeLock();
  return writeFrameReport(session, frame);
}

}  // namespace vantix

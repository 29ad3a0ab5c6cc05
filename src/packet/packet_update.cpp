// SPDX-License-Identifier: MIT
#include "packet/packet_update.h"

#include "session/image_header.h"

#include <array>
#include <cerrno>
#include <chrono>

#include "common/bytes.h"
#include "common/format.h"
#include "device/discovery.h"
#include "packet/packet_context.h"
#include "packet/select_and_start.h"
#include "session/framing.h"
#include "session/update_session.h"

namespace vantix {
namespace {

constexpr std::size_t kBlockSize = kPacketBlockSize;
/// The image header ahead of the data in every packet image file.

/// A device that is still attached may stay silent for a while: a boot loader erases (or
/// verifies) its memory before it asks for the first block (or the final request). It is
/// polled every read time-out meanwhile. After kSilenceHintAfter the user is told what to do;
/// after kSilenceLimit without a frame the device is taken for broken and the transfer fails.
constexpr std::chrono::seconds kSilenceHintAfter{8};
constexpr std::chrono::seconds kSilenceLimit{60};

constexpr std::uint8_t kFirmwareTypeApplication = 1;
constexpr std::uint8_t kFirmwareTypeApplicationToo = 200;

/// Reads up to one block from transferFile into blockBuffer and sends it as image data
/// (nothing read sends the data command without data). Returns the count read.
std::size_t sendNextBlock(UpdateSession& session, std::uint8_t transport) {
  const std::size_t count =
      session.transferFile.read(std::span<std::uint8_t>(session.blockBuffer.data(), kBlockSize));
  sendFirmwarePacket(session, transport, kCmdFirmwareData, session.blockBuffer.data(),
                     static_cast<int>(count));
  return count;
}

/// Whether a report holds a frame a device sends in this protocol (a command, its identity, or
/// the frame it sends while it has nothing to say). Anything else (a controller's state report,
/// noise) does not show that the device still takes part in the transfer.
bool holdsUpdateFrame(const std::array<std::uint8_t, 64>& report) {
  const std::uint8_t type = report[2];
  return report[1] == 0x00 &&
         (type == kFrameCommand || type == kFrameIdentity || type == kFrameIgnored);
}

}  // namespace

int runPacketUpdate(UpdateSession& session) {
  // A block request counts as the end of a transfer only after this run's start request: the
  // stage left from start-up or an earlier run says nothing about this one.
  packetContext(session).startRequestSent = false;
  packetContext(session).confirmed.reset();  // a confirmation binds its own run only
  errno = 0;
  const int sent = sendControlFrame(session, kTransportHid, kFrameStart, 0);
  if (sent == 0) {
    debugLine(session.debug(), "send() failed with error code %d\n", errno);
    // Nothing runs any more: the user is told, the window sees it, and the button is shown
    // as the device allows it now.
    session.state.idleFlag = 1;
    session.showUpdateFailure(session.noAnswerReason(FailureReason::WriteFailed));
    session.refreshUpdateButton();
    return 0;
  }
  debugLine(session.debug(), "send() is OK!\n");
  debugLine(session.debug(), "Bytes Sent: %d\n", sent);

  auto lastHeard = session.clock().now();
  bool hinted = false;
  do {
    std::array<std::uint8_t, 64> report{};
    std::uint32_t result = 0;
    {
      auto lock = session.link.exchangeLock();
      result = session.link.readReport(session.state.inReport);
      if (result == kReadOk) {
        report = session.state.inReport;
      }
    }
    if (result == kReadOk) {
      debugLine(session.debug(), " %d Bytes received from sender\n", report[0]);
      handleDeviceFrame(session, kTransportHid, report.data() + 1, report[0]);
      // Counted from after the frame's handling, which may have waited for the user; reports
      // that are no frame of the transfer do not keep it alive.
      if (holdsUpdateFrame(report)) {
        lastHeard = session.clock().now();
      }
    } else if (result == kReadNoHandle) {
      // The link was closed for good (the dialog has ended): nobody waits for this run.
      debugLine(session.debug(), "recv() failed with error code 0x%x\n", result);
      session.endRun(UpdateOutcome::failed(FailureReason::Stopped));
      abortTransfer(session);
    } else {
      debugLine(session.debug(), "recv() failed with error code 0x%x\n", result);
      sendControlFrame(session, kTransportHid, kFramePoll, 0);
    }
    if (session.stopRequested()) {
      // Asked to stop (the close check, an interrupt): the run ends here, idle.
      session.state.idleFlag = 1;
      break;
    }
    if (session.state.idleFlag != 0) {
      break;
    }
    // The device left: its own handle says so (a search that finds no device does not: the
    // 2007 rule passes over a device that is still there). The transfer cannot go on, and the
    // device is probed afresh when it comes back.
    if (result == kReadDeviceGone || session.deviceLeftDuringUpdate() ||
        (result != kReadOk && session.link.openedDeviceGone())) {
      debugLine(session.debug(), "device left during the transfer\n");
      failTransfer(session, FailureReason::DeviceLeft);
      break;
    }
    const auto silent = session.clock().now() - lastHeard;
    if (silent >= kSilenceLimit) {
      debugLine(session.debug(), "device silent for %d s\n",
                static_cast<int>(kSilenceLimit.count()));
      failTransfer(session, FailureReason::DeviceSilent);
    } else if (!hinted && silent >= kSilenceHintAfter) {
      // The hint waits for the user's OK; that time is not the device's silence.
      const auto shownAt = session.clock().now();
      hinted = session.showHint(silentTransferHintText(session.ports.language));
      lastHeard += session.clock().now() - shownAt;
    }
  } while (session.state.idleFlag == 0);

  packetContext(session).startRequestSent = false;
  session.refreshUpdateButton();
  debugLine(session.debug(), "Exit Usb_UpdateThread\n");
  return 0;
}

void handleDeviceFrame(UpdateSession& session, std::uint8_t transport, const std::uint8_t* frame,
                       int /*length*/) {
  if (frame[0] != 0x00) {
    return;
  }
  const std::uint8_t* body = frame + 4;
  switch (frame[1]) {
    case kFrameCommand:
      handleCommandFrame(session, transport, body);
      break;
    case kFrameIdentity: {
      readDeviceIdentity(session, body);
      const std::uint8_t type = packetContext(session).firmwareType;
      if (type == kFirmwareTypeApplication || type == kFirmwareTypeApplicationToo) {
        // The same identity again from the unit whose image was confirmed in this run is
        // answered with that image; any other is asked about.
        if (answerRepeatedIdentity(session, transport)) {
          break;
        }
        if (selectImageAndStart(session, transport) == 0) {
          session.state.idleFlag = 1;
        }
        break;
      }
      abortTransfer(session);
      const std::string text = session.text(kTextBootModeFailure) + "\n";
      session.debug().write(text);
      session.tellOutcome(UpdateOutcome::failed(FailureReason::DeviceError),
                          {text, session.text(kTextTitle), NoticeKind::Error});
      break;
    }
    default:
      break;  // 0x04 and anything else
  }
}

void takeProbeFrame(UpdateSession& session, const std::uint8_t* frame) {
  if (frame[0] != 0x00) {
    return;
  }
  const std::uint8_t* body = frame + 4;
  if (frame[1] == kFrameCommand && body[0] == kCmdVersion) {
    takeVersionAnswer(session, body);
  } else if (frame[1] == kFrameIdentity) {
    debugLine(session.debug(), "firmware type %d\n", decodeIdentity(body).firmwareType);
  }
  // Block requests, failure reports and anything else belong to a transfer, and no transfer
  // runs while the device is probed.
}

PacketIdentity decodeIdentity(const std::uint8_t* body) {
  const std::uint32_t word = readLe32(std::span<const std::uint8_t>(body + 36, 4), 0);
  return {static_cast<std::uint16_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word)};
}

void readDeviceIdentity(UpdateSession& session, const std::uint8_t* body) {
  const PacketIdentity identity = decodeIdentity(body);
  packetContext(session).firmwareType = identity.firmwareType;
  packetContext(session).identitySubCode = identity.identitySubCode;
  packetContext(session).identityCode = identity.identityCode;
  debugLine(session.debug(), "firmware type %d\n", identity.firmwareType);
}

void takeVersionAnswer(UpdateSession& session, const std::uint8_t* body) {
  const std::uint32_t version = readLe32(std::span<const std::uint8_t>(body + 3, 4), 0);
  session.state.deviceVersion = version;
  session.state.firmwareErased = version == kVersionNone ? 1 : 0;
  debugLine(session.debug(), "cur_devVersion 0x%x\n", version);
  if (version == kVersionNone) {
    session.frontEnd().notice({formatText("%s", session.text(kTextInstructions).c_str()),
                               session.text(kTextTitle), NoticeKind::Information});
  }
}

void handleCommandFrame(UpdateSession& session, std::uint8_t transport, const std::uint8_t* body) {
  switch (body[0]) {
    case kCmdVersion:
      takeVersionAnswer(session, body);
      break;
    case kCmdBlockRequest:
      // Blocks are sent only for the start request of this run: a request before it (a device
      // still asking from an earlier run) neither sends data nor ends a transfer.
      if (!packetContext(session).startRequestSent) {
        debugLine(session.debug(), "block request before the start request ignored\n");
        break;
      }
      switch (session.state.transferStage) {
        case 1: {
          if (!session.transferFile.open(session.files(), session.imagePath)) {
            break;  // the device asks again
          }
          session.state.transferStage = 2;
          session.transferFile.seek(kImageHeaderSize);
          const std::size_t count = sendNextBlock(session, transport);
          debugLine(session.debug(), "update file is 0x%x\n", session.imageDataLength);
          session.imageOffset += static_cast<std::uint32_t>(count);
          break;
        }
        case 2: {
          const std::size_t count = sendNextBlock(session, transport);
          session.imageOffset += static_cast<std::uint32_t>(count);
          debugLine(session.debug(), "\nSET_FIRMWARE_DATA read_pos %d offset 0x%x\n\n",
                    static_cast<int>(count), session.imageOffset);
          // A run only gets here with a length the selection accepted; a stray request after
          // a refused image (length 0) shows the bar full instead of dividing by zero.
          const std::uint64_t percent =
              session.imageDataLength != 0
                  ? std::uint64_t{session.imageOffset} * 100 / session.imageDataLength
                  : 100;
          session.frontEnd().progress(static_cast<int>(percent));
          if (session.imageOffset >= session.imageDataLength) {
            session.transferFile.close();
            debugLine(session.debug(), "update successful\n");
            session.state.transferStage = 3;
            session.setReadiness(Readiness::Ready);
          }
          break;
        }
        case 3:
          sendFirmwarePacket(session, transport, kCmdFinish, nullptr, 0);
          session.state.idleFlag = 1;
          session.showSuccessMessage();
          session.frontEnd().progress(0);
          break;
        default:
          break;
      }
      break;
    case kCmdUpdateFailed:
    case kCmdUpdateFailedAlt:
      failTransfer(session, FailureReason::DeviceError);
      break;
    default:
      break;
  }
}

void abortTransfer(UpdateSession& session) {
  session.transferFile.close();
  session.state.idleFlag = 1;
}

void failTransfer(UpdateSession& session, FailureReason reason) {
  abortTransfer(session);
  session.showUpdateFailure(reason);
  if (session.link.found()) {
    session.setReadiness(Readiness::Ready);
  }
}

}  // namespace vantix

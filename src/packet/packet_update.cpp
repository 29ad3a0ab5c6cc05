// SPDX-License-Identifier: MIT
#include "packet/packet_update.h"

#include <array>
#include <cerrno>
#include <chrono>

#include "app/update_dlg.h"
#include "common/bytes.h"
#include "common/format.h"
#include "device/discovery.h"
#include "packet/framing.h"
#include "packet/select_and_start.h"

namespace vantix {
namespace {

/// Image data bytes sent per block request over HID.
constexpr std::size_t kBlockSize = 32;
/// The image header ahead of the data in every packet image file.
constexpr std::uint64_t kImageHeaderSize = 28;

/// A transfer whose device sends nothing for this long has failed: the device that asks for
/// every block has stopped asking. (Its polls go out every read time-out meanwhile.)
constexpr std::chrono::seconds kSilenceLimit{5};

constexpr std::uint8_t kFirmwareTypeApplication = 1;
constexpr std::uint8_t kFirmwareTypeApplicationToo = 200;

/// Reads up to one block from transferFile into blockBuffer and sends it as image data
/// (nothing read sends the data command without data). Returns the count read.
std::size_t sendNextBlock(CUpdateDlg& dlg, int socket, std::uint8_t transport) {
  const std::size_t count =
      dlg.transferFile.Read(std::span<std::uint8_t>(dlg.blockBuffer.data(), kBlockSize));
  SendFirmwarePacket(dlg, socket, transport, kCmdFirmwareData, dlg.blockBuffer.data(),
                     static_cast<int>(count));
  return count;
}

void showOkBox(CUpdateDlg& dlg, const std::string& text) {
  dlg.ui().messageBox(text, dlg.text(kTextTitle), MessageBoxButtons::Ok);
}

}  // namespace

int Usb_UpdateThread(CUpdateDlg& dlg) {
  // A block request counts as the end of a transfer only after this run's start request: the
  // stage left from start-up or an earlier run says nothing about this one.
  dlg.startRequestSent = false;
  errno = 0;
  const int sent = SendControlFrame(dlg, 0, kTransportHid, kFrameStart, 0);
  if (sent == 0) {
    debugLine(dlg.debug(), "send() failed with error code %d\n", errno);
    // Nothing runs any more: let the window see that, and show the button as the device
    // allows it now.
    dlg.state.idleFlag = 1;
    refreshUpdateButton(dlg.m_hid, dlg.state, dlg.ui());
    return 0;
  }
  debugLine(dlg.debug(), "send() is OK!\n");
  debugLine(dlg.debug(), "Bytes Sent: %d\n", sent);

  auto lastHeard = dlg.clock().now();
  do {
    std::array<std::uint8_t, 64> report{};
    std::uint32_t result = 0;
    {
      auto lock = dlg.m_hid.exchangeLock();
      result = dlg.m_hid.ReadReport(dlg.state.inReport);
      if (result == kReadOk) {
        report = dlg.state.inReport;
      }
    }
    if (result == kReadOk) {
      debugLine(dlg.debug(), " %d Bytes received from sender\n", report[0]);
      HandleDeviceFrame(dlg, 0, kTransportHid, report.data() + 1, report[0]);
      // Counted from after the frame's handling, which may have waited for the user.
      lastHeard = dlg.clock().now();
    } else if (result == kReadNoHandle) {
      // The link was closed for good (the dialog has ended): nobody waits for this run.
      debugLine(dlg.debug(), "recv() failed with error code 0x%x\n", result);
      AbortTransfer(dlg);
    } else {
      debugLine(dlg.debug(), "recv() failed with error code 0x%x\n", result);
      SendControlFrame(dlg, 0, kTransportHid, kFramePoll, 0);
    }
    if (dlg.state.idleFlag != 0) {
      break;
    }
    // The device left (its handle says so, or the dialog saw it go), or has long stopped
    // asking: the transfer cannot go on, and the device is probed afresh when it comes back.
    if (dlg.deviceLeftDuringUpdate() || (result != kReadOk && dlg.m_hid.openedDeviceGone())) {
      debugLine(dlg.debug(), "device left during the transfer\n");
      FailTransfer(dlg);
    } else if (dlg.clock().now() - lastHeard >= kSilenceLimit) {
      debugLine(dlg.debug(), "device silent for %d s\n", static_cast<int>(kSilenceLimit.count()));
      FailTransfer(dlg);
    }
  } while (dlg.state.idleFlag == 0);

  dlg.startRequestSent = false;
  refreshUpdateButton(dlg.m_hid, dlg.state, dlg.ui());
  debugLine(dlg.debug(), "Exit Usb_UpdateThread\n");
  return 0;
}

void HandleDeviceFrame(CUpdateDlg& dlg, int socket, std::uint8_t transport,
                       const std::uint8_t* frame, int /*length*/) {
  if (frame[0] != 0x00) {
    return;
  }
  const std::uint8_t* body = frame + 4;
  switch (frame[1]) {
    case kFrameCommand:
      HandleCommandFrame(dlg, socket, transport, body);
      break;
    case kFrameIdentity: {
      ReadDeviceIdentity(dlg, body);
      const std::uint8_t type = dlg.state.firmwareType;
      if (type == kFirmwareTypeApplication || type == kFirmwareTypeApplicationToo) {
        if (SelectImageAndStart(dlg, socket, transport) == 0) {
          dlg.state.idleFlag = 1;
        }
        break;
      }
      AbortTransfer(dlg);
      const std::string text = dlg.text(kTextBootModeFailure) + "\n";
      dlg.debug().write(text);
      showOkBox(dlg, text);
      break;
    }
    default:
      break;  // 0x04 and anything else
  }
}

void ReadDeviceIdentity(CUpdateDlg& dlg, const std::uint8_t* body) {
  const std::uint32_t word = readLe32(std::span<const std::uint8_t>(body + 36, 4), 0);
  dlg.state.firmwareType = static_cast<std::uint8_t>(word);
  dlg.identitySubCode = static_cast<std::uint8_t>(word >> 8);
  dlg.identityCode = static_cast<std::uint16_t>(word >> 16);
  debugLine(dlg.debug(), "firmware type %d\n", dlg.state.firmwareType);
}

void HandleCommandFrame(CUpdateDlg& dlg, int socket, std::uint8_t transport,
                        const std::uint8_t* body) {
  switch (body[0]) {
    case kCmdVersion: {
      const std::uint32_t version = readLe32(std::span<const std::uint8_t>(body + 3, 4), 0);
      dlg.state.deviceVersion = version;
      debugLine(dlg.debug(), "cur_devVersion 0x%x\n", version);
      if (version == kVersionNone) {
        showOkBox(dlg, formatText("%s", dlg.text(kTextInstructions).c_str()));
      }
      break;
    }
    case kCmdBlockRequest:
      // Blocks are sent only for the start request of this run: a request before it (a device
      // still asking from an earlier run, or one met by the probe) neither sends data nor ends
      // a transfer.
      if (!dlg.startRequestSent) {
        debugLine(dlg.debug(), "block request before the start request ignored\n");
        break;
      }
      switch (dlg.state.transferStage) {
        case 1: {
          if (!dlg.transferFile.Open(dlg.files(), dlg.imagePath)) {
            break;  // the device asks again
          }
          dlg.state.transferStage = 2;
          dlg.transferFile.Seek(kImageHeaderSize);
          const std::size_t count = sendNextBlock(dlg, socket, transport);
          debugLine(dlg.debug(), "update file is 0x%x\n", dlg.imageDataLength);
          dlg.imageOffset += static_cast<std::uint32_t>(count);
          break;
        }
        case 2: {
          const std::size_t count = sendNextBlock(dlg, socket, transport);
          dlg.imageOffset += static_cast<std::uint32_t>(count);
          debugLine(dlg.debug(), "\nSET_FIRMWARE_DATA read_pos %d offset 0x%x\n\n",
                    static_cast<int>(count), dlg.imageOffset);
          // A run only gets here with a length the selection accepted; a stray request after
          // a refused image (length 0) shows the bar full instead of dividing by zero.
          const std::uint64_t percent =
              dlg.imageDataLength != 0 ? std::uint64_t{dlg.imageOffset} * 100 / dlg.imageDataLength
                                       : 100;
          dlg.ui().setProgressPos(static_cast<int>(percent));
          if (dlg.imageOffset >= dlg.imageDataLength) {
            dlg.transferFile.Close();
            debugLine(dlg.debug(), "update successful\n");
            dlg.state.transferStage = 3;
            dlg.ui().enableControl(ControlId::UpdateButton, true);
          }
          break;
        }
        case 3:
          SendFirmwarePacket(dlg, socket, transport, kCmdFinish, nullptr, 0);
          dlg.state.idleFlag = 1;
          showOkBox(dlg, formatText("\n %s \n", dlg.text(kTextUpgraded).c_str()));
          dlg.ui().showControl(ControlId::DoneLabel, true);
          dlg.ui().setProgressPos(0);
          break;
        default:
          break;
      }
      break;
    case kCmdFailed:
    case kCmdFailedToo:
      FailTransfer(dlg);
      break;
    default:
      break;
  }
}

void AbortTransfer(CUpdateDlg& dlg) {
  dlg.transferFile.Close();
  dlg.state.idleFlag = 1;
}

void FailTransfer(CUpdateDlg& dlg) {
  AbortTransfer(dlg);
  showOkBox(dlg, dlg.text(kTextUpdateFailure) + "\n");
  if (dlg.m_hid.found()) {
    dlg.ui().enableControl(ControlId::UpdateButton, true);
  }
}

}  // namespace vantix

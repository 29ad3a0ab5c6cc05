// SPDX-License-Identifier: MIT
#include "rom/receiver_start.h"

#include <array>

#include "app/update_dlg.h"
#include "device/discovery.h"
#include "jl/image_header.h"
#include "rom/selection.h"

namespace vantix {
namespace {

/// Nothing more runs: the close check need not ask, and the button is set for the device.
int endIdle(CUpdateDlg& dlg) {
  dlg.state.idleFlag = 1;
  refreshUpdateButton(dlg.m_hid, dlg.state, dlg.ui());
  return 0;
}

/// The update cannot go on: the image is closed (it must never reach a device later) and the
/// user is told.
int refuse(CUpdateDlg& dlg) {
  dlg.state.imageFile.Close();
  dlg.state.imageOpen = 0;
  dlg.ui().messageBox(dlg.text(kTextUpdateFailure) + "\n", dlg.text(kTextTitle),
                      MessageBoxButtons::Ok);
  return endIdle(dlg);
}

}  // namespace

int Pid3109UpdateThread(CUpdateDlg& dlg) {
  // The selection sets imageVersion, imageParam, imageDataLength and imageOffset from the
  // header as soon as it is read, so they hold the new image's values even after a Cancel.
  const SelectionResult selected = SelectAndConfirmImage(dlg, receiverSelection(dlg));
  if (selected != SelectionResult::Confirmed) {
    if (selected == SelectionResult::OpenFailed) {
      dlg.state.imageFile.Close();
      dlg.state.imageOpen = 0;
    }
    return endIdle(dlg);
  }
  // The receiver is switched into its other mode only for an image the jl update can send
  // whole: a payload that is not empty and a file that holds all of it. A bad file is closed
  // here, so it never reaches the device that comes back.
  const jl_firmware_header header = parseJlHeader(dlg.jlHeader);
  if (header.fileContent == 0 || !holdsWholePayload(header, dlg.state.imageFile.Length())) {
    return refuse(dlg);
  }
  // The start request: 05 00 51 and zeros; behind report id 0x81 the device receives the first
  // 63 of these 64 bytes. The image stays open for the jl update that follows when the receiver
  // comes back as a jl device.
  std::array<std::uint8_t, 64> startRequest{};
  startRequest[0] = 0x05;
  startRequest[1] = 0x00;
  startRequest[2] = 0x51;
  bool sent = false;
  {
    auto lock = dlg.m_hid.exchangeLock();
    sent = dlg.m_hid.WriteReport81(startRequest) != 0;
  }
  // A receiver that did not take the request stays as it is: nothing will come back to take
  // the image.
  return sent ? 1 : refuse(dlg);
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "rom/receiver_start.h"

#include <array>

#include "app/update_dlg.h"
#include "rom/selection.h"

namespace vantix {

int Pid3109UpdateThread(CUpdateDlg& dlg) {
  // The selection sets imageVersion, imageParam, imageDataLength and imageOffset from the
  // header as soon as it is read, so they hold the new image's values even after a Cancel.
  if (SelectAndConfirmImage(dlg, receiverSelection(dlg)) != SelectionResult::Confirmed) {
    return 0;
  }
  // The start request: 05 00 51 and zeros; behind report id 0x81 the device receives the first
  // 63 of these 64 bytes. The image stays open for the jl update that follows when the receiver
  // comes back as a jl device.
  std::array<std::uint8_t, 64> startRequest{};
  startRequest[0] = 0x05;
  startRequest[1] = 0x00;
  startRequest[2] = 0x51;
  auto lock = dlg.m_hid.exchangeLock();
  return dlg.m_hid.WriteReport81(startRequest) != 0 ? 1 : 0;
}

}  // namespace vantix

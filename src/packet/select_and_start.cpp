// SPDX-License-Identifier: MIT
#include "packet/select_and_start.h"

#include "app/update_dlg.h"
#include "common/bytes.h"
#include "common/format.h"
#include "packet/framing.h"
#include "packet/packet_update.h"
#include "rom/selection.h"

namespace vantix {
namespace {

constexpr std::uint16_t kFlooredIdentityCode = 0x0105;
constexpr std::uint64_t kImageHeaderSize = 28;

/// The lowest image version the device's identity accepts; 0 for no floor.
std::uint16_t versionFloor(std::uint16_t identityCode, std::uint8_t identitySubCode) {
  if (identityCode != kFlooredIdentityCode) {
    return 0;
  }
  if (identitySubCode == 0 || identitySubCode == 1) {
    return 137;
  }
  if (identitySubCode == 2) {
    return 502;
  }
  return 0;
}

}  // namespace

int SelectImageAndStart(CUpdateDlg& dlg, int socket, std::uint8_t transport) {
  ImageFile file;
  const SelectionParams params = packetSelection(dlg, file);
  if (chooseAndOpenImage(dlg, params) != SelectionResult::Confirmed) {
    return 0;
  }
  readImageHeader(params);
  const std::uint64_t fileLength = file.Length();
  file.Close();
  params.afterHeaderRead();

  const bool jlFamily = dlg.state.fam3208 != 0;
  const std::uint16_t imageVersion = readLe16(dlg.packetHeader, 0);
  if (!jlFamily && imageVersion < versionFloor(dlg.identityCode, dlg.identitySubCode)) {
    return 0;
  }
  // An image without data, or with less data than its header announces, could never finish:
  // the device would be sent empty blocks for ever. Refuse it before anything goes out.
  if (!jlFamily && (dlg.imageDataLength == 0 ||
                    fileLength < kImageHeaderSize + std::uint64_t{dlg.imageDataLength})) {
    FailTransfer(dlg);
    return 0;
  }

  if (confirmImage(dlg, params) == SelectionResult::Cancelled) {
    return 0;
  }
  dlg.m_hid.SetReadTimeout(10);
  dlg.imageVersion = readLe32(dlg.packetHeader, 0);

  if (!jlFamily) {
    dlg.state.transferStage = 1;
    dlg.startRequestSent = true;
    // The start request carries the whole image header: version word, erase address, payload
    // length, and the rest of the header as the image has it.
    SendFirmwarePacket(dlg, socket, transport, kCmdStartRequest, dlg.packetHeader.data(),
                       static_cast<int>(dlg.packetHeader.size()));
    debugLine(dlg.debug(), "desVersion is %d\n", static_cast<int>(dlg.imageVersion));
  }
  return 1;
}

}  // namespace vantix

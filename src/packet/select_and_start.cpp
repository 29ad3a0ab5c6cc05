// SPDX-License-Identifier: MIT
#include "packet/select_and_start.h"

#include "common/bytes.h"
#include "common/format.h"
#include "packet/packet_context.h"
#include "packet/packet_update.h"
#include "session/framing.h"
#include "session/image_header.h"
#include "session/image_selection.h"
#include "session/update_session.h"

namespace vantix {
namespace {

constexpr std::uint16_t kFlooredIdentityCode = 0x0105;

}  // namespace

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

int SelectImageAndStart(UpdateSession& session, std::uint8_t transport) {
  ImageFile file;
  const SelectionParams params = packetSelection(session, file);
  if (chooseAndOpenImage(session, params) != SelectionResult::Confirmed) {
    return 0;
  }
  readImageHeader(params);
  const std::uint64_t fileLength = file.Length();
  file.Close();
  params.afterHeaderRead();

  const std::uint16_t imageVersion = readLe16(packetContext(session).packetHeader, 0);
  if (imageVersion <
      versionFloor(packetContext(session).identityCode, packetContext(session).identitySubCode)) {
    session.endRun(UpdateOutcome::failed(FailureReason::BelowVersionFloor));
    return 0;
  }
  // An image without data, or with less data than its header announces, could never finish:
  // the device would be sent empty blocks for ever. Refuse it before anything goes out.
  if (session.imageDataLength == 0 ||
      fileLength < kImageHeaderSize + std::uint64_t{session.imageDataLength}) {
    FailTransfer(session, FailureReason::InvalidImage);
    return 0;
  }

  if (confirmImage(session, params) == SelectionResult::Cancelled) {
    return 0;
  }
  session.link.SetReadTimeout(10);
  session.imageVersion = readLe32(packetContext(session).packetHeader, 0);

  session.state.transferStage = 1;
  packetContext(session).startRequestSent = true;
  // The start request carries the whole image header: version word, erase address, payload
  // length, and the rest of the header as the image has it.
  SendFirmwarePacket(session, transport, kCmdStartRequest,
                     packetContext(session).packetHeader.data(),
                     static_cast<int>(packetContext(session).packetHeader.size()));
  debugLine(session.debug(), "desVersion is %d\n", static_cast<int>(session.imageVersion));
  return 1;
}

SelectionParams packetSelection(UpdateSession& session, ImageFile& file) {
  SelectionParams params;
  params.file = &file;
  params.header = packetContext(session).packetHeader;
  params.deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  params.afterHeaderRead = [&session] {
    setImageFieldsFromHeader(session, packetContext(session).packetHeader);
  };
  return params;
}

}  // namespace vantix

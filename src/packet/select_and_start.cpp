// SPDX-License-Identifier: MIT
#include "packet/select_and_start.h"

#include <string>

#include "common/bytes.h"
#include "common/format.h"
#include "packet/packet_context.h"
#include "packet/packet_update.h"
#include "session/framing.h"
#include "session/image_header.h"
#include "session/image_selection.h"
#include "session/texts.h"
#include "session/update_session.h"

namespace vantix {
namespace {

constexpr std::uint16_t kFlooredIdentityCode = 0x0105;

/// What the person is told of an image below the device's version floor.
std::string belowFloorText(UpdateSession& session, std::uint16_t imageVersion,
                           std::uint16_t floor) {
  const bool chinese = session.ports.language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc;
  return formatText(
      chinese ? "该映像的版本 %u.%02u 低于此设备可接受的最低版本 %u.%02u，未发送任何数据。"
                "请选择更新的映像。"
              : "This image's version %u.%02u is below the lowest version this "
                "device takes (%u.%02u); nothing was sent. Choose a newer image.",
      imageVersion / 100u, imageVersion % 100u, floor / 100u, floor % 100u);
}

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

int selectImageAndStart(UpdateSession& session, std::uint8_t transport) {
  ImageFile file;
  const SelectionParams params = packetSelection(session, file);
  if (chooseAndOpenImage(session, params) != SelectionResult::Confirmed) {
    return 0;
  }
  readImageHeader(params);
  const std::uint64_t fileLength = file.length();
  file.close();
  params.afterHeaderRead();

  const std::uint16_t imageVersion = readLe16(packetContext(session).packetHeader, 0);
  const std::uint16_t floor =
      versionFloor(packetContext(session).identityCode, packetContext(session).identitySubCode);
  if (imageVersion < floor) {
    // Nothing is sent; the person is told why, so the click does not end without a word.
    session.tellOutcome(UpdateOutcome::failed(FailureReason::BelowVersionFloor),
                        {belowFloorText(session, imageVersion, floor), session.text(kTextTitle),
                         NoticeKind::Error});
    return 0;
  }
  // An image without data, or with less data than its header announces, could never finish:
  // the device would be sent empty blocks for ever. Refuse it before anything goes out.
  if (session.imageDataLength == 0 ||
      fileLength < kImageHeaderSize + std::uint64_t{session.imageDataLength}) {
    failTransfer(session, FailureReason::InvalidImage);
    return 0;
  }

  if (confirmImage(session, params) == SelectionResult::Cancelled) {
    return 0;
  }
  session.link.setReadTimeout(10);
  session.imageVersion = readLe32(packetContext(session).packetHeader, 0);

  session.state.transferStage = 1;
  packetContext(session).startRequestSent = true;
  // The start request carries the whole image header: version word, erase address, payload
  // length, and the rest of the header as the image has it. The device may erase on it.
  session.noteFirmwareTouched();
  sendFirmwarePacket(session, transport, kCmdStartRequest,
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

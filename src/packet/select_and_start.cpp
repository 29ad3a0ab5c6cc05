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

/// The start request that announces `header`: the transfer begins at its first block.
void sendStartRequest(UpdateSession& session, std::uint8_t transport,
                      const std::array<std::uint8_t, 28>& header) {
  session.state.transferStage = 1;
  packetContext(session).startRequestSent = true;
  // The start request carries the whole image header: version word, erase address, payload
  // length, and the rest of the header as the image has it. The device may erase on it.
  session.noteFirmwareTouched();
  sendFirmwarePacket(session, transport, kCmdStartRequest, header.data(),
                     static_cast<int>(header.size()));
  debugLine(session.debug(), "desVersion is %d\n", static_cast<int>(session.imageVersion));
}

/// Whether the confirmation binds the identity the session has just read, from this unit.
bool bindsIdentity(UpdateSession& session, const PacketConfirmation& confirmed) {
  const PacketContext& context = packetContext(session);
  return confirmed.unitPath == session.link.devicePath() &&
         confirmed.identityCode == context.identityCode &&
         confirmed.identitySubCode == context.identitySubCode &&
         confirmed.firmwareType == context.firmwareType &&
         confirmed.deviceVersion == session.state.deviceVersion;
}

}  // namespace

bool answerRepeatedIdentity(UpdateSession& session, std::uint8_t transport) {
  const std::optional<PacketConfirmation>& confirmed = packetContext(session).confirmed;
  if (!confirmed || !bindsIdentity(session, *confirmed)) {
    return false;
  }
  debugLine(session.debug(), "the same identity again: the confirmed image is announced again\n");
  // The transfer starts over with the confirmed image, as the device starts over on the start
  // request: its first block request is answered with the image's first block.
  session.transferFile.close();
  session.imagePath = confirmed->imagePath;
  packetContext(session).packetHeader = confirmed->header;
  setImageFieldsFromHeader(session, confirmed->header);
  session.imageVersion = readLe32(confirmed->header, 0);
  sendStartRequest(session, transport, confirmed->header);
  return true;
}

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
  PacketContext& context = packetContext(session);
  session.imageVersion = readLe32(context.packetHeader, 0);
  // The confirmation binds the run: this unit, telling this identity and version again, is
  // answered with this image without another question.
  context.confirmed = PacketConfirmation{session.link.devicePath(),   context.identityCode,
                                         context.identitySubCode,     context.firmwareType,
                                         session.state.deviceVersion, session.imagePath,
                                         context.packetHeader};
  sendStartRequest(session, transport, context.packetHeader);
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

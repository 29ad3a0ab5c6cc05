// SPDX-License-Identifier: MIT
#include "receiver/receiver_start.h"

#include <array>

#include "device/discovery.h"
#include "receiver/receiver_family.h"
#include "session/image_facts.h"
#include "session/image_header.h"
#include "session/image_selection.h"
#include "session/texts.h"
#include "session/update_session.h"

namespace vantix {
namespace {

/// Nothing more runs: the close check need not ask, and the button is set for the device.
int endIdle(UpdateSession& session) {
  session.state.idleFlag = 1;
  session.refreshUpdateButton();
  return 0;
}

/// The update cannot go on: the image is closed (it must never reach a device later) and the
/// user is told.
int refuse(UpdateSession& session, FailureReason reason) {
  session.state.imageFile.close();
  session.state.imageOpen = 0;
  session.showUpdateFailure(reason);
  return endIdle(session);
}

/// Whether the selected image names the product of the jl controller the receiver restarts
/// as (the family's own rule, as the image check of the command line uses it).
bool namesRestartProduct(UpdateSession& session) {
  ImageFacts image;
  image.header = parseImageHeader(session.state.imageFileHeader);
  return receiverFamily().namesProduct(image, factsOf(session.state));
}

}  // namespace

int runReceiverStart(UpdateSession& session) {
  // The selection sets imageVersion, imageParam, imageDataLength and imageOffset from the
  // header as soon as it is read, so they hold the new image's values even after a Cancel.
  const SelectionParams params = receiverSelection(session);
  SelectionResult selected = chooseAndOpenImage(session, params);
  if (selected == SelectionResult::Confirmed) {
    readImageHeader(params);
    params.afterHeaderRead();
    // The controller the receiver restarts as takes only an image built for its own product:
    // an image for another one is refused before the question, and the receiver is not
    // restarted for a file it would refuse.
    if (!namesRestartProduct(session)) {
      session.state.imageFile.close();
      session.state.imageOpen = 0;
      session.tellOutcome(UpdateOutcome::failed(FailureReason::WrongImage),
                          {kWrongProductImageText, session.text(kTextTitle), NoticeKind::Error});
      return endIdle(session);
    }
    selected = confirmImage(session, params);
  }
  if (selected != SelectionResult::Confirmed) {
    if (selected == SelectionResult::OpenFailed) {
      session.state.imageFile.close();
      session.state.imageOpen = 0;
    }
    return endIdle(session);
  }
  // The receiver is switched into its other mode only for an image the jl update can send
  // whole: a payload that is not empty and a file that holds all of it. A bad file is closed
  // here, so it never reaches the device that comes back.
  const ImageHeader header = parseImageHeader(session.state.imageFileHeader);
  if (header.payloadLength == 0 || !holdsWholePayload(header, session.state.imageFile.length())) {
    return refuse(session, FailureReason::InvalidImage);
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
    auto lock = session.link.exchangeLock();
    sent = session.link.writeReport81(startRequest) != 0;
  }
  // A receiver that did not take the request stays as it is: nothing will come back to take
  // the image.
  if (!sent) {
    return refuse(session, session.noAnswerReason(FailureReason::WriteFailed));
  }
  session.endRun(UpdateOutcome::awaitingDevice());
  return 1;
}

SelectionParams receiverSelection(UpdateSession& session) {
  SelectionParams params;
  params.file = &session.state.imageFile;
  params.storesOpenResult = true;
  params.header = session.state.imageFileHeader;
  params.deviceBeta = DeviceBetaSource::GamepadTypeLow;
  params.cancelReleasesSharedImage = true;
  params.afterHeaderRead = [&session] {
    setImageFieldsFromHeader(session, session.state.imageFileHeader);
  };
  return params;
}

}  // namespace vantix

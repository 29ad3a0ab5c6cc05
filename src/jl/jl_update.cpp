// SPDX-License-Identifier: MIT
#include "jl/jl_update.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "common/format.h"
#include "device/discovery.h"
#include "jl/crc16_modbus.h"
#include "jl/jl_context.h"
#include "jl/jl_exchange.h"
#include "session/image_header.h"
#include "session/image_products.h"
#include "session/image_selection.h"
#include "session/update_session.h"

namespace vantix {
namespace {

// State words of the state query.
constexpr std::uint16_t kStateJlKind1 = kJlProductCodes[0];
constexpr std::uint16_t kStateJlKind2 = kJlProductCodes[1];
constexpr std::uint16_t kStateJlKind3 = kJlProductCodes[2];
constexpr std::uint16_t kStateBootLoader = 0x3016;

constexpr int kStateAttempts = 10;
/// Payload bytes read and sent per chunk: the data capacity of one command frame.
constexpr std::size_t kChunkSize = kJlMaxData;
/// The head the device saves and checks: the first 4 KiB of what was sent.
constexpr std::uint32_t kHeadSize = 4096;
/// How often the boot and normal paths send one unacknowledged chunk again before giving up.
constexpr int kChunkResends = 10;

void setProgress(UpdateSession& session, std::uint32_t position) {
  session.frontEnd().progress(static_cast<int>(position));
}

/// done × 100 / total in unsigned 32-bit arithmetic, as the bar is driven.
std::uint32_t percent(std::uint32_t done, std::uint32_t total) {
  return static_cast<std::uint32_t>(done * 100u) / total;
}

/// Reads up to one chunk at `offset` of `file` into blockBuffer; the count read.
std::size_t readChunk(UpdateSession& session, ImageFile& file, std::uint64_t offset) {
  file.seek(offset);
  return file.read(std::span<std::uint8_t>(session.blockBuffer.data(), kChunkSize));
}

std::span<const std::uint8_t> chunk(UpdateSession& session, std::size_t length) {
  return {session.blockBuffer.data(), length};
}

/// Whether a file of `fileLength` bytes holds the header and `payloadLength` bytes behind it.
bool holdsPayload(std::uint64_t fileLength, std::uint32_t payloadLength) {
  ImageHeader header;
  header.payloadLength = payloadLength;
  return holdsWholePayload(header, fileLength);
}

/// The shared image is let go: closed, so that no later run (a resume on the device's return
/// included) can send it, and no transfer is pending any more.
void releaseImage(UpdateState& s) {
  s.imageFile.close();
  s.imageOpen = 0;
  s.transferPending = 0;
}

/// Nothing runs any more: the close check need not ask, and the button is set for the device.
bool endIdle(UpdateSession& session) {
  session.state.idleFlag = 1;
  session.refreshUpdateButton();
  return false;
}

/// The run ends without sending anything: the image is let go and the user can start again
/// with another file.
bool endWithoutTransfer(UpdateSession& session) {
  releaseImage(session.state);
  return endIdle(session);
}

/// An image the transfer cannot send: the user is told, and the image is let go.
bool refuseImage(UpdateSession& session, FailureReason reason = FailureReason::InvalidImage) {
  session.showUpdateFailure(reason);
  return endWithoutTransfer(session);
}

/// The transfer has passed the point where the device's return could take it up again (the
/// jl procedure's family words are cleared), and its last checks failed: the update failed.
/// The user is told, the image is let go (the next click asks for a file and a confirmation
/// again), and the button is set for the device as it is now.
bool failAfterTransfer(UpdateSession& session, FailureReason reason) {
  session.showUpdateFailure(reason);
  return endWithoutTransfer(session);
}

/// Whether the image at imagePath can be sent whole: a payload that is not empty and a file
/// that holds all of it. Checked before anything is erased.
bool imageAtPathIsWhole(UpdateSession& session) {
  if (session.imageDataLength == 0) {
    return false;
  }
  ImageFile file;
  return file.open(session.files(), session.imagePath) &&
         holdsPayload(file.length(), session.imageDataLength);
}

/// A kept image goes on with its own header, read again from the image itself: the header copy
/// and the image fields may hold another selection's by now (a boot-path run reads its header
/// into a copy of its own, and a selection the user cancelled leaves its header behind). False
/// when the image holds no whole header.
bool takeUpKeptImage(UpdateSession& session) {
  UpdateState& s = session.state;
  std::array<std::uint8_t, kImageHeaderSize> header{};
  if (!s.imageFile.seek(0) || s.imageFile.read(header) != header.size()) {
    return false;
  }
  s.imageFileHeader = header;
  setImageFieldsFromHeader(session, header);
  return true;
}

// ---------------------------------------------------------------------------------------------
// jl procedure

bool runJlProcedure(UpdateSession& session) {
  UpdateState& s = session.state;
  if (s.imageOpen == 0) {
    const SelectionResult selected = selectAndConfirmImage(session, jlSelection(session));
    // Cancel means no: the image is let go, so that no later run sends it unasked.
    if (selected == SelectionResult::Cancelled) {
      return endWithoutTransfer(session);
    }
  } else if (s.fam3208 != 0 && s.transferPending == 0 && !takeUpKeptImage(session)) {
    return refuseImage(session);
  }
  if (s.fam3208 == 0 || s.transferPending == 1) {
    return false;
  }
  s.transferPending = 1;

  const ImageHeader header = parseImageHeader(session.state.imageFileHeader);
  if (header.pid != jlProductCode(s.targetKind)) {
    session.tellOutcome(UpdateOutcome::failed(FailureReason::WrongImage),
                        {kWrongProductImageText, session.text(kTextTitle), NoticeKind::Error});
    // The message asks for another file: the refused one is closed and never sent.
    return endWithoutTransfer(session);
  }
  // An image with nothing in it is refused before the device is asked anything.
  if (header.payloadLength == 0) {
    return refuseImage(session);
  }

  std::array<std::uint8_t, 16> layout{};
  if (!jlCommand(session, kJlLayout, {}, 0, 0, layout)) {
    // Without an open image (no file, or one that could not be opened) nothing is kept for
    // the device's return to take up: the run is over, not waiting for it.
    if (s.imageOpen == 0) {
      return endWithoutTransfer(session);
    }
    return false;
  }
  const std::uint32_t skip = readLe32(layout, 0);
  const std::uint32_t blockSize = readLe32(layout, 12);
  // A layout the transfer cannot follow (nothing to send, no block size) ends the run here,
  // before anything is erased.
  if (blockSize == 0 || skip >= header.payloadLength) {
    return refuseImage(session, FailureReason::DeviceError);
  }
  const std::uint32_t sendLength = header.payloadLength - skip;
  const std::uint32_t blockCount = sendLength / blockSize + (sendLength % blockSize != 0 ? 1 : 0);

  // No file was chosen, or it could not be opened: nothing to send, nothing erased.
  if (s.imageOpen == 0) {
    return endWithoutTransfer(session);
  }
  // The file must hold what the header announces; a short file would leave the device with a
  // partial image.
  if (!holdsPayload(s.imageFile.length(), header.payloadLength)) {
    return refuseImage(session);
  }

  for (std::uint32_t i = 0; i < blockCount; ++i) {
    // An area that could not be erased is not written.
    if (!eraseBlock(session, i * blockSize, blockSize)) {
      return false;
    }
  }

  session.imageOffset = 0;
  setProgress(session, 0);
  const std::uint64_t payloadStart = kImageHeaderSize + static_cast<std::uint64_t>(skip);
  std::uint32_t pos = 0;
  std::size_t n = readChunk(session, s.imageFile, payloadStart);
  do {
    if (n == 0) {
      return false;  // the file ended early: nothing more to send
    }
    if (!writeData(session, chunk(session, n), pos, sendLength, true)) {
      return false;
    }
    pos += static_cast<std::uint32_t>(n);
    n = readChunk(session, s.imageFile, payloadStart + pos);
    session.imageOffset += static_cast<std::uint32_t>(n);
    setProgress(session, percent(session.imageOffset, sendLength));
  } while (pos < sendLength);

  // The payload is sent: the transfer's own words no longer name a jl product to go on with
  // (they are this update's alone while its worker runs; the next search sets them afresh).
  s.fam3109 = 0;
  s.fam3208 = 0;
  s.targetKind = 0;

  if (!jlCommand(session, kJlSaveHead, {}, 0, 0, {})) {
    return failAfterTransfer(session, session.noAnswerReason(FailureReason::DeviceSilent));
  }
  std::array<std::uint8_t, 12> headRequest{};
  writeLe32(headRequest, 0, 0);
  writeLe32(headRequest, 4, kHeadSize);
  writeLe32(headRequest, 8, 0);
  std::array<std::uint8_t, 2> deviceCrc{};
  if (!jlCommand(session, kJlHeadChecksum, headRequest, 0, 12, deviceCrc)) {
    return failAfterTransfer(session, session.noAnswerReason(FailureReason::DeviceSilent));
  }
  // The head as sent: bytes past the payload's end count as zero.
  jlContext(session).headBuffer.fill(0);
  s.imageFile.seek(payloadStart);
  s.imageFile.read(std::span<std::uint8_t>(jlContext(session).headBuffer.data(),
                                           std::min(kHeadSize, sendLength)));
  if (crc16Modbus(jlContext(session).headBuffer) != readLe16(deviceCrc, 0)) {
    return failAfterTransfer(session, FailureReason::DeviceError);
  }

  s.transferPending = 0;
  s.imageFile.close();
  s.imageOpen = 0;
  closeUpdate(session);
  s.idleFlag = 1;
  setProgress(session, 0);
  session.showSuccessMessage();
  session.setReadiness(Readiness::Busy);  // the device restarts with its new firmware
  return true;
}

// ---------------------------------------------------------------------------------------------
// Boot and normal paths

/// Sends the payload of `file` chunk by chunk from writeBase. An unacknowledged chunk is sent
/// again, up to kChunkResends times; false when it never was acknowledged.
bool transferChunks(UpdateSession& session, ImageFile& file) {
  std::uint32_t writeBase = 0;
  {
    auto lock = session.link.exchangeLock();  // the identity exchange writes the address set
    writeBase = jlContext(session).addresses.writeBase;
  }
  session.imageOffset = 0;
  std::size_t n = readChunk(session, file, kImageHeaderSize);
  setProgress(session, percent(session.imageOffset, session.imageDataLength));
  std::uint32_t pos = 0;
  int resends = 0;
  do {
    if (n == 0) {
      return false;  // the file ended early: nothing more to send
    }
    if (writeData(session, chunk(session, n), writeBase + pos, session.imageDataLength, true)) {
      pos += static_cast<std::uint32_t>(n);
      resends = 0;
      n = readChunk(session, file, kImageHeaderSize + static_cast<std::uint64_t>(pos));
      session.imageOffset += static_cast<std::uint32_t>(n);
      setProgress(session, percent(session.imageOffset, session.imageDataLength));
    } else if (++resends > kChunkResends) {
      return false;
    }
  } while (pos < session.imageDataLength);
  return true;
}

/// After the last chunk of a boot-path transfer: the transfer is no longer pending, the image
/// is closed, and the version word goes behind the payload.
bool bootFinish(UpdateSession& session) {
  UpdateState& s = session.state;
  s.bootFlag = 0;
  s.transferPending = 0;
  s.imageFile.close();
  s.imageOpen = 0;
  // The payload is on the device but its version word is not: the run is over (nothing is
  // kept to take it up again), and the user is told so and can start again.
  if (!writeVersion(session)) {
    session.showUpdateFailure(session.noAnswerReason(FailureReason::DeviceSilent));
    return endIdle(session);
  }
  closeUpdate(session);
  s.idleFlag = 1;
  session.showSuccessMessage();
  setProgress(session, 0);
  return true;
}

bool runBootPath(UpdateSession& session) {
  UpdateState& s = session.state;
  s.transferPending = 1;

  if (s.imageOpen == 1) {
    // The image of an interrupted transfer: erase again and send it whole, without asking,
    // as its own header lays it out.
    if (!takeUpKeptImage(session) || session.imageDataLength == 0 ||
        !holdsPayload(s.imageFile.length(), session.imageDataLength)) {
      return refuseImage(session);
    }
    // The version word written behind the payload is the image's own, beta half included,
    // whichever selection opened the image.
    session.imageVersion = parseImageHeader(s.imageFileHeader).versionWord();
    if (!eraseRange(session, session.imageParam, session.imageDataLength)) {
      return false;
    }
    return transferChunks(session, s.imageFile) && bootFinish(session);
  }

  // Nothing chosen or confirmed, or an image that cannot be sent whole: nothing has reached
  // the device, so no transfer is pending and the user can start again.
  if (selectHeaderImage(session) == 0) {
    return endWithoutTransfer(session);
  }
  if (!imageAtPathIsWhole(session)) {
    return refuseImage(session);
  }
  // The image is held open from here: if the device leaves from now on, its return resumes
  // with this image (in whichever of its states it comes back, each taking the image up by its
  // own header) and the user is not asked again.
  s.imageOpen = s.imageFile.open(session.files(), session.imagePath) ? 1 : 0;
  if (s.imageOpen == 0) {
    return refuseImage(session);
  }
  const bool done = eraseRange(session, session.imageParam, session.imageDataLength) &&
                    transferChunks(session, s.imageFile) && bootFinish(session);
  session.refreshUpdateButton();
  return done;
}

bool runNormalPath(UpdateSession& session) {
  // Nothing chosen or confirmed, or an image that cannot be sent whole: nothing runs any more.
  if (selectHeaderImage(session) == 0) {
    return endIdle(session);
  }
  if (!imageAtPathIsWhole(session)) {
    session.showUpdateFailure(FailureReason::InvalidImage);
    return endIdle(session);
  }
  bool done = false;
  if (eraseRange(session, session.imageParam, session.imageDataLength) &&
      session.transferFile.open(session.files(), session.imagePath)) {
    const bool sent = transferChunks(session, session.transferFile);
    session.transferFile.close();
    if (sent && writeVersion(session)) {
      closeUpdate(session);
      session.state.idleFlag = 1;
      session.showSuccessMessage();
      setProgress(session, 0);
      done = true;
    }
  }
  // The normal path has no resume: a transfer that did not end well is over, and the user
  // is told so and can start again.
  if (!done) {
    session.showUpdateFailure(session.noAnswerReason(FailureReason::DeviceSilent));
    session.state.idleFlag = 1;
  }
  session.refreshUpdateButton();
  return done;
}

}  // namespace

int runJlUpdate(UpdateSession& session) {
  UpdateState& s = session.state;
  bool answered = false;
  for (int attempt = 0; attempt < kStateAttempts; ++attempt) {
    const std::optional<std::uint16_t> state = queryState(session);
    if (!state) {
      continue;
    }
    answered = true;
    std::uint32_t kind = 0;
    switch (*state) {
      case kStateJlKind1:
        kind = 1;
        break;
      case kStateJlKind2:
        kind = 2;
        break;
      case kStateJlKind3:
        kind = 3;
        break;
      case kStateBootLoader:
        s.bootFlag = 1;
        identifyBootDevice(session);
        break;
      default:
        continue;
    }
    if (kind != 0) {
      s.targetKind = kind;
      return runJlProcedure(session) ? 1 : 0;
    }
    break;  // the boot loader answered
  }
  if (s.bootFlag == 1) {
    return runBootPath(session) ? 1 : 0;
  }
  // A device that came back to take up a kept image (a receiver restarted as its controller)
  // and never told its state has fallen silent: the image confirmed for it is not sent down
  // another path, nor asked about again, and the update ends with what happened.
  if (s.imageOpen == 1 && !answered) {
    return refuseImage(session, session.noAnswerReason(FailureReason::DeviceSilent)) ? 1 : 0;
  }
  return runNormalPath(session) ? 1 : 0;
}

SelectionParams jlSelection(UpdateSession& session) {
  SelectionParams params;
  params.file = &session.state.imageFile;
  params.storesOpenResult = true;
  params.header = session.state.imageFileHeader;
  params.prompt = PromptKind::ImageOnly;
  params.afterHeaderRead = [&session] {
    setImageFieldsFromHeader(session, session.state.imageFileHeader);
  };
  return params;
}

}  // namespace vantix

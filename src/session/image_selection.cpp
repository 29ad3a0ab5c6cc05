// SPDX-License-Identifier: MIT
#include "session/image_selection.h"

#include <array>
#include <cstdio>

#include "common/bytes.h"
#include "common/format.h"
#include "session/image_facts.h"
#include "session/image_file.h"
#include "session/image_header.h"
#include "session/texts.h"
#include "session/update_session.h"

namespace vantix {
namespace {

// Takes the user from the open-file dialog to an image confirmed for the update. A path is chosen
// and checked against the device, the file is opened, its header is read into the caller's buffer,
// and the versions are put to the user. The order matters, because the prompt decodes whatever the
// header buffer holds at that moment. A step that fails or is cancelled records the outcome in the
// session before it returns, so callers only have to stop.
float shownVersion(std::uint32_t coded) {
  return static_cast<float>(coded) / 100.0f;
}

int shownBeta(std::uint32_t coded) {
  return static_cast<int>(coded);
}

}  // namespace

std::uint32_t codeNumber(std::uint16_t value, NumberCoding coding) {
  if (coding == NumberCoding::Plain) {
    return value;
  }
  // A 16-bit value prints as four digits at most, so the text and its terminator fit.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
  std::uint32_t decimal = 0;
  // Ends at the terminator or at a letter. 0x0123 prints as "123" and gives 123, shown as 1.23;
  // 0x012B stops at the b and gives 12, shown as 0.12.
  for (const char* c = hex; *c >= '0' && *c <= '9'; ++c) {
    decimal = decimal * 10 + static_cast<std::uint32_t>(*c - '0');
  }
  return decimal;
}

std::string composePrompt(const std::string& newFirmwareText, const std::string& currentIsText,
                          std::uint16_t imageVersion, std::uint16_t imageBeta,
                          std::uint16_t deviceVersion, std::uint16_t deviceBeta,
                          NumberCoding coding, PromptKind kind) {
  const char* newText = newFirmwareText.c_str();
  const char* currentText = currentIsText.c_str();
  const float image = shownVersion(codeNumber(imageVersion, coding));
  const int imageBetaShown = shownBeta(codeNumber(imageBeta, coding));
  // The test uses the stored beta, not the shown one: with digit coding a beta of 0x000A is
  // non-zero, so the beta format is used, and it prints as beta0.
  if (kind == PromptKind::ImageOnly) {
    return imageBeta != 0 ? formatText("%s %.02f beta%d \n", newText, image, imageBetaShown)
                          : formatText("%s %.02f \n", newText, image);
  }
  const float device = shownVersion(codeNumber(deviceVersion, coding));
  const int deviceBetaShown = shownBeta(codeNumber(deviceBeta, coding));
  if (imageBeta != 0 && deviceBeta != 0) {
    return formatText("%s %.02f beta%d %s %.02f beta%d\n", newText, image, imageBetaShown,
                      currentText, device, deviceBetaShown);
  }
  if (imageBeta != 0) {
    return formatText("%s %.02f beta%d %s %.02f\n", newText, image, imageBetaShown, currentText,
                      device);
  }
  if (deviceBeta != 0) {
    return formatText("%s %.02f %s %.02f beta%d\n", newText, image, currentText, device,
                      deviceBetaShown);
  }
  return formatText("%s %.02f %s %.02f\n", newText, image, currentText, device);
}

FileFilter imageFilter(UpdateSession& session) {
  return {session.text(kTextFileType) + "(*.dat)", {"*.dat"}};
}

SelectionResult chooseAndOpenImage(UpdateSession& session, const SelectionParams& params) {
  FileDialogRequest request;
  request.filters = {imageFilter(session)};
  request.initialDirectory = session.files().currentDirectory().value_or(std::string());
  const std::optional<std::string> chosen = session.frontEnd().chooseImage(request);
  if (!chosen) {
    session.endRun(UpdateOutcome::cancelled());
    return SelectionResult::NoFile;
  }
  // The attempt is of the file chosen, refused or not: its record names this file.
  session.imagePath = *chosen;
  // A file the device's family cannot use, or one larger than the device can take, is refused
  // before the question, with its reason, and let go.
  const ImageFit fit = session.imageFits ? session.imageFits(*chosen) : ImageFit::Fits;
  if (fit != ImageFit::Fits) {
    UiLanguage& language = session.ports.language;
    const bool tooLarge = fit == ImageFit::TooLarge;
    session.tellOutcome(UpdateOutcome::failed(tooLarge ? FailureReason::ImageTooLarge
                                                       : FailureReason::InvalidImage),
                        {tooLarge ? imageTooLargeText(language) : invalidImageText(language),
                         errorCaptionText(language), NoticeKind::Error});
    return SelectionResult::Cancelled;
  }
  const bool opened = params.file->open(session.files(), session.imagePath);
  if (params.storesOpenResult) {
    session.state.imageOpen = opened ? 1 : 0;
  }
  if (!opened) {
    session.endRun(UpdateOutcome::failed(FailureReason::ImageUnreadable));
    return SelectionResult::OpenFailed;
  }
  return SelectionResult::Confirmed;
}

void readImageHeader(const SelectionParams& params) {
  params.file->seek(0);
  params.file->read(params.header);
}

SelectionResult confirmImage(UpdateSession& session, const SelectionParams& params) {
  const std::uint32_t deviceVersion = session.state.deviceVersion;
  const std::uint16_t deviceBeta =
      params.deviceBeta == DeviceBetaSource::DeviceVersionHigh
          ? static_cast<std::uint16_t>(deviceVersion >> 16)
          : static_cast<std::uint16_t>(session.state.gamepadType.load());
  const std::string prompt = composePrompt(
      session.text(kTextNewFirmware), session.text(kTextCurrentIs),
      readLe16(params.header, params.versionOffset), readLe16(params.header, params.betaOffset),
      static_cast<std::uint16_t>(deviceVersion), deviceBeta, params.coding, params.prompt);
  Offer offer{prompt, session.text(kTextTitle)};
  session.describeOffer(offer, params.prompt == PromptKind::ImageAndDevice);
  if (session.frontEnd().confirmOffer(offer)) {
    return SelectionResult::Confirmed;
  }
  debugLine(session.debug(), "MessageBox == IDCANCEL\n");
  session.endRun(UpdateOutcome::cancelled());
  if (params.cancelReleasesSharedImage) {
    session.setReadiness(Readiness::Ready);
    session.state.imageFile.close();
    session.state.imageOpen = 0;
  }
  return SelectionResult::Cancelled;
}

SelectionResult selectAndConfirmImage(UpdateSession& session, const SelectionParams& params) {
  const SelectionResult opened = chooseAndOpenImage(session, params);
  if (opened != SelectionResult::Confirmed) {
    return opened;
  }
  readImageHeader(params);
  if (params.afterHeaderRead) {
    params.afterHeaderRead();
  }
  return confirmImage(session, params);
}

// Needs at least 12 header bytes, as the last field read is the four-byte length at offset 8. The
// beta at offset 2 is not stored here.
void setImageFieldsFromHeader(UpdateSession& session, std::span<const std::uint8_t> header) {
  session.imageVersion = readLe16(header, 0);
  session.imageParam = readLe32(header, 4);
  session.imageDataLength = readLe32(header, 8);
  session.imageOffset = 0;
}

int selectHeaderImage(UpdateSession& session) {
  ImageFile file;
  std::array<std::uint8_t, kImageHeaderSize> header{};
  SelectionParams params;
  params.file = &file;
  params.header = header;
  params.deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  params.afterHeaderRead = [&session, &header] { setImageFieldsFromHeader(session, header); };
  if (chooseAndOpenImage(session, params) != SelectionResult::Confirmed) {
    return 0;
  }
  readImageHeader(params);
  file.close();
  params.afterHeaderRead();
  if (confirmImage(session, params) == SelectionResult::Cancelled) {
    return 0;
  }
  session.link.setReadTimeout(10);
  session.imageVersion = readLe32(header, 0);
  return 1;
}

}  // namespace vantix

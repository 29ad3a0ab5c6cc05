// SPDX-License-Identifier: MIT
#include "rom/selection.h"

#include <cstdio>

#include "app/update_dlg.h"
#include "common/bytes.h"
#include "common/format.h"

namespace vantix {
namespace {

// Versions are kept in hundredths, so 112 becomes 1.12, and the prompt's two-decimal format shows
// both digits.
float shownVersion(std::uint32_t coded) {
  return static_cast<float>(coded) / 100.0f;
}

int shownBeta(std::uint32_t coded) {
  return static_cast<int>(coded);
}

}  // namespace

// DigitCoded reads the value's hex digits as a decimal number: 0x0112 prints as "112" and gives
// 112, shown as 1.12, where Plain would give 274. Leading zeros drop out in the printing, and a
// value of 0 gives 0.
std::uint32_t codeNumber(std::uint16_t value, NumberCoding coding) {
  if (coding == NumberCoding::Plain) {
    return value;
  }
  // A 16-bit value prints as at most four hex digits, so the text and its terminator fit.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(value));
  std::uint32_t decimal = 0;
  // Stops at the terminator or at the first digit a to f, keeping what was read before it: 0x01a2
  // gives 1.
  for (const char* c = hex; *c >= '0' && *c <= '9'; ++c) {
    decimal = decimal * 10 + static_cast<std::uint32_t>(*c - '0');
  }
  return decimal;
}

// A beta of 0 marks a release and drops the "beta" part on that side. The test is on the raw
// value, while the text shows the number codeNumber makes of it. With DigitCoded, image 0x0112
// beta 2 against device 0x0110 beta 0 reads "1.12 beta2", then the current-version text and
// "1.10".
std::string composePrompt(const std::string& newFirmwareText, const std::string& currentIsText,
                          std::uint16_t imageVersion, std::uint16_t imageBeta,
                          std::uint16_t deviceVersion, std::uint16_t deviceBeta,
                          NumberCoding coding, PromptKind kind) {
  const char* newText = newFirmwareText.c_str();
  const char* currentText = currentIsText.c_str();
  const float image = shownVersion(codeNumber(imageVersion, coding));
  const int imageBetaShown = shownBeta(codeNumber(imageBeta, coding));
  // Returns before the device's numbers are looked at, so callers may pass anything for them with
  // this kind.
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

// In the dialog's filter format a single bar parts the label from its pattern and the double bar
// ends the list.
std::string imageFilter(CUpdateDlg& dlg) {
  return dlg.text(kTextFileType) + "(*.dat)|*.dat||";
}

// Confirmed means here only that the file is open; the user is asked later, in confirmImage. A
// dismissed dialog returns before the path or the open flag is touched.
SelectionResult chooseAndOpenImage(CUpdateDlg& dlg, const SelectionParams& params) {
  FileDialogRequest request;
  request.filter = imageFilter(dlg);
  request.initialDirectory = dlg.files().currentDirectory().value_or(std::string());
  const std::optional<std::string> chosen = dlg.ui().openFileDialog(request);
  if (!chosen) {
    return SelectionResult::NoFile;
  }
  // Stored before the open is tried, so after OpenFailed the path names the file that could not be
  // opened.
  dlg.imagePath = *chosen;
  const bool opened = params.file->Open(dlg.files(), dlg.imagePath);
  if (params.storesOpenResult) {
    dlg.state.imageOpen = opened ? 1 : 0;
  }
  return opened ? SelectionResult::Confirmed : SelectionResult::OpenFailed;
}

// The length of params.header decides how many bytes are asked for, so each selection sets its
// header size through the buffer it passes.
void readImageHeader(const SelectionParams& params) {
  params.file->Seek(0);
  params.file->Read(params.header);
}

SelectionResult confirmImage(CUpdateDlg& dlg, const SelectionParams& params) {
  // One copy serves both halves, so number and beta come from the same word: 0x00020112 is number
  // 0x0112 with beta 2.
  const std::uint32_t deviceVersion = dlg.state.deviceVersion;
  const std::uint16_t deviceBeta = params.deviceBeta == DeviceBetaSource::DeviceVersionHigh
                                       ? static_cast<std::uint16_t>(deviceVersion >> 16)
                                       : static_cast<std::uint16_t>(dlg.state.gamepadType.load());
  const std::string prompt = composePrompt(
      dlg.text(kTextNewFirmware), dlg.text(kTextCurrentIs),
      readLe16(params.header, params.versionOffset), readLe16(params.header, params.betaOffset),
      static_cast<std::uint16_t>(deviceVersion), deviceBeta, params.coding, params.prompt);
  const MessageBoxAnswer answer =
      dlg.ui().messageBox(prompt, dlg.text(kTextTitle), MessageBoxButtons::OkCancel);
  // Only an explicit Cancel stops the update; whatever else the box returns counts as consent.
  if (answer != MessageBoxAnswer::Cancel) {
    return SelectionResult::Confirmed;
  }
  debugLine(dlg.debug(), "MessageBox == IDCANCEL\n");
  // Flag and file change together, so imageOpen does not claim a file that has just been closed.
  // Without this option the file stays open and the caller has to close it.
  if (params.cancelReleasesSharedImage) {
    dlg.ui().enableControl(ControlId::UpdateButton, true);
    dlg.state.imageFile.Close();
    dlg.state.imageOpen = 0;
  }
  return SelectionResult::Cancelled;
}

// The order matters: the prompt takes its numbers from the header bytes, so they must be read
// first. The afterHeaderRead hook runs before the question, so what it sets stays set even when
// the user cancels.
SelectionResult SelectAndConfirmImage(CUpdateDlg& dlg, const SelectionParams& params) {
  const SelectionResult opened = chooseAndOpenImage(dlg, params);
  if (opened != SelectionResult::Confirmed) {
    return opened;
  }
  readImageHeader(params);
  if (params.afterHeaderRead) {
    params.afterHeaderRead();
  }
  return confirmImage(dlg, params);
}

namespace {

/// The image fields every 28-byte-header selection sets from the header it read.
void setImageFieldsFromHeader(CUpdateDlg& dlg, std::span<const std::uint8_t> header) {
  // The offset returns to 0 with every header read, so a new image does not start from an earlier
  // one's position.
  dlg.imageVersion = readLe16(header, 0);
  dlg.imageParam = readLe32(header, 4);
  dlg.imageDataLength = readLe32(header, 8);
  dlg.imageOffset = 0;
}

}  // namespace

// This header has its version at byte 4 and its beta at byte 6. The parameters point at
// workerFile, which must outlive them.
SelectionParams romSelection(CUpdateDlg& dlg, ImageFile& workerFile) {
  SelectionParams params;
  params.file = &workerFile;
  params.header = dlg.romHeader;
  params.versionOffset = 4;
  params.betaOffset = 6;
  params.deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  params.coding = NumberCoding::DigitCoded;
  return params;
}

// Works on the session's shared image file, hence the stored open result and the release on
// cancel. The hook holds dlg by reference, so the parameters must not outlive it.
SelectionParams receiverSelection(CUpdateDlg& dlg) {
  SelectionParams params;
  params.file = &dlg.state.imageFile;
  params.storesOpenResult = true;
  params.header = dlg.jlHeader;
  params.deviceBeta = DeviceBetaSource::GamepadTypeLow;
  params.cancelReleasesSharedImage = true;
  params.afterHeaderRead = [&dlg] { setImageFieldsFromHeader(dlg, dlg.jlHeader); };
  return params;
}

// Uses the same file and header buffer as receiverSelection, so either one overwrites the header
// the other read.
SelectionParams jlSelection(CUpdateDlg& dlg) {
  SelectionParams params;
  params.file = &dlg.state.imageFile;
  params.storesOpenResult = true;
  params.header = dlg.jlHeader;
  params.prompt = PromptKind::ImageOnly;
  params.afterHeaderRead = [&dlg] { setImageFieldsFromHeader(dlg, dlg.jlHeader); };
  return params;
}

// The file belongs to the caller, but the hook still sets the image fields in dlg.
SelectionParams packetSelection(CUpdateDlg& dlg, ImageFile& file) {
  SelectionParams params;
  params.file = &file;
  params.header = dlg.packetHeader;
  params.deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  params.afterHeaderRead = [&dlg] { setImageFieldsFromHeader(dlg, dlg.packetHeader); };
  return params;
}

}  // namespace vantix

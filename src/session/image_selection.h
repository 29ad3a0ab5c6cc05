// SPDX-License-Identifier: MIT
// Image selection and version confirmation, shared by every update worker: the user picks a
// *.dat image in the open-file dialog, the worker opens it and reads its header, and a message
// box shows the image's version beside the device's and asks for OK or Cancel. The variants
// differ only in the parameters below. The prompt shows both versions and the user decides;
// the workers compare them only where a device sets a version floor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ports/front_end.h"

namespace vantix {

class UpdateSession;
class ImageFile;

enum class SelectionResult { NoFile, OpenFailed, Cancelled, Confirmed };

/// How the four numbers of a prompt are shown.
enum class NumberCoding {
  Plain,       ///< stored 112 shows as 1.12
  DigitCoded,  ///< the hexadecimal digits read as decimal: 0x0112 shows as 1.12
};

/// Where the device's beta number comes from.
enum class DeviceBetaSource {
  DeviceVersionHigh,  ///< high 16 bits of deviceVersion
  GamepadTypeLow,     ///< low 16 bits of gamepadType (the receiver)
};

/// What the prompt shows.
enum class PromptKind {
  ImageAndDevice,  ///< "New firmware 1.12 beta2 and current is 1.10" in four formats
  ImageOnly,       ///< "New firmware 1.12 beta2" (jl procedure)
};

struct SelectionParams {
  ImageFile* file = nullptr;  ///< the variant's file object
  bool storesOpenResult =
      false;  ///< shared variants (the shared imageFile): imageOpen := open result
  std::span<std::uint8_t> header;  ///< header buffer; its size is the number of bytes read
  std::size_t versionOffset = 0;   ///< 16-bit little-endian image version in the header
  std::size_t betaOffset = 2;      ///< 16-bit little-endian image beta in the header
  DeviceBetaSource deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  NumberCoding coding = NumberCoding::Plain;
  PromptKind prompt = PromptKind::ImageAndDevice;
  /// Cancel also enables the update button, closes the shared imageFile and sets imageOpen 0.
  bool cancelReleasesSharedImage = false;
  /// Runs right after the header has been read, before the prompt (sets the image fields).
  std::function<void()> afterHeaderRead;
};

/// The image fields every 28-byte-header selection sets from the header it read: version,
/// erase address and payload length, and no payload sent yet.
void setImageFieldsFromHeader(UpdateSession& session, std::span<const std::uint8_t> header);

/// The selection of an image of the 28-byte header without announcing it (the jl paths): file
/// dialog, open, header (which sets the image fields), the file closed again, the prompt with
/// the device's version, and on OK the transfer's 10 ms read time-out and imageVersion set to
/// the header's version word. 1 when confirmed; 0 when no file was chosen, it did not open or
/// the user cancelled.
int selectHeaderImage(UpdateSession& session);

/// The whole procedure: file dialog, open, header, prompt.
SelectionResult selectAndConfirmImage(UpdateSession& session, const SelectionParams& params);

// The procedure's steps, for variants that do more between them (the packet selection checks a
// version floor before the prompt).

/// Shows the file dialog (filter, current directory), stores the path in imagePath and opens
/// it with the variant's file object. NoFile, OpenFailed, or Confirmed when the file is open.
SelectionResult chooseAndOpenImage(UpdateSession& session, const SelectionParams& params);
/// Reads the variant's header bytes from the start of the open file. A short file leaves the
/// rest of the buffer as it was.
void readImageHeader(const SelectionParams& params);
/// Shows the prompt and applies Cancel; Cancelled or Confirmed.
SelectionResult confirmImage(UpdateSession& session, const SelectionParams& params);

/// The file dialog's type of images: text 3 followed by "(*.dat)", files named *.dat.
FileFilter imageFilter(UpdateSession& session);

/// A 16-bit number as shown: digit coding reads the lower-case hexadecimal digits of the value
/// as a decimal number, stopping at the first letter (0x0112 is 112, 0x01A2 is 1, 0xA0 is 0).
std::uint32_t codeNumber(std::uint16_t value, NumberCoding coding);

/// The prompt's text. The format is chosen from the stored betas (non-zero or not); the
/// numbers printed are the coded ones, versions divided by 100 and printed "%.02f".
std::string composePrompt(const std::string& newFirmwareText, const std::string& currentIsText,
                          std::uint16_t imageVersion, std::uint16_t imageBeta,
                          std::uint16_t deviceVersion, std::uint16_t deviceBeta,
                          NumberCoding coding, PromptKind kind);

}  // namespace vantix

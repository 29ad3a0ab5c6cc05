// SPDX-License-Identifier: MIT
// Image selection for the packet protocol, with the version floor of the device's identity and
// the start request that announces the image.
#pragma once

#include <cstdint>

#include "session/image_selection.h"

namespace vantix {

/// 1 when the user confirmed an image and the start request went out; 0 when no file was
/// chosen, it did not open, it is below the floor or was cancelled. An image whose header
/// announces no data, or more data than the file holds, fails the transfer (the failure
/// message) and gives 0 before any prompt.
int selectImageAndStart(UpdateSession& session, std::uint8_t transport);

/// A repeated identity frame within one run (the identity is read into the session): when the
/// person has confirmed an image in this run for this unit while it told the same identity
/// and version, the start request announces that image again, without a question, and the
/// transfer starts over as the device does on it. False, sending nothing, when no confirmation
/// binds this identity: it is to be asked about anew.
bool answerRepeatedIdentity(UpdateSession& session, std::uint8_t transport);

/// The lowest image version (in hundredths) a device of this identity takes; 0 for no floor.
std::uint16_t versionFloor(std::uint16_t identityCode, std::uint8_t identitySubCode);

/// The packet variant of the image selection: reads into `file`, a file object of the caller's
/// that it closes again.
SelectionParams packetSelection(UpdateSession& session, ImageFile& file);

}  // namespace vantix

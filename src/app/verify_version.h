// SPDX-License-Identifier: MIT
// After an update that ended well: the device is found again (it may have restarted) and asked
// its version by its family, so that the front ends say what the device holds now, not only
// what the worker was told. A family that can tell and tells another version than the image's
// turns the success into a failure.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "ports/ui_language.h"

#include "session/firmware_version.h"
#include "session/image_facts.h"

namespace vantix {

class UpdateDialog;

enum class Verification {
  Verified,    ///< the device tells the image's version
  Differs,     ///< the device tells another version: the image is not what it holds
  Unread,      ///< the family can tell, but the device was not found again or gave no version
  CannotTell,  ///< the device's family tells no version after an update
  Stopped,     ///< the person's stop ended the check before its verdict: the device took the
               ///< whole image, and was not asked its version again
};

struct VerifiedVersion {
  Verification verdict = Verification::CannotTell;
  /// The version the device told; nothing when it told none.
  std::optional<FirmwareVersion> device;
  /// The image's version, as the device's family reads it.
  FirmwareVersion image;

  /// Whether the update may be reported as a success: verified, or not to be told.
  bool holds() const {
    return verdict == Verification::Verified || verdict == Verification::CannotTell;
  }
};

/// How often a device that restarts after its update is looked for, how long at most (the
/// dialog's restartWait, which the command line bounds by its --timeout), and after how long
/// the person is told that the updater waits for it.
inline constexpr std::chrono::milliseconds kVerifySearchInterval{100};
inline constexpr std::chrono::milliseconds kRestartWait{30000};
inline constexpr std::chrono::milliseconds kRestartWaitTold{2000};

/// Finds the unit of the dialog's last update again (a search every kVerifySearchInterval on
/// the session's clock, for at most the dialog's restartWait; after kRestartWaitTold the front
/// end is told "Waiting for the device to restart…" until the wait ends; the person's stop
/// ends it within a step, with the verdict Stopped) and asks its family for its version. Runs where
/// the link is the caller's: on the worker's thread as its run's last step, or with no worker
/// running.
VerifiedVersion verifyAfterSuccess(UpdateDialog& session, const ImageFacts& image);

/// The line the front ends show with the success text: "now 1.12, verified", or that the
/// family cannot tell; for a verdict that fails the update, the failure's message (both
/// versions, and what to do); for a stop during the check, what the stop leaves.
std::string verificationText(UiLanguage& language, const VerifiedVersion& verified);

/// "Waiting for the device to restart…", in the user's language.
std::string restartWaitText(UiLanguage& language);

/// A stable lower-case word for the verdict, for logs and machine-readable output.
std::string_view verificationName(Verification verdict);

}  // namespace vantix

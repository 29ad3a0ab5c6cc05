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

/// How long a device that restarts after its update is looked for, and how often.
inline constexpr std::chrono::milliseconds kVerifySearchInterval{100};
inline constexpr int kVerifySearches = 50;

/// Finds the unit of the dialog's last update again (waiting on the session's clock, a bounded
/// number of searches) and asks its family for its version. Runs on the dialog thread, with no
/// worker running.
VerifiedVersion verifyAfterSuccess(UpdateDialog& session, const ImageFacts& image);

/// The line the front ends show beside the success text: "now 1.12, verified", or why the
/// version is not verified.
std::string verificationText(UiLanguage& language, const VerifiedVersion& verified);

/// What a window does with its verified line, the line beside its fixed success text.
struct VerifiedLine {
  enum class Change {
    Keep,  ///< no worker has ended since the last look, or one runs
    Hide,  ///< the last worker ended without a success
    Show,  ///< the last worker ended with a success: `text` says what the device told
  };
  Change change = Change::Keep;
  /// With Show: the device's answer, for the attempt's record.
  VerifiedVersion verified;
  std::string text;
};

/// The windows' look at the verified line once their dialog has handled something (dialog
/// thread). Each worker end is looked at once: `endsLookedAt` is the window's count of the
/// dialog's worker ends it has looked at, and follows workerEnds(). After a success the device
/// is asked again (verifyAfterSuccess with the chosen image) and the line to show is its
/// verificationText.
VerifiedLine verifiedLineAfterWorker(UpdateDialog& dialog, unsigned& endsLookedAt);

/// A stable lower-case word for the verdict, for logs and machine-readable output.
std::string_view verificationName(Verification verdict);

}  // namespace vantix

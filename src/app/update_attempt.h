// SPDX-License-Identifier: MIT
// The rules of one update attempt, the same for every front end: whether anything is to be sent
// at all (the unit ready, the image for it, not already its version on a bench), how the
// image's version stands against the unit's and which of those a front end that answers for
// the person (--yes) may not take, how a run that ended is concluded (the check after a
// success), and the next step after one that did not update the unit. The front ends word them.
#pragma once

#include <optional>

#include "app/update_dialog.h"
#include "app/update_run.h"
#include "app/verify_version.h"
#include "ports/front_end.h"
#include "ports/outcome.h"
#include "session/image_facts.h"
#include "session/unit_facts.h"

namespace vantix {

/// Why an attempt sends nothing, decided before anything is sent.
enum class AttemptSkip {
  None,            ///< the attempt goes on to the click
  NotReady,        ///< no unit, or one not ready for an update
  NotForImage,     ///< the image is another family's
  InvalidImage,    ///< the image is none the updater knows, or not whole for the unit's layout
  TooLarge,        ///< the image holds more than the unit can take
  UpToDate,        ///< one of several at once that has the image's version already
  RefusedOlder,    ///< one of several at once whose firmware is newer than the image
  RefusedUnknown,  ///< one of several at once whose version is unknown (the image may be older)
};

struct AttemptRules {
  bool several = false;         ///< one of several units at once (a bench)
  bool allowReinstall = false;  ///< the same version may be written again
  bool allowOlder = false;      ///< an older image may be written
};

/// The decision before the click for `unit` as its probe left it, told `readiness`.
AttemptSkip skipBeforeSending(const UnitFacts& unit, Readiness readiness, const ImageFacts& image,
                              const AttemptRules& rules);

/// How the image's version stands against the unit's.
enum class VersionStep { Newer, Same, Older, UnitUnknown };
VersionStep versionStep(const UnitFacts& unit, const ImageFacts& image);

/// What the versions alone decide before anything is asked or sent, for one of several units
/// at once (a bench, where nobody is asked about each unit, and the rules of answering for the
/// person apply, see refusedWithoutAsking): the same version is up to date unless reinstalls
/// are allowed; an older image, and any image for a unit of unknown version, are refused unless
/// older images are allowed. None for a single unit (its question decides) and a newer image.
AttemptSkip skipForVersion(VersionStep step, const AttemptRules& rules);

/// What a front end that answers the confirmation for the person may not take: an older image
/// unless allowed, the same version unless allowed, and a unit whose version is unknown unless
/// older images are allowed (it could be one). Nothing when it may answer yes.
std::optional<VersionStep> refusedWithoutAsking(VersionStep step, bool allowOlder,
                                                bool allowReinstall);

/// Whether the confirmation's default answer declines the image: for one older than the unit's
/// firmware or the version it has already, so that Enter never writes it by accident. A newer
/// image (and one for a unit of unknown version, whose question says so) keeps OK.
bool declinedByDefault(VersionStep step);

/// How an attempt ended, as every front end records it.
struct AttemptEnd {
  UpdateOutcome outcome;
  bool refused = false;   ///< the front end refused the confirmation by a rule of its own
  bool stopped = false;   ///< the person stopped the run
  bool timedOut = false;  ///< the run's time ran out before it ended by itself
  /// After a success: what the device told when it was asked again.
  std::optional<VerifiedVersion> verified;

  /// Whether the unit was updated: a success the device, asked again, holds.
  bool updated() const {
    return !refused && !stopped && !timedOut && outcome.kind == OutcomeKind::Succeeded &&
           (!verified || verified->holds());
  }
};

/// The end of a run driven by UpdateRun, with what the check after its success found (the
/// worker's last step, UpdateDialog::lastVerified). `refused` is the front end's own refusal of
/// the confirmation.
AttemptEnd concludeRun(UpdateDialog& dialog, const UpdateRun::Result& ran, bool refused);

/// What the person does after an attempt that did not update the unit.
enum class NextStep {
  None,       ///< after a success or the person's own cancel
  Unchanged,  ///< nothing of the image was written: the unit is as it was
  Replug,     ///< plug the unit out and in (it fell silent, or its return is awaited)
  PlugBack,   ///< the unit left: plug it back in and start again
  BootMode,   ///< it may be left without working firmware: start it in its boot loader
};

/// The next step, from how the run ended (never from texts shown before); `transferStarted`
/// when the image was confirmed and may have been written.
NextStep nextStepAfter(const UpdateOutcome& outcome, bool transferStarted, bool timedOut);

}  // namespace vantix

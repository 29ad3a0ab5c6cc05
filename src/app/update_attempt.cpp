// SPDX-License-Identifier: MIT
#include "app/update_attempt.h"

#include "families/registry.h"

namespace vantix {

AttemptSkip skipBeforeSending(const UnitFacts& unit, Readiness readiness, const ImageFacts& image,
                              const AttemptRules& rules) {
  if (readiness != Readiness::Ready) {
    return AttemptSkip::NotReady;
  }
  switch (fitFor(image, familyOf(unit), unit.deviceVariant)) {
    case ImageFit::Fits:
      break;
    case ImageFit::WrongFamily:
      return AttemptSkip::NotForImage;
    case ImageFit::Invalid:
      return AttemptSkip::InvalidImage;
    case ImageFit::TooLarge:
      return AttemptSkip::TooLarge;
  }
  return skipForVersion(versionStep(unit, image), rules);
}

AttemptSkip skipForVersion(VersionStep step, const AttemptRules& rules) {
  if (!rules.several) {
    return AttemptSkip::None;
  }
  if (step == VersionStep::Same && !rules.allowReinstall) {
    return AttemptSkip::UpToDate;
  }
  if (step == VersionStep::Older && !rules.allowOlder) {
    return AttemptSkip::RefusedOlder;
  }
  if (step == VersionStep::UnitUnknown && !rules.allowOlder) {
    return AttemptSkip::RefusedUnknown;
  }
  return AttemptSkip::None;
}

VersionStep versionStep(const UnitFacts& unit, const ImageFacts& image) {
  const ProtocolFamily& family = familyOf(unit);
  const std::optional<FirmwareVersion> current = family.deviceVersion(unit);
  if (!current) {
    return VersionStep::UnitUnknown;
  }
  const int order = compareVersions(family.imageVersion(image), *current);
  return order > 0 ? VersionStep::Newer : order == 0 ? VersionStep::Same : VersionStep::Older;
}

std::optional<VersionStep> refusedWithoutAsking(VersionStep step, bool allowOlder,
                                                bool allowReinstall) {
  switch (step) {
    case VersionStep::Newer:
      return std::nullopt;
    case VersionStep::Same:
      return allowReinstall ? std::nullopt : std::optional(step);
    case VersionStep::Older:
    case VersionStep::UnitUnknown:
      return allowOlder ? std::nullopt : std::optional(step);
  }
  return step;
}

bool declinedByDefault(VersionStep step) {
  return step == VersionStep::Older || step == VersionStep::Same;
}

AttemptEnd concludeRun(UpdateDialog& dialog, const UpdateRun::Result& ran, bool refused) {
  AttemptEnd end;
  end.outcome = dialog.outcome();
  end.refused = refused;
  end.stopped = ran.ending == UpdateRun::Ending::Stopped;
  end.timedOut = ran.ending == UpdateRun::Ending::TimedOut;
  // The check after a success was the worker's last step: a device that tells another version,
  // or none where its family could tell, has turned the run's success into a failure. A stop
  // that ended the check is kept as such: the image was sent, the check did not finish.
  const bool ended = ran.ending == UpdateRun::Ending::Ended ||
                     (ran.ending == UpdateRun::Ending::Stopped && !dialog.workerRunning());
  if (ended && !refused) {
    end.verified = dialog.lastVerified();
  }
  return end;
}

NextStep nextStepAfter(const UpdateOutcome& outcome, bool transferStarted, bool timedOut) {
  if (timedOut) {
    return NextStep::Replug;
  }
  switch (outcome.kind) {
    case OutcomeKind::Succeeded:
    case OutcomeKind::Cancelled:
      return NextStep::None;
    case OutcomeKind::AwaitingDevice:
      return NextStep::Replug;
    case OutcomeKind::Failed:
    case OutcomeKind::None:
      break;
  }
  switch (outcome.reason) {
    case FailureReason::ImageUnreadable:
    case FailureReason::WrongImage:
    case FailureReason::InvalidImage:
    case FailureReason::ImageTooLarge:
    case FailureReason::BelowVersionFloor:
      // Refused before anything of the image was written.
      return NextStep::Unchanged;
    case FailureReason::DeviceLeft:
      return NextStep::PlugBack;
    case FailureReason::DeviceSilent:
      return NextStep::Replug;
    case FailureReason::VersionDiffers:
    case FailureReason::VersionUnread:
      // The failure's own message says what to do with a device that does not hold the image.
      return NextStep::None;
    case FailureReason::DeviceError:
    case FailureReason::WriteFailed:
    case FailureReason::Stopped:
    case FailureReason::None:
      break;
  }
  return transferStarted ? NextStep::BootMode : NextStep::Unchanged;
}

}  // namespace vantix

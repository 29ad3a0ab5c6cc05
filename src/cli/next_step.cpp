// SPDX-License-Identifier: MIT
#include "cli/next_step.h"

namespace vantix::cli {

// Picks the next step by falling precedence: an expired wait decides first, then the kind of
// outcome, then the failure reason, and last whether the transfer had started.
std::optional<CliText> nextStepAfter(const RunEnd& end) {
  if (end.timedOut) {
    return CliText::NextReplug;
  }
  switch (end.outcome.kind) {
    case OutcomeKind::Succeeded:
    case OutcomeKind::Cancelled:
      return std::nullopt;
    case OutcomeKind::AwaitingDevice:
      return CliText::NextReplug;
    case OutcomeKind::Failed:
    case OutcomeKind::None:
      break;
  }
  switch (end.outcome.reason) {
    case FailureReason::ImageUnreadable:
    case FailureReason::WrongImage:
    case FailureReason::InvalidImage:
    case FailureReason::BelowVersionFloor:
      // Refused before anything of the image was written.
      return CliText::NextUnchanged;
    case FailureReason::DeviceLeft:
      return CliText::NextPlugBack;
    case FailureReason::DeviceSilent:
      return CliText::NextReplug;
    case FailureReason::DeviceError:
    case FailureReason::WriteFailed:
    case FailureReason::Stopped:
    case FailureReason::None:
      break;
  }
  // These reasons do not tell how far the run got, so transferStarted decides: once it is true the
  // device may already be erased, and NextUnchanged would be wrong.
  return end.transferStarted ? CliText::NextBootMode : CliText::NextUnchanged;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "cli/next_step.h"

#include <gtest/gtest.h>

namespace vantix::cli {
namespace {

// The line after a run that did not update the device follows the run's end alone: whether
// anything was sent, why it failed, whether the time-out ended it.
TEST(NextStepTest, EachEndHasItsStep) {
  // The empty outcome stands in three rows to show what the two flags decide by themselves:
  // nothing sent gives NextUnchanged, sent gives NextBootMode, and sent with a time-out gives
  // NextReplug. For failures the reason decides instead: all of them have transferStarted set, yet
  // WrongImage still gives NextUnchanged while WriteFailed gives NextBootMode.
  const struct {
    UpdateOutcome outcome;
    bool transferStarted;
    bool timedOut;
    // Empty means that no line follows, as after a success or a cancellation.
    std::optional<CliText> step;
  } cases[] = {
      {UpdateOutcome::succeeded(), true, false, std::nullopt},
      {UpdateOutcome::cancelled(), false, false, std::nullopt},
      {UpdateOutcome::failed(FailureReason::WrongImage), true, false, CliText::NextUnchanged},
      {UpdateOutcome::failed(FailureReason::InvalidImage), true, false, CliText::NextUnchanged},
      {UpdateOutcome::failed(FailureReason::BelowVersionFloor), true, false,
       CliText::NextUnchanged},
      {UpdateOutcome::failed(FailureReason::DeviceError), true, false, CliText::NextBootMode},
      {UpdateOutcome::failed(FailureReason::WriteFailed), true, false, CliText::NextBootMode},
      {UpdateOutcome::failed(FailureReason::DeviceSilent), true, false, CliText::NextReplug},
      {UpdateOutcome::failed(FailureReason::DeviceLeft), true, false, CliText::NextPlugBack},
      {UpdateOutcome{}, true, false, CliText::NextBootMode},
      {UpdateOutcome{}, false, false, CliText::NextUnchanged},
      {UpdateOutcome::awaitingDevice(), true, false, CliText::NextReplug},
      {UpdateOutcome{}, true, true, CliText::NextReplug},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since the rows share one assertion.
    SCOPED_TRACE(std::string(outcomeKindName(c.outcome.kind)) + " " +
                 std::string(failureReasonName(c.outcome.reason)) +
                 (c.transferStarted ? " sent" : "") + (c.timedOut ? " timed out" : ""));
    // Both sides can be empty, so a step where none is expected fails too.
    EXPECT_EQ(nextStepAfter({c.outcome, c.transferStarted, c.timedOut}), c.step);
  }
}

}  // namespace
}  // namespace vantix::cli

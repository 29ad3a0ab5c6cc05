// SPDX-License-Identifier: MIT
// The rules of one attempt that every front end follows.
#include "app/update_attempt.h"

#include <gtest/gtest.h>

#include <string>

namespace vantix {
namespace {

// The step after a run that did not update the device follows the run's end alone: whether
// anything was sent, why it failed, whether the time-out ended it.
TEST(UpdateAttemptTest, EachEndHasItsNextStep) {
  const struct {
    UpdateOutcome outcome;
    bool transferStarted;
    bool timedOut;
    NextStep step;
  } cases[] = {
      {UpdateOutcome::succeeded(), true, false, NextStep::None},
      {UpdateOutcome::cancelled(), false, false, NextStep::None},
      {UpdateOutcome::failed(FailureReason::WrongImage), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::InvalidImage), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::BelowVersionFloor), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::DeviceError), true, false, NextStep::BootMode},
      {UpdateOutcome::failed(FailureReason::WriteFailed), true, false, NextStep::BootMode},
      {UpdateOutcome::failed(FailureReason::DeviceSilent), true, false, NextStep::Replug},
      {UpdateOutcome::failed(FailureReason::DeviceLeft), true, false, NextStep::PlugBack},
      {UpdateOutcome{}, true, false, NextStep::BootMode},
      {UpdateOutcome{}, false, false, NextStep::Unchanged},
      {UpdateOutcome::awaitingDevice(), true, false, NextStep::Replug},
      {UpdateOutcome{}, true, true, NextStep::Replug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(outcomeKindName(c.outcome.kind)) + " " +
                 std::string(failureReasonName(c.outcome.reason)) +
                 (c.transferStarted ? " sent" : "") + (c.timedOut ? " timed out" : ""));
    EXPECT_EQ(nextStepAfter(c.outcome, c.transferStarted, c.timedOut), c.step);
  }
}

// Answering for the person takes a newer image only, unless the caller allows more.
TEST(UpdateAttemptTest, AnsweringForThePersonTakesOnlyWhatItWasAllowed) {
  const struct {
    VersionStep step;
    bool allowOlder;
    bool allowReinstall;
    bool refused;
  } cases[] = {
      {VersionStep::Newer, false, false, false},      {VersionStep::Same, false, false, true},
      {VersionStep::Same, false, true, false},        {VersionStep::Same, true, false, true},
      {VersionStep::Older, false, false, true},       {VersionStep::Older, false, true, true},
      {VersionStep::Older, true, false, false},       {VersionStep::UnitUnknown, false, true, true},
      {VersionStep::UnitUnknown, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.step) << " older " << c.allowOlder
                                    << " reinstall " << c.allowReinstall);
    EXPECT_EQ(refusedWithoutAsking(c.step, c.allowOlder, c.allowReinstall).has_value(), c.refused);
  }
}

}  // namespace
}  // namespace vantix

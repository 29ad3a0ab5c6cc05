// SPDX-License-Identifier: MIT
// The record every front end builds of an attempt: the outcome word is chosen once, from how
// the attempt ended, and the unit is named by its own facts.
#include <gtest/gtest.h>

#include "history/attempt_record.h"

namespace vantix::history {
namespace {

TEST(AttemptRecordTest, TheOutcomeWordComesFromHowTheAttemptEnded) {
  VerifiedVersion verified;
  verified.verdict = Verification::Verified;
  VerifiedVersion differs;
  differs.verdict = Verification::Differs;
  differs.device = FirmwareVersion{110, 0};
  VerifiedVersion cannotTell;
  cannotTell.verdict = Verification::CannotTell;
  VerifiedVersion checkStopped;
  checkStopped.verdict = Verification::Stopped;
  const auto ended = [](UpdateOutcome outcome, bool refused = false, bool stopped = false,
                        bool timedOut = false, std::optional<VerifiedVersion> verdict = {}) {
    return AttemptEnd{outcome, refused, stopped, timedOut, verdict};
  };
  const struct {
    const char* what;
    AttemptEnd end;
    const char* outcome;
    const char* reason;
    const char* verification = "";  ///< the check's verdict, after a checked success
    const char* versionAfter = "";
  } cases[] = {
      {"success, verified", ended(UpdateOutcome::succeeded(), false, false, false, verified),
       "succeeded", "none", "verified"},
      {"success a family cannot tell",
       ended(UpdateOutcome::succeeded(), false, false, false, cannotTell), "succeeded", "none",
       "not_verifiable"},
      // The check after the success overturned it: the run's own outcome says so.
      {"success the device does not hold",
       ended(UpdateOutcome::failed(FailureReason::VersionDiffers), false, false, false, differs),
       "failed", "version_differs", "version_differs", "1.10"},
      // A check the run's time cut short is no verdict.
      {"its time ran out after the check began",
       ended(UpdateOutcome::succeeded(), false, false, true, verified), "timed_out", "none"},
      {"cancelled at the question", ended(UpdateOutcome::cancelled()), "cancelled", "none"},
      {"a refusal under the front end's own rule", ended(UpdateOutcome::cancelled(), true),
       "failed", "refused"},
      // A stop that ended the check after the success: the image was sent, the check did not
      // finish. The window's stop is the run's own outcome, the command line's its run's end.
      {"stopped during the check, in a window",
       ended(UpdateOutcome::failed(FailureReason::Stopped), false, false, false, checkStopped),
       "stopped", "stopped", "check_stopped"},
      {"stopped during the check, on the command line",
       ended(UpdateOutcome::failed(FailureReason::Stopped), false, true, false, checkStopped),
       "stopped", "stopped", "check_stopped"},
      {"the person stopped it",
       ended(UpdateOutcome::failed(FailureReason::DeviceSilent), false, true), "stopped",
       "stopped"},
      {"the worker obeyed a stop", ended(UpdateOutcome::failed(FailureReason::Stopped)), "stopped",
       "stopped"},
      {"its time ran out", ended(UpdateOutcome::failed(FailureReason::Stopped), false, false, true),
       "timed_out", "none"},
      {"ended while the device was away", ended(UpdateOutcome::awaitingDevice()), "stopped",
       "awaiting_device"},
      {"a failure", ended(UpdateOutcome::failed(FailureReason::DeviceLeft)), "failed",
       "device_left"},
      {"no word of its own", ended(UpdateOutcome{}), "failed", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Record record;
    describeEnd(record, c.end);
    EXPECT_EQ(record.outcome, c.outcome);
    EXPECT_EQ(record.reason, c.reason);
    EXPECT_EQ(record.verification, c.verification);
    EXPECT_EQ(record.versionAfter, c.versionAfter);
  }
}

TEST(AttemptRecordTest, TheUnitIsNamedByItsOwnFacts) {
  UnitFacts unit = listedUnit(MakerVendorId, 0x3209);
  unit.path = "sim:hidraw3";
  unit.port = "1-2.4";
  unit.deviceVersion = 0x0110;  // digit-coded: 1.10
  Record record = newRecord("window");
  describeUnit(record, unit);
  EXPECT_EQ(record.frontEnd, "window");
  EXPECT_EQ(record.path, "sim:hidraw3");
  EXPECT_EQ(record.portPath, "1-2.4");
  EXPECT_EQ(record.productLine, "3209");
  EXPECT_EQ(record.product, "3209");
  EXPECT_EQ(record.kind, "rom_controller");
  EXPECT_EQ(record.versionBefore, "1.10");
}

}  // namespace
}  // namespace vantix::history

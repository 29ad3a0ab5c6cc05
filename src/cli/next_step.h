// SPDX-License-Identifier: MIT
// What the person does after a run that did not update the device: one line naming the state
// the device is left in and the next step, chosen from how the run ended (the outcome's kind
// and reason, whether anything was sent), never from the texts shown before it.
#pragma once

#include <optional>

#include "cli/cli_texts.h"
#include "ports/outcome.h"

namespace vantix::cli {

/// How a run of `update` ended, as far as the next step is concerned.
struct RunEnd {
  UpdateOutcome outcome;
  bool transferStarted = false;  ///< the image was confirmed: the device may have been erased
  bool timedOut = false;         ///< --timeout ended the wait for the device
};

/// The line to show after the run's own words; nothing after a success or a person's cancel.
std::optional<CliText> nextStepAfter(const RunEnd& end);

}  // namespace vantix::cli

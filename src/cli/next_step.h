// SPDX-License-Identifier: MIT
// The command line's words for the next step after a run that did not update the device (the
// step itself is the attempt's rule, app/update_attempt).
#pragma once

#include <optional>

#include "app/update_attempt.h"
#include "cli/cli_texts.h"

namespace vantix::cli {

/// The line to show after the run's own words; nothing after a success or a person's cancel.
std::optional<CliText> nextStepText(NextStep step);

}  // namespace vantix::cli

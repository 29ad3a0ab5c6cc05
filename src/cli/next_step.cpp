// SPDX-License-Identifier: MIT
#include "cli/next_step.h"

namespace vantix::cli {

std::optional<CliText> nextStepText(NextStep step) {
  switch (step) {
    case NextStep::None:
      return std::nullopt;
    case NextStep::Unchanged:
      return CliText::NextUnchanged;
    case NextStep::Replug:
      return CliText::NextReplug;
    case NextStep::PlugBack:
      return CliText::NextPlugBack;
    case NextStep::BootMode:
      return CliText::NextBootMode;
  }
  return std::nullopt;
}

}  // namespace vantix::cli

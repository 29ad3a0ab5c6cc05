// SPDX-License-Identifier: MIT
// A worker for the windows' ending stories: it goes on until the link is closed under it,
// moving the bar, and then asks the user three things; what it was answered is kept for the
// test to look at.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "session/update_session.h"

namespace vantix::test {

struct LateAnswers {
  std::atomic<int> okCancel{0};
  std::atomic<int> okOnly{0};
  std::atomic<int> fileChosen{-1};
};
inline LateAnswers lateAnswers;

inline int workerThatRunsUntilTheLinkCloses(UpdateSession& dlg) {
  std::array<std::uint8_t, 64> report{};
  for (int i = 0;; ++i) {
    dlg.ui().setProgressPos(1 + i % 30);  // never the late call's 33
    std::uint32_t result = 0;
    {
      auto lock = dlg.link.exchangeLock();
      result = dlg.link.ReadReport(report);
    }
    if (result == kReadNoHandle) {
      break;
    }
  }
  lateAnswers.okCancel =
      static_cast<int>(dlg.ui().messageBox("late", "late", MessageBoxButtons::OkCancel));
  lateAnswers.okOnly = static_cast<int>(dlg.ui().messageBox("late", "late", MessageBoxButtons::Ok));
  lateAnswers.fileChosen = dlg.ui().openFileDialog(FileDialogRequest{}).has_value() ? 1 : 0;
  dlg.ui().setProgressPos(33);
  return 0;
}

}  // namespace vantix::test

// SPDX-License-Identifier: MIT
// A worker for the windows' ending stories: it goes on until the link is closed under it,
// moving the bar, and then offers an image, tells a notice and asks for an image; what it was
// answered is kept for the test to look at.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "session/update_session.h"

namespace vantix::test {

struct LateAnswers {
  std::atomic<int> offerConfirmed{-1};  ///< 1 confirmed, 0 declined
  std::atomic<int> noticeTold{0};       ///< 1 once the notice has returned
  std::atomic<int> fileChosen{-1};
};
inline LateAnswers lateAnswers;

inline int workerThatRunsUntilTheLinkCloses(UpdateSession& dlg) {
  std::array<std::uint8_t, 64> report{};
  for (int i = 0;; ++i) {
    dlg.frontEnd().progress(1 + i % 30);  // never the late call's 33
    std::uint32_t result = 0;
    {
      auto lock = dlg.link.exchangeLock();
      result = dlg.link.readReport(report);
    }
    if (result == kReadNoHandle) {
      break;
    }
  }
  lateAnswers.offerConfirmed = dlg.frontEnd().confirmOffer({"late", "late"}) ? 1 : 0;
  dlg.frontEnd().notice({"late", "late", NoticeKind::Information});
  lateAnswers.noticeTold = 1;
  lateAnswers.fileChosen = dlg.frontEnd().chooseImage(FileDialogRequest{}).has_value() ? 1 : 0;
  dlg.frontEnd().progress(33);
  return 0;
}

}  // namespace vantix::test

// SPDX-License-Identifier: MIT
// A front end that shows nothing, for runs of the dialog's logic that nobody watches (the
// device survey, the command line's look at a device before it judges an image for it).
#pragma once

#include <optional>
#include <string>

#include "ports/front_end.h"

namespace vantix {

/// Shows nothing: it keeps whether the device was said to be ready, declines every offer and
/// question, and chooses no image.
class SilentFrontEnd final : public UpdateFrontEnd {
 public:
  void opening() override {}
  std::optional<std::string> chooseImage(const FileDialogRequest&) override { return std::nullopt; }
  bool confirmOffer(const Offer&) override { return false; }
  void progress(int) override {}
  void notice(const Notice&) override {}
  void outcome(const UpdateOutcome&, const Notice&) override {}
  void successMark(bool) override {}
  void waiting(const std::string&) override {}
  void verified(const Notice&) override {}
  void readiness(Readiness now) override { ready = now == Readiness::Ready; }
  void status(const std::string&) override {}
  void busy(bool) override {}
  bool askToStop(const Notice&, const std::function<bool()>&) override { return false; }

  /// The device was said to be ready, and not said otherwise since.
  bool ready = false;
};

}  // namespace vantix

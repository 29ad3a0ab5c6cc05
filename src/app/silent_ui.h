// SPDX-License-Identifier: MIT
// A user interface that shows nothing, for runs of the dialog's logic that nobody watches
// (the device survey).
#pragma once

#include <optional>
#include <string>

#include "ports/user_interface.h"

namespace vantix {

/// A user interface that shows nothing: it keeps the update button's state, answers every
/// question with Cancel (OK where OK is the only button) and chooses no file.
class SilentUi final : public UserInterface {
 public:
  void enableControl(ControlId control, bool enabled) override {
    if (control == ControlId::UpdateButton) {
      buttonEnabled = enabled;
    }
  }
  void showControl(ControlId, bool) override {}
  void setControlText(ControlId, const std::string&) override {}
  void setWindowTitle(const std::string&) override {}
  void setProgressRange(int, int) override {}
  void setProgressPos(int) override {}
  MessageBoxAnswer messageBox(const std::string&, const std::string&,
                              MessageBoxButtons buttons) override {
    return buttons == MessageBoxButtons::Ok ? MessageBoxAnswer::Ok : MessageBoxAnswer::Cancel;
  }
  std::optional<std::string> openFileDialog(const FileDialogRequest&) override {
    return std::nullopt;
  }
  void beginWaitCursor() override {}
  void endWaitCursor() override {}

  bool buttonEnabled = false;
};

}  // namespace vantix

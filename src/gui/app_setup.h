// SPDX-License-Identifier: MIT
// What both programs set up on their application object before the window opens.
#pragma once

#include <QApplication>
#include <memory>
#include <optional>

#include "ports/ui_language.h"

namespace vantix::gui {

/// The desktop entry's id: the icon's name, the .desktop and metainfo files' names.
inline constexpr const char* kDesktopId = "org.vantix.Update";

/// Names the application after its desktop entry, gives it the icon, and loads the toolkit's
/// own texts (standard buttons, the file dialog) in simplified Chinese when the updater's
/// texts are Chinese. The program quits when the window says the dialog has ended, not when
/// the window hides.
void prepareApplication(QApplication& app, UiLanguage& language);

/// Answers `--help` (with `usage`) and `--version` on standard output before any window is
/// opened, so they work without a display. The exit status when the program is to end now;
/// nothing when it goes on.
std::optional<int> answerInfoOptions(int argc, char** argv, const char* program, const char* usage);

/// The application object. Without a display to open the window on, says so in one line on
/// standard error and ends the program with status 1, where Qt itself would abort.
std::unique_ptr<QApplication> makeApplication(int& argc, char** argv, const char* program);

}  // namespace vantix::gui

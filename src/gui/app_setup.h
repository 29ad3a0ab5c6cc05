// What both programs set up on their application object before the window opens.
#pragma once

#include <QApplication>

#include "ports/ui_language.h"

namespace vantix::gui {

/// The desktop entry's id: the icon's name, the .desktop and metainfo files' names.
inline constexpr const char* kDesktopId = "org.vantix.Update";

/// Names the application after its desktop entry, gives it the icon, and loads the toolkit's
/// own texts (standard buttons, the file dialog) in simplified Chinese when the updater's
/// texts are Chinese. The program quits when the window says the dialog has ended, not when
/// the window hides.
void prepareApplication(QApplication& app, UiLanguage& language);

}  // namespace vantix::gui

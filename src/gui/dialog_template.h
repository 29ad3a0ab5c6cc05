// SPDX-License-Identifier: MIT
// Dialog template 102 as the window lays it out: the dialog's size and its controls'
// rectangles in dialog units, converted to pixels with the metrics of the dialog font the way
// dialog managers do it (a horizontal unit is a quarter of the font's average character
// width, a vertical unit an eighth of its height).
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <array>
#include <string>

#include "ports/user_interface.h"

namespace vantix::gui {

/// The dialog's client area in dialog units: the template's, with a row for the status line
/// under the button.
inline constexpr int kDialogWidthDlu = 251;
inline constexpr int kDialogHeightDlu = 172;

/// A control of the template: where it sits (the window aligns each control's text itself).
struct TemplateControl {
  ControlId id;
  int x, y, width, height;  ///< dialog units
};

/// The five controls in the template's order.
inline constexpr std::array<TemplateControl, 5> kTemplateControls{{
    {ControlId::Progress, 7, 7, 237, 14},
    {ControlId::UpdateButton, 7, 133, 237, 22},
    {ControlId::DoneLabel, 83, 117, 85, 12},
    {ControlId::Instructions, 7, 25, 237, 75},
    {ControlId::ReceiverNotice, 7, 105, 237, 8},
}};

/// The template's own texts, shown until initialisation replaces them.
inline constexpr const char* kTemplateCaption = "s";
inline constexpr const char* kTemplateButtonText = "USB_Update";
inline constexpr const char* kTemplateDoneText = "Firmware upgraded!";
inline constexpr const char* kTemplateInstructionsText = "静态";

/// The dialog font: the desktop's default size (the application font's), from a family with
/// CJK glyphs so both languages render.
QFont makeDialogFont();

/// Pixels per 4 horizontal and per 8 vertical dialog units of `font`.
struct DialogBaseUnits {
  int x = 0;  ///< average character width (of the 52 Latin letters, rounded)
  int y = 0;  ///< character height
};
DialogBaseUnits dialogBaseUnits(const QFont& font);

/// A rectangle in dialog units as pixels.
QRect fromDialogUnits(const DialogBaseUnits& units, int x, int y, int width, int height);
QSize dialogSize(const DialogBaseUnits& units);

/// The open-file dialog's name filters: one entry per type, "description (patterns)", the
/// patterns separated by spaces. {"File type(*.dat)", {"*.dat"}} gives "File type(*.dat) (*.dat)".
QStringList nameFiltersFrom(const std::vector<FileFilter>& filters);

}  // namespace vantix::gui

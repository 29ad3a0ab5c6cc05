// SPDX-License-Identifier: MIT
#include "gui/dialog_template.h"

#include <QApplication>
#include <QFontMetrics>

namespace vantix::gui {
namespace {

/// a * b / c rounded to the nearest, for the non-negative values a layout has.
int mulDiv(int a, int b, int c) {
  return static_cast<int>((static_cast<long long>(a) * b + c / 2) / c);
}

}  // namespace

QFont makeDialogFont() {
  QFont font;
  // Families with simplified Chinese glyphs first, so that a Chinese text and an English one
  // have the same metrics; the platform's sans-serif face after them.
  font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                    QStringLiteral("Source Han Sans SC"), QStringLiteral("Droid Sans Fallback"),
                    QStringLiteral("Sans Serif")});
  font.setStyleHint(QFont::SansSerif);
  // The desktop's default size: the layout is in dialog units of this font, so the template's
  // proportions hold at any size.
  const QFont desktop = QApplication::font();
  if (desktop.pointSizeF() > 0) {
    font.setPointSizeF(desktop.pointSizeF());
  } else if (desktop.pixelSize() > 0) {
    font.setPixelSize(desktop.pixelSize());
  }
  return font;
}

DialogBaseUnits dialogBaseUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  const int width = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(width / 26 + 1) / 2, metrics.height()};
}

QRect fromDialogUnits(const DialogBaseUnits& units, int x, int y, int width, int height) {
  return {mulDiv(x, units.x, 4), mulDiv(y, units.y, 8), mulDiv(width, units.x, 4),
          mulDiv(height, units.y, 8)};
}

QSize dialogSize(const DialogBaseUnits& units) {
  return fromDialogUnits(units, 0, 0, kDialogWidthDlu, kDialogHeightDlu).size();
}

QStringList nameFiltersFrom(const std::vector<FileFilter>& filters) {
  QStringList result;
  for (const FileFilter& filter : filters) {
    QStringList patterns;
    for (const std::string& pattern : filter.patterns) {
      patterns << QString::fromStdString(pattern);
    }
    result << QString::fromStdString(filter.description) + QStringLiteral(" (") +
                  patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return result;
}

}  // namespace vantix::gui

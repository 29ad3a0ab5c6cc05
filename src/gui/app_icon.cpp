// SPDX-License-Identifier: MIT
#include "gui/app_icon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace vantix::gui {

QIcon applicationIcon() {
  // Rendered here rather than left to an icon-engine plugin, so the window has its icon
  // wherever Qt's SVG module is.
  QSvgRenderer renderer(QStringLiteral(":/vantix/org.vantix.Update.svg"));
  QIcon icon;
  if (!renderer.isValid()) {
    return icon;
  }
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace vantix::gui

// SPDX-License-Identifier: MIT
// The application's icon: a controller with an upward arrow, drawn from the SVG that is also
// installed into the desktop's icon theme.
#pragma once

#include <QIcon>

namespace vantix::gui {

/// The icon at the sizes title bars, task bars and menus use.
QIcon applicationIcon();

}  // namespace vantix::gui

// SPDX-License-Identifier: MIT
// The window's own word about a device it serves that this user may not open: such a device
// looks like no device to the updater, and users who start the window from the desktop's menu
// never see the standard error stream.
#pragma once

#include <QString>

#include "ports/hid.h"
#include "ports/ui_language.h"

namespace vantix::gui {

/// The notice, in the updater's language, when the platform finds a device on `bus` that the
/// updater serves and this user may not open (platform/device_access.h); empty otherwise. It
/// says how to fix it: install the platform's rules, then plug the device in again.
QString accessNotice(HidBus& bus, UiLanguage& language);

}  // namespace vantix::gui

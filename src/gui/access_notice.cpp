// SPDX-License-Identifier: MIT
#include "gui/access_notice.h"

#include "platform/device_access.h"

namespace vantix::gui {

// Asks the platform for a connected device that is closed to this user and puts its rules file
// into the notice, in Chinese for ChinesePrc and in English for any other language. Nothing is
// kept between calls, so each asks afresh.
QString accessNotice(HidBus& bus, UiLanguage& language) {
  const std::optional<platform::ClosedDevice> closed = platform::closedDevice(bus);
  if (!closed) {
    return {};
  }
  const QString rules = QString::fromStdString(closed->rulesFile);
  if (language.userDefaultUiLanguage() == UiLanguageId::ChinesePrc) {
    return QStringLiteral(
               "已连接设备，但当前用户无权打开它。请以管理员身份安装 udev 规则（%1），"
               "然后拔下设备再重新插入。")
        .arg(rules);
  }
  return QStringLiteral(
             "A device is connected, but this user may not open it. Install the udev rules "
             "(%1) as root, then unplug the device and plug it in again.")
      .arg(rules);
}

}  // namespace vantix::gui

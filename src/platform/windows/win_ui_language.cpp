// SPDX-License-Identifier: MIT
#include "platform/windows/win_ui_language.h"

#include <windows.h>

namespace vantix {

std::uint16_t WindowsUiLanguage::userDefaultUiLanguage() {
  return ::GetUserDefaultUILanguage();
}

}  // namespace vantix

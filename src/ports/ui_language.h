// SPDX-License-Identifier: MIT
// The user's default user-interface language, as a language id.
#pragma once

#include <cstdint>

namespace vantix {

/// The user's interface language, as far as the updater tells languages apart. Each platform
/// translates its own notion (a locale, a language id) into one of these.
enum class UiLanguageId : std::uint8_t {
  ChinesePrc,    ///< Chinese of the People's Republic (simplified): the Chinese texts
  ChineseOther,  ///< Chinese of Taiwan, Hong Kong, Macao or Singapore
  English,
  Other,
};

class UiLanguage {
 public:
  virtual ~UiLanguage() = default;
  /// Asked afresh at every use, from any thread.
  virtual UiLanguageId userDefaultUiLanguage() = 0;
};

}  // namespace vantix

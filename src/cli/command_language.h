// SPDX-License-Identifier: MIT
// The language of the command line's texts.
#pragma once

#include <string_view>

#include "ports/ui_language.h"

namespace vantix::cli {

/// The language `--lang` names ("zh" or "en"), or else the user's as it is when the command
/// starts. Settled once: a command speaks one language from its first line to its last, and
/// asking the system again for every line printed would cost (`history` prints many).
class CommandLanguage final : public UiLanguage {
 public:
  CommandLanguage(std::string_view lang, UiLanguage& user)
      : id_(lang == "zh"   ? UiLanguageId::ChinesePrc
            : lang == "en" ? UiLanguageId::English
                           : user.userDefaultUiLanguage()) {}
  UiLanguageId userDefaultUiLanguage() override { return id_; }

 private:
  UiLanguageId id_;
};

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// A UI language set by the test or the caller, changeable while the updater runs.
#pragma once

#include <atomic>

#include "ports/ui_language.h"

namespace vantix::test {

class FixedUiLanguage final : public UiLanguage {
 public:
  explicit FixedUiLanguage(UiLanguageId id = UiLanguageId::English) : id_(id) {}
  void set(UiLanguageId id) { id_ = id; }
  UiLanguageId userDefaultUiLanguage() override { return id_; }

 private:
  std::atomic<UiLanguageId> id_;
};

}  // namespace vantix::test

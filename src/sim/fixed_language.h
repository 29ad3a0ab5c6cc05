// SPDX-License-Identifier: MIT
// A UI language set by the test or the caller, changeable while the updater runs.
#pragma once

#include <atomic>

#include "ports/ui_language.h"

namespace vantix::sim {

class FixedUiLanguage final : public UiLanguage {
 public:
  explicit FixedUiLanguage(std::uint16_t id = kLangEnglishUs) : id_(id) {}
  void set(std::uint16_t id) { id_ = id; }
  std::uint16_t userDefaultUiLanguage() override { return id_; }

 private:
  std::atomic<std::uint16_t> id_;
};

}  // namespace vantix::sim

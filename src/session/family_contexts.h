// SPDX-License-Identifier: MIT
// What a protocol family keeps in a session from one run to the next (headers it read, the
// addresses its device told). The session holds one context per family type without knowing
// the families: a family asks for its own type and gets the same object every time.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

namespace vantix {

class FamilyContexts {
 public:
  /// The context of type `Context`, made (value-initialised) at its first use. The reference
  /// stays valid as long as this object.
  template <class Context>
  Context& get() {
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_) {
      if (slot.type == std::type_index(typeid(Context))) {
        return *static_cast<Context*>(slot.object.get());
      }
    }
    auto object = std::make_shared<Context>();
    Context& context = *object;
    slots_.push_back({std::type_index(typeid(Context)), std::move(object)});
    return context;
  }

 private:
  struct Slot {
    std::type_index type;
    std::shared_ptr<void> object;
  };
  std::mutex mutex_;
  std::vector<Slot> slots_;
};

}  // namespace vantix

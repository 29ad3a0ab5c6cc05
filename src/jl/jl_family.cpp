// SPDX-License-Identifier: MIT
#include "jl/jl_family.h"

#include "jl/jl_exchange.h"
#include "jl/jl_update.h"
#include "session/update_state.h"

namespace vantix {
namespace {

class JlFamily final : public JlProductFamily {
 public:
  std::string_view name() const override { return "jl"; }
  bool claims(const UnitFacts& unit) const override { return unit.fam3208 != 0; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {
        {"jl_controller", "jl controller", "jl 手柄"},
        {"jl_boot_loader", "jl controller in its boot loader", "引导模式的 jl 手柄"},
    };
    return kinds;
  }
  std::span<const ImageKind> imageKinds() const override {
    static constexpr ImageKind kinds[] = {{"jl_controller", "jl", "jl controllers", "jl 手柄"}};
    return kinds;
  }
  // A controller that answers from its boot loader is listed as one.
  std::string_view kindAfterProbe(const UnitFacts& unit, std::string_view listed) const override {
    return unit.bootFlag != 0 ? "jl_boot_loader" : listed;
  }
  void probe(UpdateSession& session) const override { identifyDevice(session); }
  WorkerRoutine worker() const override { return runJlUpdate; }

  // A transfer that broke off when the device restarted (into its boot loader or its new
  // firmware) goes on when the device is back.
  bool resumesOnReturn(const UnitFacts& unit) const override {
    return unit.targetKind != 0 || unit.bootFlag != 0;
  }
  bool takesKeptImage() const override { return true; }
  // The question names the image's version alone.
  bool promptShowsDeviceVersion() const override { return false; }
};

}  // namespace

const ProtocolFamily& jlFamily() {
  static const JlFamily family;
  return family;
}

}  // namespace vantix

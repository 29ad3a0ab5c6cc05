// SPDX-License-Identifier: MIT
// The command line on an emulated device: the emulated bus with one device of the chosen
// model plugged in, on the real clock, so a run takes the time the protocols' own pauses and
// time-outs take.
#include <cstdio>
#include <cstdlib>

#include "cli/machine.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/sim_bus.h"

namespace vantix::cli {
namespace {

class EmulatedMachine final : public Machine {
 public:
  explicit EmulatedMachine(sim::EmulatedDevice device) : device_(std::move(device)) {
    std::shared_ptr<sim::DeviceModel> model = device_.model;
    // With VANTIX_EMULATE_SILENT_AFTER=N the device takes N reports and then hears nothing
    // more, for checks of how a run ends when a device falls silent.
    if (const char* after = std::getenv("VANTIX_EMULATE_SILENT_AFTER")) {
      const long reports = std::strtol(after, nullptr, 10);
      model = std::make_shared<sim::FaultyModel>(
          model,
          std::make_shared<sim::FaultPlan>(sim::DeviceFault::FallsSilent,
                                           static_cast<std::size_t>(reports < 0 ? 0 : reports)),
          device_.vendorId, device_.productId);
    }
    bus_.plug(device_.vendorId, device_.productId, model);
  }

  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  // The emulated bus hands its notices straight to the dialog, which posts them to the loop.
  void attach(CliLoop&) override {}

  /// With VANTIX_EMULATE_READBACK set, what the device holds of the image goes to that file,
  /// so a check can compare it with the image.
  void finish() override {
    const char* path = std::getenv("VANTIX_EMULATE_READBACK");
    if (path == nullptr || *path == '\0' || !device_.received) {
      return;
    }
    const std::vector<std::uint8_t> bytes = device_.received();
    if (std::FILE* out = std::fopen(path, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
  }

 private:
  sim::EmulatedDevice device_;
  RealClock clock_;
  sim::SimBus bus_{clock_};
  StdFileSystem files_;
};

}  // namespace

std::unique_ptr<Machine> makeEmulatedMachine(const std::string& model) {
  auto device = sim::makeEmulatedDevice(model);
  if (!device) {
    return nullptr;
  }
  return std::make_unique<EmulatedMachine>(std::move(*device));
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// The command line on emulated devices: the emulated bus with one device of each chosen model
// plugged in, on the real clock, so a run takes the time the protocols' own pauses and
// time-outs take.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/machine.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/replay_device.h"
#include "sim/sim_bus.h"

namespace vantix::cli {
namespace {

/// A whole non-negative number from the environment variable `name`, if it is set.
std::optional<long> numberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  const long value = std::strtol(text, nullptr, 10);
  return value < 0 ? 0 : value;
}

/// A comma-separated list of whole non-negative numbers from the environment variable `name`,
/// if it is set.
std::optional<std::vector<long>> numbersFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') {
    return std::nullopt;
  }
  std::vector<long> numbers;
  for (const char* at = text; *at != '\0';) {
    char* end = nullptr;
    numbers.push_back(std::strtol(at, &end, 10));
    if (end == at) {
      break;
    }
    at = *end == ',' ? end + 1 : end;
  }
  return numbers;
}

/// The line that names where a replay met a report its recording does not have.
std::string divergenceLine(UiLanguage& language, const sim::ReplayDivergence& divergence) {
  using Kind = sim::ReplayDivergence::Kind;
  const std::string report = std::to_string(divergence.report);
  const std::string line = std::to_string(divergence.line);
  switch (divergence.kind) {
    case Kind::OtherReport:
      return cliText(language, CliText::ReplayOtherReport,
                     {report, line, divergence.recorded, divergence.sent});
    case Kind::NoReportThere:
      return cliText(language, CliText::ReplayNoReportThere, {report, line, divergence.sent});
    case Kind::PastEnd:
      return cliText(language, CliText::ReplayPastEnd, {report, divergence.sent});
    case Kind::StringRequest:
      return cliText(language, CliText::ReplayStringRequest,
                     {std::to_string(divergence.stringIndex), line});
  }
  return {};
}

class EmulatedMachine final : public Machine {
 public:
  /// One device of each of `devices`, and the device side of a recording when `replay` is set.
  explicit EmulatedMachine(std::vector<sim::EmulatedDevice> devices,
                           std::shared_ptr<sim::ReplayDevice> replay = nullptr)
      : devices_(std::move(devices)), replay_(std::move(replay)) {
    // Nothing here reads the reports back, only their count: a bench of many devices would
    // otherwise keep every report of every one.
    bus_.keepWireLog(false);
    if (replay_) {
      sim::ReplayDevice::plugInto(bus_, replay_);
    }
    // With VANTIX_EMULATE_REPLY_DELAY_MS=N every reply comes N ms late, so an update lasts
    // long enough to be interrupted.
    if (const auto delay = numberFromEnvironment("VANTIX_EMULATE_REPLY_DELAY_MS")) {
      bus_.setReplyDelay(std::chrono::milliseconds(*delay));
    }
    // With VANTIX_EMULATE_SILENT_AFTER=N each device takes N reports and then hears nothing
    // more, for checks of how a run ends when a device falls silent.
    // With VANTIX_EMULATE_LEAVE_AFTER=N each device leaves the bus for good at its report N.
    // With VANTIX_EMULATE_REPLY_TWICE=N each device's reply to its report N (from 0) comes
    // twice, the copy stale for the host's next read.
    // With VANTIX_EMULATE_FAULTY=I,J,... only the devices at those places of the --emulate
    // list (from 0) have the fault.
    const auto silentAfter = numberFromEnvironment("VANTIX_EMULATE_SILENT_AFTER");
    const auto leaveAfter = numberFromEnvironment("VANTIX_EMULATE_LEAVE_AFTER");
    const auto replyTwice = numberFromEnvironment("VANTIX_EMULATE_REPLY_TWICE");
    const std::optional<std::vector<long>> faulty = numbersFromEnvironment("VANTIX_EMULATE_FAULTY");
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      const sim::EmulatedDevice& device = devices_[i];
      std::shared_ptr<sim::DeviceModel> model = device.model;
      const bool hasFault = !faulty || std::find(faulty->begin(), faulty->end(),
                                                 static_cast<long>(i)) != faulty->end();
      if ((silentAfter || leaveAfter || replyTwice) && hasFault) {
        const auto plan =
            silentAfter || leaveAfter
                ? std::make_shared<sim::FaultPlan>(
                      silentAfter ? sim::DeviceFault::FallsSilent : sim::DeviceFault::LeavesForGood,
                      static_cast<std::size_t>(silentAfter ? *silentAfter : *leaveAfter))
                : std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
        if (replyTwice) {
          // The replies after report N-1 has been taken: those to report N.
          const auto twice = [plan = plan.get()] {
            plan->spoilReplies(sim::FaultPlan::ReplyFault::Twice, 1);
          };
          if (*replyTwice == 0) {
            twice();
          } else {
            plan->onReport(static_cast<std::size_t>(*replyTwice - 1), twice);
          }
        }
        model = std::make_shared<sim::FaultyModel>(model, plan, device.vendorId, device.productId);
      }
      bus_.plug(device.vendorId, device.productId, model);
    }
    // With VANTIX_EMULATE_LATER=MODEL[,MODEL...] one device of each model is plugged in later,
    // in that order: the next one each time the command starts waiting for devices.
    if (const char* later = std::getenv("VANTIX_EMULATE_LATER"); later != nullptr) {
      std::string list = later;
      for (std::size_t start = 0; !list.empty() && start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        later_.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    }
  }

  void waitingForDevices() override {
    while (nextLater_ < later_.size()) {
      std::optional<sim::EmulatedDevice> device = sim::makeEmulatedDevice(later_[nextLater_++]);
      if (device) {
        devices_.push_back(std::move(*device));
        bus_.plug(devices_.back().vendorId, devices_.back().productId, devices_.back().model);
        return;
      }
    }
  }

  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  // The emulated bus hands its notices straight to the dialog, which posts them to the loop.
  void attach(CliLoop&) override {}
  bool emulated() const override { return true; }

  /// With VANTIX_EMULATE_READBACK=FILE set, what each device holds of the image goes to a
  /// file, so a check can compare it with the image: the first device's to FILE, the next
  /// ones' to FILE.1, FILE.2, ...
  ///
  /// With VANTIX_EMULATE_REPORTS=FILE set, the number of reports the host wrote to the
  /// devices goes to FILE, so a check can tell that nothing was sent.
  void finish() override {
    if (const char* reports = std::getenv("VANTIX_EMULATE_REPORTS"); reports && *reports) {
      if (std::FILE* out = std::fopen(reports, "w")) {
        std::fputs((std::to_string(bus_.hostReportCount()) + "\n").c_str(), out);
        std::fclose(out);
      }
    }
    const char* path = std::getenv("VANTIX_EMULATE_READBACK");
    if (path == nullptr || *path == '\0') {
      return;
    }
    for (std::size_t i = 0; i < devices_.size(); ++i) {
      if (!devices_[i].received) {
        continue;
      }
      const std::vector<std::uint8_t> bytes = devices_[i].received();
      const std::string name = i == 0 ? path : std::string(path) + "." + std::to_string(i);
      if (std::FILE* out = std::fopen(name.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
      }
    }
  }

 private:
  std::vector<sim::EmulatedDevice> devices_;
  std::shared_ptr<sim::ReplayDevice> replay_;
  std::vector<std::string> later_;  ///< VANTIX_EMULATE_LATER's models
  std::size_t nextLater_ = 0;
  RealClock clock_;
  sim::SimBus bus_{clock_};
  StdFileSystem files_;
};

}  // namespace

std::unique_ptr<Machine> makeEmulatedMachine(const std::vector<std::string>& models) {
  std::vector<sim::EmulatedDevice> devices;
  for (const std::string& model : models) {
    auto device = sim::makeEmulatedDevice(model);
    if (!device) {
      return nullptr;
    }
    devices.push_back(std::move(*device));
  }
  if (devices.empty()) {
    return nullptr;
  }
  return std::make_unique<EmulatedMachine>(std::move(devices));
}

std::unique_ptr<Machine> makeReplayMachine(const std::string& file, bool keepDelays,
                                           UiLanguage& language, std::string& error) {
  std::ifstream in(pathFromUtf8(file), std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return nullptr;
  }
  std::optional<sim::Recording> recording = sim::readRecording(in, error);
  if (!recording) {
    return nullptr;
  }
  return std::make_unique<EmulatedMachine>(
      std::vector<sim::EmulatedDevice>{},
      std::make_shared<sim::ReplayDevice>(
          std::move(*recording), keepDelays, [&language](const sim::ReplayDivergence& divergence) {
            // The device has done what it was recorded doing: waiting on for it (the device
            // gone, the run awaiting its return) would tell nothing more. Nothing real is
            // written, so the process ends here.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", divergenceLine(language, divergence).c_str());
            std::fflush(stderr);
            std::_Exit(kExitFailed);
          }));
}

}  // namespace vantix::cli

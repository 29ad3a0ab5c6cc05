// SPDX-License-Identifier: MIT
// `--record FILE`: any machine, with what crosses its bus written to FILE.
#include <fstream>
#include <memory>
#include <string>

#include "cli/machine.h"
#include "platform/portable/recording_hid_bus.h"
#include "platform/portable/utf8_path.h"

namespace vantix::cli {
namespace {

// Puts a recording bus in front of another machine's bus and passes the other ports and hooks on
// to that machine unchanged. makeRecordingMachine opens the file first and builds the wrapper only
// if that worked.
class RecordingMachine final : public Machine {
 public:
  RecordingMachine(std::unique_ptr<Machine> inner, std::unique_ptr<std::ofstream> out)
      : inner_(std::move(inner)),
        out_(std::move(out)),
        bus_(inner_->bus(), inner_->clock(), *out_) {}

  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return inner_->notices(); }
  Clock& clock() override { return inner_->clock(); }
  FileSystem& files() override { return inner_->files(); }
  void attach(CliLoop& loop) override { inner_->attach(loop); }
  std::string deniedDevicePath() override { return inner_->deniedDevicePath(); }
  void waitingForDevices() override { inner_->waitingForDevices(); }
  void finish() override { inner_->finish(); }
  bool emulated() const override { return inner_->emulated(); }

 private:
  // bus_ is built from *inner_ and *out_, so it must stay declared after both; it is then also
  // destroyed before them.
  std::unique_ptr<Machine> inner_;
  std::unique_ptr<std::ofstream> out_;
  RecordingHidBus bus_;
};

}  // namespace

std::unique_ptr<Machine> makeRecordingMachine(std::unique_ptr<Machine> inner,
                                              const std::string& file) {
  auto out =
      std::make_unique<std::ofstream>(pathFromUtf8(file), std::ios::binary | std::ios::trunc);
  // On failure `inner` is destroyed with the parameter, so the caller has no machine left to go on
  // with.
  if (!*out) {
    return nullptr;
  }
  return std::make_unique<RecordingMachine>(std::move(inner), std::move(out));
}

}  // namespace vantix::cli

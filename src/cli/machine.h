// SPDX-License-Identifier: MIT
// The machine the command line works on: the real one, or an emulated device.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ports/clock.h"
#include "ports/device_notices.h"
#include "ports/files.h"
#include "ports/hid.h"
#include "ports/ui_language.h"

namespace vantix::cli {

class CliLoop;

class Machine {
 public:
  virtual ~Machine() = default;
  virtual HidBus& bus() = 0;
  virtual DeviceNotices& notices() = 0;
  virtual Clock& clock() = 0;
  virtual FileSystem& files() = 0;
  /// Lets `loop` deliver the machine's device-change notices.
  virtual void attach(CliLoop& loop) = 0;
  /// The path of a connected device the updater serves that this user may not open; empty
  /// when there is none.
  virtual std::string deniedDevicePath() { return {}; }
  /// The command has started waiting for devices to be plugged in (`update --all --wait`),
  /// as it does again after each device it then found. The emulated machine plugs in its next
  /// later device here.
  virtual void waitingForDevices() {}
  /// Called once the command is done.
  virtual void finish() {}
  /// Whether the devices are emulated (or a recording's): their updates are kept out of the
  /// user's history unless a history file is named for them.
  virtual bool emulated() const { return false; }
};

/// The machine's own HID devices.
std::unique_ptr<Machine> makeSystemMachine();

/// One emulated device of each of `models` (see `emulatedModelNames()`) on one bus, in that
/// order; nullptr for an unknown model or none.
std::unique_ptr<Machine> makeEmulatedMachine(const std::vector<std::string>& models);

/// `--emulate replay:FILE` (`keepDelays`) and `replay-fast:FILE`: the device side of the
/// recording FILE on the emulated bus (sim/replay_device.h). The first report of the host's
/// that the recording does not have ends the process at once: its line in `language` on
/// standard error, exit status 1. Nothing, with `error` saying why, when FILE cannot be read or
/// is no recording.
std::unique_ptr<Machine> makeReplayMachine(const std::string& file, bool keepDelays,
                                           UiLanguage& language, std::string& error);

/// `inner`, with every report that crosses its bus recorded to FILE (`--record`,
/// platform/portable/recording_hid_bus.h). Nothing when FILE cannot be written.
std::unique_ptr<Machine> makeRecordingMachine(std::unique_ptr<Machine> inner,
                                              const std::string& file);

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// The machine the command line works on: the real one, or an emulated device.
#pragma once

#include <memory>
#include <string>

#include "ports/clock.h"
#include "ports/device_notices.h"
#include "ports/files.h"
#include "ports/hid.h"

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
  /// When no device could be used: what the user can do about it, or nothing.
  virtual std::string accessHint() { return {}; }
  /// Called once the command is done.
  virtual void finish() {}
};

/// The machine's own HID devices.
std::unique_ptr<Machine> makeSystemMachine();

/// An emulated device of `model` (see `emulatedModelNames()`); nullptr for an unknown model.
std::unique_ptr<Machine> makeEmulatedMachine(const std::string& model);

}  // namespace vantix::cli

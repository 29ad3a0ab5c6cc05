// SPDX-License-Identifier: MIT
// The machine's ports as every platform gives them: each one made the first time it is asked
// for (a program that only lists devices opens no notices), the clock and the files the
// portable ones; a platform names its bus, its notices, its language and its debugger output.
#pragma once

#include <memory>
#include <utility>

#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/system_ports.h"

namespace vantix::platform {

template <typename Bus, typename Notices, typename Language, typename Debugger>
class PortsOnFirstUse final : public SystemPorts {
 public:
  /// `debuggerArgs` make the debugger output.
  template <typename... Args>
  explicit PortsOnFirstUse(Args&&... debuggerArgs)
      : debugger_(std::forward<Args>(debuggerArgs)...) {}

  HidBus& bus() override { return made(bus_); }
  SystemNotices& notices() override { return made(notices_); }
  Clock& clock() override { return made(clock_); }
  FileSystem& files() override { return made(files_); }
  UiLanguage& language() override { return made(language_); }
  DebugOutput& debuggerOutput() override { return debugger_; }

 private:
  template <typename T>
  static T& made(std::unique_ptr<T>& port) {
    if (!port) {
      port = std::make_unique<T>();
    }
    return *port;
  }

  std::unique_ptr<Bus> bus_;
  std::unique_ptr<Notices> notices_;
  std::unique_ptr<RealClock> clock_;
  std::unique_ptr<StdFileSystem> files_;
  std::unique_ptr<Language> language_;
  Debugger debugger_;
};

}  // namespace vantix::platform

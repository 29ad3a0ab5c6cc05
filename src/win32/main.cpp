// SPDX-License-Identifier: MIT
// vantix-update.exe: the window on the machine's own HID devices. No options. Between runs it
// keeps the update history and the folder the last image was chosen from (windowSettingsFile()).
// Diagnostic lines go to the debugger (OutputDebugStringW).
#include <windows.h>

#include <memory>

#include "app/update_app.h"
#include "app/window_front_end.h"
#include "history/attempt_watch.h"
#include "platform/portable/recording_hid_bus.h"
#include "platform/system_ports.h"
#include "win32/dialog_window.h"
#include "win32/window_notices.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
  const std::unique_ptr<vantix::platform::SystemPorts> system = vantix::platform::makeSystemPorts();
  vantix::Clock& clock = system->clock();
  vantix::FileSystem& files = system->files();
  vantix::DebugOutput& debug = system->debuggerOutput();
  vantix::UiLanguage& language = system->language();
  vantix::HidBus& systemBus = system->bus();
  // VANTIX_RECORD=FILE: every report to and from the devices goes to FILE, for a problem report.
  std::string unwritable;
  const vantix::EnvironmentRecording recording =
      vantix::recordingFromEnvironment(systemBus, clock, unwritable);
  if (!unwritable.empty()) {
    debug.write("vantix-update: the recording " + unwritable + " could not be written\n");
  }
  vantix::HidBus& bus = recording.bus ? *recording.bus : systemBus;
  // The notices come to the dialog's own window, not through the platform's.
  vantix::win32::WindowDeviceNotices notices;

  vantix::win32::DialogWindow window(clock);
  notices.attachTo(window);  // the dialog's own WM_DEVICECHANGE
  vantix::WindowFrontEnd frontEnd(window.handover(), language);
  vantix::Ports ports{bus,      notices, window.handover().dialogClock(), debug, language,
                      frontEnd, files};

  // Every update attempt is kept in the user's update history.
  vantix::history::AttemptWatch history("window", ports, vantix::history::historyLocation(false));
  window.setAttemptWatch(&history);
  // The file dialog opens where the last image came from, in an earlier run too.
  window.rememberIn(vantix::win32::windowSettingsFile());

  // One dialog, shown modally by the window; when it ends, the program ends.
  vantix::UpdaterApp updater(ports);
  return updater.run(window);
}

// SPDX-License-Identifier: MIT
// vantix-update: the window on the machine's own HID devices. No settings, and no options but
// --help and --version; an image file given as the argument is the first click's image.
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "app/update_app.h"
#include "app/window_front_end.h"
#include "gui/app_setup.h"
#include "gui/update_window.h"
#include "history/attempt_watch.h"
#include "platform/portable/recording_hid_bus.h"
#include "platform/system_ports.h"

int main(int argc, char** argv) {
  if (const auto answered = vantix::gui::answerInfoOptions(
          argc, argv, "vantix-update",
          "usage: vantix-update [--help] [--version] [IMAGE]\n"
          "The Vantix Update window: connect the controller or receiver, wait for the update\n"
          "button, click it and choose the firmware image (*.dat). With IMAGE the first click\n"
          "takes that file instead of asking for one. It takes no other options;\n"
          "vantix-update-cli does the same without a display.\n")) {
    return *answered;
  }
  const auto app = vantix::gui::makeApplication(argc, argv, "vantix-update");
  const std::unique_ptr<vantix::platform::SystemPorts> system = vantix::platform::makeSystemPorts();
  vantix::UiLanguage& language = system->language();
  vantix::gui::prepareApplication(*app, language);

  vantix::Clock& clock = system->clock();
  vantix::FileSystem& files = system->files();
  // Diagnostic lines are for a debugger, as on the platform the updater comes from.
  vantix::DebugOutput& debug = system->debuggerOutput();
  vantix::HidBus& systemBus = system->bus();
  // VANTIX_RECORD=FILE: every report to and from the devices goes to FILE, for a problem report.
  std::string unwritable;
  const vantix::EnvironmentRecording recording =
      vantix::recordingFromEnvironment(systemBus, clock, unwritable);
  if (!unwritable.empty()) {
    std::fprintf(stderr, "vantix-update: the recording %s could not be written\n",
                 unwritable.c_str());
  }
  vantix::HidBus& bus = recording.bus ? *recording.bus : systemBus;
  vantix::platform::SystemNotices& notices = system->notices();

  vantix::gui::UpdateWindow window(clock);
  // A file given on the command line (or opened from the desktop) is the first click's image.
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() > 1 && !arguments.at(1).startsWith(QLatin1Char('-'))) {
    window.openImageNext(QFile::encodeName(arguments.at(1)).toStdString());
  }
  vantix::WorkerHandover& handover = window.handover();
  vantix::WindowFrontEnd frontEnd(handover, language);
  vantix::Ports ports{bus, notices, handover.dialogClock(), debug, language, frontEnd, files};
  // A device this user may not open is said in the window, at start-up and when plugged in.
  window.watchDeviceAccess(bus, language);

  // Device changes: what the notices come through (a descriptor on Linux) is watched by the
  // event loop, and they are handed to the dialog on this thread.
  std::unique_ptr<QSocketNotifier> notifier;
  if (notices.watched() != vantix::platform::LoopWait::kNothing) {
    notifier = std::make_unique<QSocketNotifier>(notices.watched(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [&notices] { notices.dispatch(); });
  }

  // Every update attempt is kept in the user's update history.
  vantix::history::AttemptWatch history("window", ports, vantix::history::historyLocation(false));
  window.setAttemptWatch(&history);

  // One dialog, shown modally by the window; when it ends, the program ends.
  vantix::UpdaterApp updater(ports);
  return updater.run(window);
}

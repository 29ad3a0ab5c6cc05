// vantix-update: the window on the machine's own HID devices. No command line, no settings:
// everything starts afresh with each run.
#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>

#include "app/update_app.h"
#include "device/family_table.h"
#include "gui/app_setup.h"
#include "gui/update_window.h"
#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/linux/locale_language.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/portable/stderr_debug_output.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  vantix::LocaleUiLanguage language;
  vantix::gui::prepareApplication(app, language);

  vantix::RealClock clock;
  vantix::StdFileSystem files;
  // Diagnostic lines are for a debugger, as on the platform the updater comes from: off.
  vantix::StderrDebugOutput debug(stderr, false);
  vantix::LinuxHidBus bus;
  vantix::LinuxDeviceMonitor monitor;

  vantix::gui::UpdateWindow window(clock);
  vantix::Ports ports{bus, monitor, window.dialogClock(), debug, language, window, files};

  // Device changes: the monitor's descriptor is watched by the event loop, and its notices
  // are handed to the dialog on this thread.
  std::unique_ptr<QSocketNotifier> notifier;
  if (monitor.fd() >= 0) {
    notifier = std::make_unique<QSocketNotifier>(monitor.fd(), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [&monitor] { monitor.dispatch(); });
  }

  // The window has no text for it: a device this user may not open is said on stderr.
  for (const vantix::HidInterfaceInfo& info : bus.enumerate()) {
    if (vantix::findFamily(info.vendorId, info.productId) &&
        vantix::LinuxHidBus::permissionDenied(info.path)) {
      std::fprintf(stderr,
                   "vantix-update: a device is connected at %s, but this user may not open it. "
                   "Install the udev rules (70-vantix-update.rules), run 'udevadm control "
                   "--reload', then unplug the device and plug it in again.\n",
                   info.path.c_str());
    }
  }

  // One dialog, shown modally by the window; when it ends, the program ends.
  vantix::CUpdateApp updater(ports);
  return updater.InitInstance(window);
}

// SPDX-License-Identifier: MIT
// vantix-update-demo MODEL: the same window on an emulated device, so the window, its
// languages and a whole update can be tried without a controller. The device is plugged in
// once the window is up, so its arrival goes the way of a real device's. A sample image that
// the device takes is written to a fresh temporary folder, where the file dialog starts.
//
// Options: --debug writes the diagnostic lines to the standard error stream;
// --screenshot FILE saves the window as a PNG once the device is found, and quits.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "app/update_app.h"
#include "app/window_front_end.h"
#include "gui/app_setup.h"
#include "gui/update_window.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/portable/stderr_debug_output.h"
#include "platform/system_ports.h"
#include "sim/emulated_models.h"
#include "sim/sim_bus.h"

namespace {

std::string usageText() {
  std::string names;
  for (const std::string& name : vantix::sim::emulatedModelNames()) {
    names += (names.empty() ? "" : ", ") + name;
  }
  return "usage: vantix-update-demo MODEL [--debug] [--screenshot FILE]\n"
         "The Vantix Update window on an emulated device, with a sample image to flash.\n"
         "MODEL: " +
         names + "\n";
}

int usage() {
  std::fputs(usageText().c_str(), stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto answered =
          vantix::gui::answerInfoOptions(argc, argv, "vantix-update-demo", usageText().c_str())) {
    return *answered;
  }
  const auto application = vantix::gui::makeApplication(argc, argv, "vantix-update-demo");
  QApplication& app = *application;
  const QStringList args = QCoreApplication::arguments().mid(1);
  std::string model;
  QString screenshot;
  bool debugLines = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--debug")) {
      debugLines = true;
    } else if (args[i] == QStringLiteral("--screenshot") && i + 1 < args.size()) {
      screenshot = args[++i];
    } else if (model.empty() && !args[i].startsWith(QLatin1Char('-'))) {
      model = args[i].toStdString();
    } else {
      return usage();
    }
  }
  auto device = vantix::sim::makeEmulatedDevice(model);
  if (!device) {
    return usage();
  }

  const std::unique_ptr<vantix::platform::SystemPorts> system = vantix::platform::makeSystemPorts();
  vantix::UiLanguage& language = system->language();
  vantix::gui::prepareApplication(app, language);

  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::fprintf(stderr, "vantix-update-demo: no temporary folder for the sample image\n");
    return 1;
  }
  {
    QFile image(folder.filePath(QString::fromStdString(model) + QStringLiteral("-sample.dat")));
    const std::vector<std::uint8_t> bytes = vantix::sim::demoImageFor(model);
    if (!image.open(QIODevice::WriteOnly) ||
        image.write(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size())) {
      std::fprintf(stderr, "vantix-update-demo: cannot write the sample image\n");
      return 1;
    }
  }

  vantix::RealClock clock;
  vantix::StdFileSystem files(  // the file dialog starts at the sample image
      QFile::encodeName(folder.path()).toStdString());
  vantix::StderrDebugOutput debug(stderr, debugLines);
  vantix::sim::SimBus bus(clock);

  vantix::gui::UpdateWindow window(clock);
  vantix::WorkerHandover& handover = window.handover();
  vantix::WindowFrontEnd frontEnd(handover, language);
  vantix::Ports ports{bus, bus, handover.dialogClock(), debug, language, frontEnd, files};
  window.watchDeviceAccess(bus, language);

  // Plugged in once the window is up (this runs in the window's modal loop).
  bool saved = true;
  QTimer::singleShot(0, &window, [&] {
    bus.plug(device->vendorId, device->productId, device->model);
    if (screenshot.isEmpty()) {
      return;
    }
    // The plug's notices are queued now; the picture is taken once they have been handled.
    QTimer::singleShot(0, &window, [&] {
      saved = window.grab().save(screenshot, "PNG");
      if (!saved) {
        std::fprintf(stderr, "vantix-update-demo: cannot save %s\n", qPrintable(screenshot));
      }
      window.close();
    });
  });

  vantix::UpdaterApp updater(ports);
  updater.run(window);
  return saved ? 0 : 1;
}

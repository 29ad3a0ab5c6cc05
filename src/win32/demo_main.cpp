// SPDX-License-Identifier: MIT
// vantix-update-demo.exe MODEL: the same window on an emulated device, so the window, its
// languages and a whole update can be tried without a controller. The device is plugged in
// once the window is up, so its arrival goes the way of a real device's. A sample image that
// the device takes is written to a fresh temporary folder, where the file dialog starts.
//
// Options: --debug writes the diagnostic lines to the debugger and the standard error stream;
// --screenshot FILE saves the window with its frame as a PNG once the device is found, and
// closes it.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/update_app.h"
#include "app/window_front_end.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "platform/windows/win_debug_output.h"
#include "platform/windows/win_text.h"
#include "platform/windows/win_ui_language.h"
#include "sim/emulated_models.h"
#include "sim/sim_bus.h"
#include "win32/dialog_window.h"
#include "win32/screenshot.h"

namespace {

int usage() {
  std::string names;
  for (const std::string& name : vantix::sim::emulatedModelNames()) {
    names += (names.empty() ? "" : ", ") + name;
  }
  std::fprintf(stderr,
               "usage: vantix-update-demo MODEL [--debug] [--screenshot FILE]\n"
               "The Vantix Update window on an emulated device, with a sample image to flash.\n"
               "MODEL: %s\n",
               names.c_str());
  return 2;
}

/// A fresh folder under the user's temporary folder; empty when none could be made.
std::wstring makeTemporaryFolder() {
  wchar_t base[MAX_PATH + 1] = {};
  if (::GetTempPathW(MAX_PATH + 1, base) == 0) {
    return {};
  }
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring folder = std::wstring(base) + L"vantix-demo-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                std::to_wstring(attempt);
    if (::CreateDirectoryW(folder.c_str(), nullptr) != FALSE) {
      return folder;
    }
  }
  return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string model;
  std::wstring screenshot;
  bool debugLines = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--debug") {
      debugLines = true;
    } else if (arg == L"--screenshot" && i + 1 < argc) {
      screenshot = argv[++i];
    } else if (model.empty() && !arg.starts_with(L"-")) {
      model = vantix::win::narrow(arg);
    } else {
      return usage();
    }
  }
  auto device = vantix::sim::makeEmulatedDevice(model);
  if (!device) {
    return usage();
  }

  const std::wstring folder = makeTemporaryFolder();
  const std::wstring imagePath = folder + L"\\" + vantix::win::widen(model) + L"-sample.dat";
  {
    const std::vector<std::uint8_t> bytes = vantix::sim::demoImageFor(model);
    std::ofstream image(std::filesystem::path(imagePath), std::ios::binary);
    if (folder.empty() || !image.write(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<std::streamsize>(bytes.size()))) {
      std::fprintf(stderr, "vantix-update-demo: cannot write the sample image\n");
      return 1;
    }
  }

  vantix::RealClock clock;
  vantix::StdFileSystem files(  // the file dialog starts at the sample image
      vantix::win::narrow(folder));
  vantix::WindowsDebugOutput debug(debugLines);
  vantix::WindowsUiLanguage language;
  vantix::sim::SimBus bus(clock);

  vantix::win32::DialogWindow window(clock);
  vantix::WindowFrontEnd frontEnd(window.handover(), language);
  vantix::Ports ports{bus, bus, window.handover().dialogClock(), debug, language, frontEnd, files};

  // Plugged in once the window is up: this runs after the dialog's start-up.
  bool saved = true;
  window.handover().post([&] {
    bus.plug(device->vendorId, device->productId, device->model);
    if (screenshot.empty()) {
      return;
    }
    // The plug's notices are queued now; the picture is taken once they have been handled
    // and the window has been drawn.
    window.handover().post([&] {
      saved = vantix::win32::saveWindowPicture(window.window(), screenshot);
      if (!saved) {
        std::fprintf(stderr, "vantix-update-demo: cannot save %s\n",
                     vantix::win::narrow(screenshot).c_str());
      }
      ::PostMessageW(static_cast<HWND>(window.window()), WM_CLOSE, 0, 0);
    });
  });

  vantix::UpdaterApp updater(ports);
  updater.run(window);

  ::DeleteFileW(imagePath.c_str());
  ::RemoveDirectoryW(folder.c_str());
  return saved ? 0 : 1;
}

// SPDX-License-Identifier: MIT
// window_driver.exe IMAGE: plays the user of a running vantix-update.exe from another process,
// with the window messages the window tests use: waits for the dialog's update button to be
// enabled, clicks it, chooses IMAGE in the file dialog, accepts the confirmation, then closes
// the message box that ends the update and the window. Every box it sees is told on standard
// output as one line, "box: TEXT" (line breaks as spaces). Exit status 0 once the window has
// gone after a box, 1 when a step did not come within its bound (the line says which).
//
// For the window on a kernel HID device under wine in the hidvm VM
// (tests/hidvm/windows_cli_vm_test.cpp), where nothing else plays the user.
// clang-format off
#include <windows.h>
#include <dlgs.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/win_text.h"
#include "win32/resource.h"

namespace {

using Steady = std::chrono::steady_clock;

/// How often the windows are looked at while a step is awaited.
constexpr auto kLookInterval = std::chrono::milliseconds(50);

/// Looks at `done()` every kLookInterval until it holds, at most `bound`.
bool waitUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = Steady::now() + bound;
  while (!done()) {
    if (Steady::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(kLookInterval);
  }
  return true;
}

std::string textOf(HWND window) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, 1024);
  return vantix::win::narrow(text);
}

std::wstring classOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

/// The visible dialogs (class #32770) of the desktop's top level.
std::vector<HWND> visibleDialogs() {
  std::vector<HWND> found;
  ::EnumWindows(
      [](HWND candidate, LPARAM data) -> BOOL {
        if (::IsWindowVisible(candidate) != FALSE && classOf(candidate) == L"#32770") {
          reinterpret_cast<std::vector<HWND>*>(data)->push_back(candidate);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

bool isFileDialog(HWND box) {
  return ::GetDlgItem(box, cmb13) != nullptr || ::GetDlgItem(box, edt1) != nullptr;
}

/// The text a message box shows, its line breaks as spaces.
std::string boxText(HWND box) {
  std::string text;
  for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (classOf(child) == L"Static" && ::IsWindowVisible(child) != FALSE &&
        !textOf(child).empty()) {
      text = textOf(child);
    }
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    }
  }
  return text;
}

void press(HWND box, int button) {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(box, button)));
}

int fail(const char* step) {
  std::printf("window_driver: %s\n", step);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_driver IMAGE\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string caption = "Vantix Update v2.12";
  const auto start = std::chrono::seconds(120);  // wine starts the window slowly in the VM
  const auto step = std::chrono::seconds(60);
  const auto update = std::chrono::seconds(300);

  HWND main = nullptr;
  const auto mainWindow = [&] {
    for (HWND dialog : visibleDialogs()) {
      if (::GetWindow(dialog, GW_OWNER) == nullptr && textOf(dialog) == caption) {
        main = dialog;
        return true;
      }
    }
    return false;
  };
  if (!waitUntil(mainWindow, start)) {
    return fail("no window");
  }
  HWND button = ::GetDlgItem(main, IDC_UPDATE_BUTTON);
  if (!waitUntil([&] { return ::IsWindowEnabled(button) != FALSE; }, step)) {
    return fail("the update button was never enabled");
  }
  ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDC_UPDATE_BUTTON, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));

  // The boxes the dialog opens over itself, one after the other: each is answered and gone
  // before the next is looked for.
  HWND box = nullptr;
  const auto nextBox = [&] {
    for (HWND candidate : visibleDialogs()) {
      if (::GetWindow(candidate, GW_OWNER) == main && ::IsWindowEnabled(candidate) != FALSE) {
        box = candidate;
        return true;
      }
    }
    return false;
  };
  const auto answer = [&](int which) {
    press(box, which);
    return waitUntil([&] { return ::IsWindow(box) == FALSE || ::IsWindowVisible(box) == FALSE; },
                     step);
  };

  if (!waitUntil(nextBox, step) || !isFileDialog(box)) {
    return fail("no file dialog");
  }
  std::printf("files: %s\n", textOf(box).c_str());
  HWND name = ::GetDlgItem(box, cmb13);
  ::SetWindowTextW(name != nullptr ? name : ::GetDlgItem(box, edt1),
                   vantix::win::widen(argv[1]).c_str());
  if (!answer(IDOK)) {
    return fail("the file dialog stayed open");
  }

  if (!waitUntil(nextBox, step)) {
    return fail("no confirmation");
  }
  std::printf("box: %s\n", boxText(box).c_str());
  if (!answer(IDOK)) {
    return fail("the confirmation stayed open");
  }

  if (!waitUntil(nextBox, update)) {
    return fail("the update did not end with a box");
  }
  std::printf("box: %s\n", boxText(box).c_str());
  if (!answer(IDOK)) {
    return fail("the last box stayed open");
  }

  if (!waitUntil([&] { return ::IsWindowEnabled(button) != FALSE; }, step)) {
    return fail("the update button was not enabled again");
  }
  ::PostMessageW(main, WM_CLOSE, 0, 0);
  if (!waitUntil([&] { return ::IsWindow(main) == FALSE; }, step)) {
    return fail("the window did not close");
  }
  return 0;
}

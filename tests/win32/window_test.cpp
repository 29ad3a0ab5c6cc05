// SPDX-License-Identifier: MIT
// The Windows window driven as a user drives it, under wine: the dialog from its resource,
// the system's own message boxes and file dialog, the updater's logic behind them, emulated
// devices on the emulated bus with a virtual clock. The dialog runs modally on a thread of its
// own; the test's thread plays the user: it finds the windows that thread opens, reads their
// texts and answers them with window messages. A hook on the dialog thread records every
// position the progress bar is sent.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>
#include <dlgs.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/update_app.h"
#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "common/bytes.h"
#include "device/device_table.h"
#include "history/attempt_watch.h"
#include "history/history_file.h"
#include "platform/portable/std_files.h"
#include "platform/portable/utf8_path.h"
#include "platform/windows/win_hid_api.h"
#include "platform/windows/win_text.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "sim/scripted_model.h"
#include "sim/sim_bus.h"
#include "support/erased_rom_unit.h"
#include "support/fixed_language.h"
#include "support/late_answers_worker.h"
#include "support/virtual_clock.h"
#include "win32/dialog_window.h"
#include "win32/resource.h"
#include "win32/window_notices.h"

using namespace vantix;
using Bytes = std::vector<std::uint8_t>;

namespace {

/// How long (real time) a step of a story may take before the test gives up.
constexpr auto kBound = std::chrono::seconds(30);

class QuietDebug final : public DebugOutput {
 public:
  void write(std::string_view /*line*/) override {}
};

/// Looks at `done()` every 2 ms until it holds, at most `bound`.
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds bound = std::chrono::milliseconds(kBound)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return done();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string textOf(HWND window) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, 1024);
  return win::narrow(text);
}

std::wstring classOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

/// The child of `dialog` with control identifier `id` (-1 included).
HWND childById(HWND dialog, int id) {
  for (HWND child = ::GetWindow(dialog, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (::GetDlgCtrlID(child) == id) {
      return child;
    }
  }
  return nullptr;
}

/// Positions sent to the progress bar on the hooked thread.
std::mutex positionsMutex;
std::vector<int> positionsSent;

LRESULT CALLBACK recordProgress(int code, WPARAM wparam, LPARAM lparam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && message->message == PBM_SETPOS &&
      classOf(message->hwnd) == L"msctls_progress32") {
    std::lock_guard lock(positionsMutex);
    positionsSent.push_back(static_cast<int>(message->wParam));
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

/// A modal dialog as the user saw it.
struct SeenDialog {
  HWND window = nullptr;
  bool fileDialog = false;
  std::string caption;
  std::string text;  ///< a message box's text
  bool ok = false;
  bool cancel = false;
  int defaultButton = 0;
  std::string fileType;  ///< the file dialog's chosen file type
  HWND owner = nullptr;
};

/// Where the dialog's device-change notices come from.
enum class Notices {
  Bus,             ///< the emulated bus tells of its own plugs
  WindowMessages,  ///< the dialog window's WM_DEVICECHANGE, as in the program
};

/// One updater and its window on an emulated machine, the dialog on its own thread.
struct Rig {
  test::VirtualClock clock;
  sim::SimBus bus{clock};
  StdFileSystem files;
  QuietDebug debug;
  test::FixedUiLanguage language{UiLanguageId::English};
  win32::DialogWindow window{clock};
  win32::WindowDeviceNotices windowNotices;
  Notices noticesFrom;
  WindowFrontEnd frontEnd{window.handover(), language};
  Ports ports{bus,
              noticesFrom == Notices::Bus ? static_cast<DeviceNotices&>(bus) : windowNotices,
              window.handover().dialogClock(),
              debug,
              language,
              frontEnd,
              files};
  UpdaterApp app{ports};
  std::thread ui;
  std::atomic<DWORD> uiThread{0};
  std::atomic<bool> returned{false};
  HHOOK hook = nullptr;
  std::set<HWND> answered;

  /// `startFolder`: where the file dialog starts when it knows no better (none: the current
  /// directory).
  explicit Rig(UiLanguageId lang = UiLanguageId::English, Notices from = Notices::Bus,
               const std::string& startFolder = {})
      : files(startFolder.empty() ? StdFileSystem() : StdFileSystem(startFolder)),
        language(lang),
        noticesFrom(from) {
    windowNotices.attachTo(window);
    std::lock_guard lock(positionsMutex);
    positionsSent.clear();
  }

  ~Rig() {
    if (ui.joinable()) {
      // A story that failed half-way: answer what is open (OK, which also lets the close
      // check end the dialog; the file dialog is cancelled) and close the window.
      const bool ended = waitUntil([&] {
        for (HWND box : openModals()) {
          const bool fileDialog = ::GetDlgItem(box, cmb13) || ::GetDlgItem(box, edt1);
          ::PostMessageW(box, WM_COMMAND, fileDialog ? IDCANCEL : IDOK, 0);
        }
        if (HWND main = dialog()) {
          ::PostMessageW(main, WM_CLOSE, 0, 0);
        }
        return returned.load();
      });
      if (!ended) {
        std::fprintf(stderr, "the dialog did not end: giving up the test program\n");
        std::_Exit(1);
      }
      ui.join();
    }
    if (hook != nullptr) {
      ::UnhookWindowsHookEx(hook);
    }
  }

  /// Runs the application (the dialog, modally) on the dialog thread; returns once the dialog
  /// has been initialised.
  void start() {
    ui = std::thread([this] {
      uiThread = ::GetCurrentThreadId();
      hook = ::SetWindowsHookExW(WH_CALLWNDPROC, recordProgress, nullptr, uiThread);
      app.run(window);
      returned = true;
    });
    ASSERT_TRUE(waitUntil([&] { return dialog() != nullptr && textOf(dialog()) != "s"; }));
  }

  HWND dialog() const { return static_cast<HWND>(window.window()); }
  UpdateDialog& logic() const { return *window.controller(); }
  HWND item(ControlId id) const { return childById(dialog(), win32::resourceIdOf(id)); }
  std::string text(ControlId id) const { return textOf(item(id)); }
  bool enabled(ControlId id) const { return ::IsWindowEnabled(item(id)) != FALSE; }
  bool visible(ControlId id) const { return ::IsWindowVisible(item(id)) != FALSE; }
  bool workerRunning() const {
    UpdateDialog* logic = window.controller();
    return logic != nullptr && logic->workerRunning();
  }
  /// The line beside the success text that says what the device told when asked again.
  HWND verifiedLine() const { return ::GetDlgItem(dialog(), IDC_VERIFIED_LINE); }
  bool verifiedLineShown() const { return ::IsWindowVisible(verifiedLine()) != FALSE; }
  std::string plug(const sim::EmulatedDevice& device) {
    return bus.plug(device.vendorId, device.productId, device.model);
  }
  void click() {
    ::PostMessageW(dialog(), WM_COMMAND, MAKEWPARAM(IDC_UPDATE_BUTTON, BN_CLICKED),
                   reinterpret_cast<LPARAM>(item(ControlId::UpdateButton)));
  }
  /// A key pressed on the control that has the keyboard focus (the dialog manager sees it).
  void key(WPARAM virtualKey) {
    HWND target = item(ControlId::UpdateButton);
    ::PostMessageW(target, WM_KEYDOWN, virtualKey, 1);
    ::PostMessageW(target, WM_KEYUP, virtualKey, 0xC0000001);
  }

  /// Visible dialogs of the dialog thread other than the main window.
  std::vector<HWND> openModals() const {
    struct Search {
      HWND main;
      std::vector<HWND> found;
    } search{dialog(), {}};
    ::EnumThreadWindows(
        uiThread,
        [](HWND candidate, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (candidate != s->main && ::IsWindowVisible(candidate) != FALSE &&
              classOf(candidate) == L"#32770") {
            s->found.push_back(candidate);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  /// Clicks the update button, chooses `path` in the file dialog and gives the box that comes
  /// next (the confirmation, or a refusal); nothing when either does not come as expected.
  std::optional<SeenDialog> clickAndChoose(const std::string& path) {
    click();
    const auto fileDialog = nextModal();
    if (!fileDialog || !fileDialog->fileDialog) {
      return std::nullopt;
    }
    choose(*fileDialog, path);
    auto next = nextModal();
    if (!next || next->fileDialog) {
      return std::nullopt;
    }
    return next;
  }

  /// Waits for the next modal dialog and reads what it shows.
  std::optional<SeenDialog> nextModal() {
    HWND box = nullptr;
    if (!waitUntil([&] {
          for (HWND candidate : openModals()) {
            if (answered.count(candidate) == 0 && ::IsWindowEnabled(candidate) != FALSE) {
              box = candidate;
              return true;
            }
          }
          return false;
        })) {
      return std::nullopt;
    }
    answered.insert(box);
    SeenDialog seen;
    seen.window = box;
    seen.caption = textOf(box);
    seen.owner = ::GetWindow(box, GW_OWNER);
    HWND fileName = ::GetDlgItem(box, cmb13);
    if (fileName == nullptr) {
      fileName = ::GetDlgItem(box, edt1);
    }
    seen.fileDialog = fileName != nullptr;
    if (seen.fileDialog) {
      seen.fileType = textOf(::GetDlgItem(box, cmb1));
      return seen;
    }
    for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
      const int id = ::GetDlgCtrlID(child);
      const bool shown = ::IsWindowVisible(child) != FALSE;
      if (classOf(child) == L"Static" && shown && !textOf(child).empty()) {
        seen.text = textOf(child);
      }
      if ((id == IDOK || id == IDCANCEL) && shown) {
        (id == IDOK ? seen.ok : seen.cancel) = true;
        if ((::GetWindowLongW(child, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
          seen.defaultButton = id;
        }
      }
    }
    return seen;
  }

  static void press(const SeenDialog& box, int button) {
    ::PostMessageW(box.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(box.window, button)));
  }
  static void choose(const SeenDialog& files, const std::string& path) {
    HWND name = ::GetDlgItem(files.window, cmb13);
    ::SetWindowTextW(name != nullptr ? name : ::GetDlgItem(files.window, edt1),
                     win::widen(path).c_str());
    press(files, IDOK);
  }

  std::vector<int> positions() const {
    std::lock_guard lock(positionsMutex);
    return positionsSent;
  }
  int progress() const {
    return static_cast<int>(::SendMessageW(item(ControlId::Progress), PBM_GETPOS, 0, 0));
  }
};

class Fixtures {
 public:
  Fixtures() {
    folder_ = std::filesystem::temp_directory_path() /
              ("vantix-win32-test-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
  }
  ~Fixtures() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  /// Writes the file `name` (UTF-8, below the fixtures' folder; its folder is made) and
  /// returns its path (UTF-8).
  std::string write(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path path = (folder_ / pathFromUtf8(name)).make_preferred();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return utf8FromPath(path);
  }
  std::string path(const std::string& name) const {
    return utf8FromPath((folder_ / pathFromUtf8(name)).make_preferred());
  }

 private:
  std::filesystem::path folder_;
};

/// How tall `text` is drawn in `control`'s font, wrapped at `control`'s width.
int textHeight(HWND control, const std::string& text) {
  RECT frame{};
  ::GetClientRect(control, &frame);
  const std::wstring wide = win::widen(text);
  RECT needed{0, 0, frame.right, 0};
  const HDC context = ::GetDC(control);
  const HGDIOBJ font =
      ::SelectObject(context, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  ::DrawTextW(context, wide.c_str(), static_cast<int>(wide.size()), &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
  ::SelectObject(context, font);
  ::ReleaseDC(control, context);
  return needed.bottom;
}

/// `control`'s frame in the dialog's client coordinates.
RECT frameIn(HWND dialog, HWND control) {
  RECT frame{};
  ::GetWindowRect(control, &frame);
  ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&frame), 2);
  return frame;
}

/// The verified line shows `text` whole, below the instructions' text and above the receiver
/// notice and the done label, whose texts stay as they were.
void expectVerifiedLine(const Rig& rig, const std::string& text, const std::string& done) {
  ASSERT_TRUE(waitUntil([&] { return rig.verifiedLineShown(); }));
  EXPECT_EQ(textOf(rig.verifiedLine()), text);
  EXPECT_EQ(rig.text(ControlId::DoneLabel), done);
  EXPECT_TRUE(rig.visible(ControlId::DoneLabel));
  const RECT line = frameIn(rig.dialog(), rig.verifiedLine());
  const RECT instructions = frameIn(rig.dialog(), rig.item(ControlId::Instructions));
  EXPECT_GE(line.bottom - line.top, textHeight(rig.verifiedLine(), text));
  EXPECT_GE(line.top, instructions.top + textHeight(rig.item(ControlId::Instructions),
                                                    rig.text(ControlId::Instructions)));
  EXPECT_LE(line.bottom, frameIn(rig.dialog(), rig.item(ControlId::ReceiverNotice)).top);
  EXPECT_LE(line.bottom, frameIn(rig.dialog(), rig.item(ControlId::DoneLabel)).top);
}

struct LanguageCase {
  UiLanguageId language;
  const char* button;
  const char* instructions;
  const char* notice;
  const char* done;
  const char* noDevice;      ///< the status line without a device
  const char* progressName;  ///< the bar's accessible name
  const char* found;         ///< the status line with the emulated jl controller
  const char* interrupted;   ///< the status line with a ROM device an update was cut off from
};

class StartUpTexts : public ::testing::TestWithParam<LanguageCase> {};

}  // namespace

// The dialog as its template lays it out, its texts after initialisation in the user's
// language, and a close without a running update that ends it at once.
TEST_P(StartUpTexts, TemplateLayoutTextsAndCloseWithoutAQuestion) {
  const LanguageCase& lang = GetParam();
  Rig rig(lang.language);
  rig.start();
  HWND dialog = rig.dialog();

  // The dialog manager converts a control's origin and its size separately.
  struct Placed {
    ControlId id;
    RECT units;  ///< x, y, width, height
  };
  for (const Placed& placed : {Placed{ControlId::Progress, {7, 7, 237, 14}},
                               Placed{ControlId::UpdateButton, {7, 133, 237, 22}},
                               Placed{ControlId::DoneLabel, {83, 117, 85, 12}},
                               Placed{ControlId::Instructions, {7, 25, 237, 75}},
                               Placed{ControlId::ReceiverNotice, {7, 105, 237, 8}},
                               Placed{ControlId::StatusLine, {7, 159, 237, 10}}}) {
    RECT expected = placed.units;
    ::MapDialogRect(dialog, &expected);
    RECT actual{};
    ASSERT_NE(rig.item(placed.id), nullptr) << static_cast<int>(placed.id);
    ::GetWindowRect(rig.item(placed.id), &actual);
    ::MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&actual), 2);
    EXPECT_EQ(actual.left, expected.left) << static_cast<int>(placed.id);
    EXPECT_EQ(actual.top, expected.top) << static_cast<int>(placed.id);
    EXPECT_EQ(actual.right - actual.left, expected.right) << static_cast<int>(placed.id);
    EXPECT_EQ(actual.bottom - actual.top, expected.bottom) << static_cast<int>(placed.id);
  }
  RECT client{};
  ::GetClientRect(dialog, &client);
  RECT size{0, 0, 251, 172};  // the template's 162, with a row for the status line
  ::MapDialogRect(dialog, &size);
  EXPECT_EQ(client.right, size.right);
  EXPECT_EQ(client.bottom, size.bottom);
  const LONG style = ::GetWindowLongW(dialog, GWL_STYLE);
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0);
  EXPECT_EQ(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
  EXPECT_EQ(classOf(rig.item(ControlId::Progress)), L"msctls_progress32");
  EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(::SendMessageW(dialog, WM_GETICON, ICON_SMALL, 0), 0);

  // No device: the texts of the language, the button disabled, the bar at 0 of 0..100.
  EXPECT_EQ(textOf(dialog), "Vantix Update v2.12");
  EXPECT_EQ(rig.text(ControlId::UpdateButton), lang.button);
  EXPECT_EQ(rig.text(ControlId::Instructions), lang.instructions);
  EXPECT_EQ(rig.text(ControlId::ReceiverNotice), lang.notice);
  EXPECT_EQ(rig.text(ControlId::DoneLabel), lang.done);
  EXPECT_FALSE(rig.visible(ControlId::DoneLabel));
  EXPECT_TRUE(rig.visible(ControlId::Instructions));
  EXPECT_FALSE(rig.enabled(ControlId::UpdateButton));
  PBRANGE range{};
  ::SendMessageW(rig.item(ControlId::Progress), PBM_GETRANGE, FALSE,
                 reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);
  EXPECT_EQ(rig.progress(), 0);
  // What assistive technology reads: the bar's name, and the status line's text as its own.
  EXPECT_EQ(rig.text(ControlId::Progress), lang.progressName);
  EXPECT_EQ(classOf(rig.item(ControlId::StatusLine)), L"Static");
  EXPECT_EQ(rig.text(ControlId::StatusLine), lang.noDevice);

  // A device plugged in: the line says what it is.
  rig.plug(*sim::makeEmulatedDevice("jl"));
  EXPECT_TRUE(waitUntil([&] { return rig.text(ControlId::StatusLine) == lang.found; }))
      << rig.text(ControlId::StatusLine);
  // That one unplugged, and one plugged in that tells erased firmware.
  rig.bus.unplug(rig.bus.paths().front());
  EXPECT_TRUE(waitUntil([&] { return rig.text(ControlId::StatusLine) == lang.noDevice; }))
      << rig.text(ControlId::StatusLine);
  rig.bus.plug(MakerVendorId, 0x3209, test::romUnitTellingErasedFirmware());
  EXPECT_TRUE(waitUntil([&] { return rig.text(ControlId::StatusLine) == lang.interrupted; }))
      << rig.text(ControlId::StatusLine);

  ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  EXPECT_TRUE(waitUntil([&] { return rig.returned.load(); }));
  EXPECT_TRUE(rig.answered.empty() && rig.openModals().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Languages, StartUpTexts,
    ::testing::Values(
        LanguageCase{UiLanguageId::English, "USB Update",
                     "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose "
                     "the file to upgrade.",
                     "For the receiver of the Corvale 2.4g Controller only.", "Firmware upgraded!",
                     "No device: plug it in", "Update progress",
                     "Found: jl controller, version 2.72",
                     "Found: controller (ROM commands), update interrupted"},
        LanguageCase{UiLanguageId::ChinesePrc, "USB 升级",
                     "1. 插入接收器 \r\n\r\n3. 点击 USB 升级按钮，选择固件文件升级。",
                     "仅支持星枢 PC 版接收器", "升级成功。", "没有设备：请插入设备", "更新进度",
                     "已找到：jl 手柄，版本 2.72", "已找到：手柄（ROM 命令），更新已中断"}),
    [](const auto& param) {
      return param.param.language == UiLanguageId::ChinesePrc ? "Chinese" : "English";
    });

// The ROM-command update from the click to the success box, in English: the file dialog with
// the image filter, the confirmation with both versions, the bar moving up to full, the
// success box, and the device holding the image.
TEST(Win32WindowTest, RomUpdateThroughTheWindow) {
  Fixtures fixtures;
  Rig rig;
  rig.start();
  EXPECT_FALSE(rig.enabled(ControlId::UpdateButton));
  auto device = *sim::makeEmulatedDevice("rom");
  rig.plug(device);  // after start-up: the arrival's probe gives the button
  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));
  // The button has the keyboard focus once it can be pressed.
  ASSERT_TRUE(waitUntil([&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return ::GetGUIThreadInfo(rig.uiThread, &info) != FALSE &&
           info.hwndFocus == rig.item(ControlId::UpdateButton);
  }));

  const Bytes image = sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40));
  const std::string path = fixtures.write("rom.dat", image);
  rig.key(VK_RETURN);  // Enter presses the focused button

  const auto files = rig.nextModal();
  ASSERT_TRUE(files && files->fileDialog);
  EXPECT_EQ(files->owner, rig.dialog());
  EXPECT_EQ(files->fileType, "File type(*.dat)");
  EXPECT_FALSE(rig.enabled(ControlId::UpdateButton));
  Rig::choose(*files, path);

  const auto confirm = rig.nextModal();
  ASSERT_TRUE(confirm && !confirm->fileDialog);
  EXPECT_EQ(confirm->caption, "Vantix Update v2.12");
  EXPECT_EQ(confirm->text, "New firmware 1.12 and current is 1.10\n");
  EXPECT_TRUE(confirm->ok && confirm->cancel);
  EXPECT_EQ(confirm->owner, rig.dialog());
  Rig::press(*confirm, IDOK);

  const auto success = rig.nextModal();
  ASSERT_TRUE(success && !success->fileDialog);
  EXPECT_EQ(success->caption, "Vantix Update v2.12");
  EXPECT_EQ(success->text, "\n Firmware upgraded! \n");
  EXPECT_TRUE(success->ok && !success->cancel);
  EXPECT_EQ(success->owner, rig.dialog());
  // The verdict came first: the verified line is there as the box opens, the done label only
  // once it is closed.
  EXPECT_TRUE(rig.verifiedLineShown());
  EXPECT_FALSE(rig.visible(ControlId::DoneLabel));
  Rig::press(*success, IDOK);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));

  // The bar was sent positions up to full (117 shows full), never past it, and went back to 0.
  const std::vector<int> sent = rig.positions();
  EXPECT_GT(sent.size(), 40u);
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](int p) { return p >= 0 && p <= 100; }));
  EXPECT_EQ(*std::max_element(sent.begin(), sent.end()), 100);
  EXPECT_EQ(rig.progress(), 0);
  EXPECT_TRUE(rig.visible(ControlId::DoneLabel));
  // Beside the fixed success text: the version the device tells when it is asked again.
  expectVerifiedLine(rig, "now 1.12, verified", "Firmware upgraded!");
  // The status line says the device found again, with that version.
  EXPECT_TRUE(waitUntil([&] {
    return rig.text(ControlId::StatusLine) == "Found: controller (ROM commands), version 1.12";
  })) << rig.text(ControlId::StatusLine);

  Bytes expected;
  for (std::uint32_t block = 0; block < 40; ++block) {
    const Bytes data = sim::romImageBlock(image, block, 8);
    expected.insert(expected.end(), data.begin(), data.end());
  }
  const Bytes held = device.received();
  ASSERT_GE(held.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), held.begin()));
}

// A receiver in Chinese: the start request sends it away, it comes back as a jl device, and
// the jl update starts by itself with the image chosen for the receiver.
TEST(Win32WindowTest, ReceiverThenJlUpdateInChinese) {
  Fixtures fixtures;
  Rig rig(UiLanguageId::ChinesePrc);
  auto device = *sim::makeEmulatedDevice("receiver");
  rig.plug(device);
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));

  sim::JlImageRecipe recipe;
  recipe.version = 0x0112;
  recipe.eraseAddress = 0x08014000;
  recipe.pid = 0x3013;
  recipe.payload = sim::patternPayload(0x6000, 5);
  recipe = sim::keepingItsVersion(recipe);
  const std::string path = fixtures.write("receiver.dat", sim::buildJlImage(recipe));
  rig.click();

  const auto files = rig.nextModal();
  ASSERT_TRUE(files && files->fileDialog);
  EXPECT_EQ(files->fileType, "文件类型中显示的内容(*.dat)");
  Rig::choose(*files, path);
  const auto confirm = rig.nextModal();
  ASSERT_TRUE(confirm && !confirm->fileDialog);
  EXPECT_TRUE(confirm->ok && confirm->cancel);
  Rig::press(*confirm, IDOK);
  const auto success = rig.nextModal();
  ASSERT_TRUE(success && !success->fileDialog);
  EXPECT_NE(success->text.find("升级成功。"), std::string::npos) << success->text;
  Rig::press(*success, IDOK);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning() && rig.openModals().empty(); }));

  const Bytes held = device.received();
  ASSERT_GE(held.size(), recipe.payload.size());
  EXPECT_TRUE(std::equal(recipe.payload.begin(), recipe.payload.end(), held.begin()));
  const std::vector<int> sent = rig.positions();
  EXPECT_GT(sent.size(), 10u);
  EXPECT_GE(*std::max_element(sent.begin(), sent.end()), 90);
  EXPECT_TRUE(rig.visible(ControlId::DoneLabel));
  EXPECT_EQ(textOf(rig.dialog()), "Vantix Update v2.12");
  // The receiver came back as the controller, which tells the image's version.
  expectVerifiedLine(rig, "现为 2.74，已验证", "升级成功。");
  EXPECT_TRUE(waitUntil([&] {
    return rig.text(ControlId::StatusLine) == "已找到：jl 手柄，版本 2.74";
  })) << rig.text(ControlId::StatusLine);
}

// A device that keeps its old version after the update: no success box and no done label; the
// failure box says that the device does not hold the image and what to do, and the attempt's
// record is a failure. The next click shows no verified line either.
TEST(Win32WindowTest, ADeviceThatKeepsItsOldVersionIsNotShownAsUpdated) {
  Fixtures fixtures;
  const std::string historyFile = fixtures.path("stale.jsonl");
  std::optional<history::AttemptWatch> watch;  // outlives the rig, whose dialog tells it its end
  Rig rig;
  watch.emplace("window", rig.ports, history::Location{true, historyFile, {}});
  rig.window.setAttemptWatch(&*watch);
  rig.plug(*sim::makeEmulatedDevice("rom"));
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
  sim::RomImageRecipe recipe;
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
  writeLe16(recipe.data, sim::kRomAppVersionOffset, 0x0110);
  const std::string path = fixtures.write("stale.dat", sim::buildRomImage(recipe));

  const auto confirm = rig.clickAndChoose(path);
  ASSERT_TRUE(confirm);
  Rig::press(*confirm, IDOK);
  const auto failure = rig.nextModal();
  ASSERT_TRUE(failure && !failure->fileDialog);
  EXPECT_EQ(failure->text,
            "After the update the device reports version 1.10, not the image's 1.12: the device "
            "does not hold the image; the update failed. Plug the device out and in, and update "
            "it again.");
  Rig::press(*failure, IDOK);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning() && rig.openModals().empty(); }));

  // The record is written once the dialog has handled the worker's end.
  std::vector<history::Record> records;
  ASSERT_TRUE(waitUntil([&] {
    records.clear();
    history::Reader(historyFile).forEach([&](history::Record&& record, std::uint64_t) {
      records.push_back(record);
    });
    return !records.empty();
  }));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, "failed");
  EXPECT_EQ(records[0].reason, "version_differs");
  EXPECT_FALSE(rig.visible(ControlId::DoneLabel));
  EXPECT_FALSE(rig.verifiedLineShown());

  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));
  rig.click();
  const auto next = rig.nextModal();
  ASSERT_TRUE(next && next->fileDialog);
  EXPECT_FALSE(rig.verifiedLineShown());
  Rig::press(*next, IDCANCEL);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning() && rig.openModals().empty(); }));
  EXPECT_FALSE(rig.verifiedLineShown());
}

// Cancel in the confirmation, after a cancelled file dialog: nothing is written, the bar does
// not move, and the button comes back.
TEST(Win32WindowTest, CancelledFileDialogAndConfirmation) {
  Fixtures fixtures;
  Rig rig;
  rig.plug(*sim::makeEmulatedDevice("rom"));
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
  const std::size_t reportsBefore = rig.bus.hostReports().size();

  rig.click();
  const auto first = rig.nextModal();
  ASSERT_TRUE(first && first->fileDialog);
  Rig::press(*first, IDCANCEL);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));

  // An older image: the question says so under the fixed prompt.
  sim::RomImageRecipe older = sim::RomImageRecipe::forLayout(8, 40);
  older.version = 0x0105;
  const std::string path = fixtures.write("cancel.dat", sim::buildRomImage(older));
  const auto confirm = rig.clickAndChoose(path);
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->text,
            "New firmware 1.05 and current is 1.10\n\n"
            "Note: this image is older than the device's firmware.\n");
  Rig::press(*confirm, IDCANCEL);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));

  EXPECT_EQ(rig.bus.hostReports().size(), reportsBefore);
  const std::vector<int> sent = rig.positions();
  EXPECT_TRUE(std::all_of(sent.begin(), sent.end(), [](int p) { return p == 0; }));
  EXPECT_FALSE(rig.visible(ControlId::DoneLabel));
  EXPECT_TRUE(rig.openModals().empty());
}

// The confirmation says under its fixed question how the image's version stands to the
// device's, in the user's language, and an older image or the version the device has already
// is declined on Enter: Cancel is the default button then; OK only for a newer image.
TEST(Win32WindowTest, AnOlderImageOrAReinstallIsDeclinedOnEnter) {
  const struct {
    const char* name;
    UiLanguageId language;
    std::uint16_t version;
    const char* text;
    int defaultButton;
  } cases[] = {
      {"older", UiLanguageId::English, 0x0105,
       "New firmware 1.05 and current is 1.10\n\n"
       "Note: this image is older than the device's firmware.\n",
       IDCANCEL},
      {"older, Chinese", UiLanguageId::ChinesePrc, 0x0105,
       "升级新固件 1.05 当前版本为 1.10\n\n注意：此映像比设备的固件旧。\n", IDCANCEL},
      {"same", UiLanguageId::English, 0x0110,
       "New firmware 1.10 and current is 1.10\n\n"
       "Note: this image is the version the device has already.\n",
       IDCANCEL},
      {"same, Chinese", UiLanguageId::ChinesePrc, 0x0110,
       "升级新固件 1.10 当前版本为 1.10\n\n注意：此映像是设备已有的版本。\n", IDCANCEL},
      {"newer", UiLanguageId::English, 0x0112, "New firmware 1.12 and current is 1.10\n", IDOK},
      {"newer, Chinese", UiLanguageId::ChinesePrc, 0x0112, "升级新固件 1.12 当前版本为 1.10\n",
       IDOK},
  };
  Fixtures fixtures;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.language);
    rig.plug(*sim::makeEmulatedDevice("rom"));
    rig.start();
    ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
    sim::RomImageRecipe recipe = sim::RomImageRecipe::forLayout(8, 40);
    recipe.version = c.version;
    const std::string path = fixtures.write("versions.dat", sim::buildRomImage(recipe));
    const std::size_t reportsBefore = rig.bus.hostReports().size();
    const auto confirm = rig.clickAndChoose(path);
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text, c.text);
    EXPECT_TRUE(confirm->ok && confirm->cancel);
    EXPECT_EQ(confirm->defaultButton, c.defaultButton);
    Rig::press(*confirm, IDCANCEL);
    ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning(); }));
    ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));
    EXPECT_EQ(rig.bus.hostReports().size(), reportsBefore);
  }
}

namespace {

/// The folder a file dialog shows now.
std::string folderShown(const SeenDialog& files) {
  std::vector<wchar_t> folder(32768, L'\0');
  ::SendMessageW(files.window, CDM_GETFOLDERPATH, folder.size(),
                 reinterpret_cast<LPARAM>(folder.data()));
  return win::narrow(folder.data());
}

bool sameFolder(const std::string& a, const std::string& b) {
  std::error_code error;
  return std::filesystem::equivalent(pathFromUtf8(a), pathFromUtf8(b), error);
}

}  // namespace

// The folder of the last image chosen outlives the window when the window is given a settings
// file: the next window's file dialog opens there (a folder named in Chinese), and once the
// folder is gone, where the dialog logic asks it to start, as in a window without a past.
// vantix-update.exe keeps the file in the user's roaming application data.
TEST(Win32WindowTest, FileDialogRemembersItsFolderBetweenRuns) {
  Fixtures fixtures;
  const std::string settings = fixtures.path("settings/window.ini");
  const std::string start = fixtures.path("start");
  std::filesystem::create_directories(pathFromUtf8(start));
  const std::string path =
      fixtures.write("固件/rom.dat", sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
  const std::string kept = utf8FromPath(pathFromUtf8(path).parent_path());
  // A window of its own: the folder its first file dialog shows; `image` is chosen there (and
  // the question cancelled), or the dialog is cancelled.
  const auto firstFolder = [&](const std::string& image) {
    Rig rig(UiLanguageId::English, Notices::Bus, start);
    rig.window.rememberIn(settings);
    rig.plug(*sim::makeEmulatedDevice("rom"));
    rig.start();
    std::string shown;
    [&] {
      ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
      rig.click();
      const auto files = rig.nextModal();
      ASSERT_TRUE(files && files->fileDialog);
      shown = folderShown(*files);
      if (image.empty()) {
        Rig::press(*files, IDCANCEL);
      } else {
        Rig::choose(*files, image);
        const auto confirm = rig.nextModal();
        ASSERT_TRUE(confirm && !confirm->fileDialog);
        Rig::press(*confirm, IDCANCEL);
      }
      ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning() && rig.openModals().empty(); }));
    }();
    return shown;
  };

  const std::string first = firstFolder(path);
  EXPECT_TRUE(sameFolder(first, start)) << first;
  const std::string next = firstFolder("");
  EXPECT_TRUE(sameFolder(next, kept)) << next;
  std::filesystem::remove_all(pathFromUtf8(kept));
  const std::string afterRemoval = firstFolder("");
  EXPECT_TRUE(sameFolder(afterRemoval, start)) << afterRemoval;

  wchar_t roaming[MAX_PATH] = {};
  ASSERT_NE(::GetEnvironmentVariableW(L"APPDATA", roaming, MAX_PATH), 0u);
  EXPECT_EQ(pathFromUtf8(win32::windowSettingsFile()),
            std::filesystem::path(roaming) / L"Vantix Update" / L"window.ini");
}

// A file the device's family cannot use is refused before any question, and nothing is sent.
TEST(Win32WindowTest, AFileForAnotherFamilyIsInvalidBeforeAnyQuestion) {
  Fixtures fixtures;
  Rig rig;
  rig.plug(*sim::makeEmulatedDevice("rom"));
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
  const std::size_t reportsBefore = rig.bus.hostReports().size();
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(3000, 2);
  const std::string path = fixtures.write("jl.dat", sim::buildJlImage(jl));

  const auto refusal = rig.clickAndChoose(path);
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->text, "Invalid firmware file!");
  Rig::press(*refusal, IDOK);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning(); }));
  ASSERT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));
  EXPECT_EQ(rig.bus.hostReports().size(), reportsBefore);
  EXPECT_TRUE(rig.openModals().empty());
}

namespace {

/// A packet device that answers the probe, then, once told to, only chatters: a frame the host
/// passes over, for every report. Its update runs until it is stopped or the device leaves.
std::string plugChatteringPacketDevice(Rig& rig, std::atomic<bool>& chatters) {
  auto packet = std::make_shared<sim::PacketDevice>();
  return rig.bus.plug(
      MakerVendorId, 0x5750,
      std::make_shared<sim::ScriptedModel>(
          [packet, &chatters](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
            if (chatters) {
              endpoint.sendInput(std::array<std::uint8_t, 5>{4, 0x00, 0x04, 0x00, 0x00});
            } else {
              packet->onOutputReport(report, endpoint);
            }
          }));
}

}  // namespace

// The close check during a packet update whose device only chatters (a frame the host passes
// over, for every report): Escape asks, Cancel (the question's default button) keeps the
// window and the update; the close button asks again, and OK stops the update and ends the
// dialog.
TEST(Win32WindowTest, CloseCheckDuringAPacketUpdate) {
  Rig rig;
  std::atomic<bool> chatters{false};
  plugChatteringPacketDevice(rig, chatters);
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
  chatters = true;
  rig.click();
  ASSERT_TRUE(waitUntil([&] { return rig.workerRunning(); }));

  rig.key(VK_ESCAPE);
  const auto question = rig.nextModal();
  ASSERT_TRUE(question && !question->fileDialog);
  EXPECT_EQ(question->caption, "warning");
  EXPECT_EQ(question->text, "\n   The new firmware is updating,and it is turned off   \n");
  EXPECT_TRUE(question->ok && question->cancel);
  EXPECT_EQ(question->defaultButton, IDCANCEL);
  EXPECT_EQ(question->owner, rig.dialog());
  Rig::press(*question, IDCANCEL);
  ASSERT_TRUE(waitUntil([&] { return rig.openModals().empty(); }));
  EXPECT_TRUE(::IsWindowVisible(rig.dialog()));
  EXPECT_FALSE(rig.window.hasEnded());
  EXPECT_TRUE(rig.workerRunning());
  EXPECT_EQ(rig.app.state().idleFlag.load(), 0u);

  ::PostMessageW(rig.dialog(), WM_CLOSE, 0, 0);
  const auto again = rig.nextModal();
  ASSERT_TRUE(again && !again->fileDialog);
  EXPECT_EQ(again->caption, "warning");
  Rig::press(*again, IDOK);
  ASSERT_TRUE(waitUntil([&] { return rig.returned.load(); }));
  EXPECT_EQ(rig.app.state().idleFlag.load(), 1u);
}

// The device leaves while the close check's question is open: the update fails, the question
// closes by itself (as Cancel: the window stays), and the update's own failure message, which
// waited for it, shows next.
TEST(Win32WindowTest, StopQuestionClosesItselfWhenTheUpdateEnds) {
  Rig rig;
  std::atomic<bool> chatters{false};
  const std::string path = plugChatteringPacketDevice(rig, chatters);
  rig.start();
  ASSERT_TRUE(rig.enabled(ControlId::UpdateButton));
  chatters = true;
  rig.click();
  ASSERT_TRUE(waitUntil([&] { return rig.workerRunning(); }));

  ::PostMessageW(rig.dialog(), WM_CLOSE, 0, 0);
  const auto question = rig.nextModal();
  ASSERT_TRUE(question && !question->fileDialog);
  EXPECT_EQ(question->caption, "warning");
  rig.bus.unplug(path);

  const auto failure = rig.nextModal();
  ASSERT_TRUE(failure && !failure->fileDialog);
  EXPECT_EQ(failure->caption, "Vantix Update v2.12");
  EXPECT_EQ(failure->text, "Firmware update failure\n");
  EXPECT_FALSE(::IsWindow(question->window));
  EXPECT_EQ(rig.openModals().size(), 1u);
  Rig::press(*failure, IDOK);
  ASSERT_TRUE(waitUntil([&] { return !rig.workerRunning() && rig.openModals().empty(); }));
  EXPECT_TRUE(::IsWindowVisible(rig.dialog()));
  EXPECT_FALSE(rig.window.hasEnded());
}

// The busy cursor shows while the probe keeps the dialog thread, and is gone once the thread
// is back in its message loop.
TEST(Win32WindowTest, WaitCursorDuringTheProbe) {
  Rig rig;
  auto rom = std::make_shared<sim::RomDevice>();
  std::atomic<int> reportsUnderBusyCursor{0};
  rig.bus.plug(
      MakerVendorId, 0x3209,
      std::make_shared<sim::ScriptedModel>(
          [&](std::span<const std::uint8_t> report, sim::DeviceEndpoint& endpoint) {
            if (rig.window.waitCursorShown() && ::GetCursor() == ::LoadCursorW(nullptr, IDC_WAIT)) {
              ++reportsUnderBusyCursor;
            }
            rom->onOutputReport(report, endpoint);
          }));
  rig.start();
  EXPECT_GT(reportsUnderBusyCursor.load(), 0);
  EXPECT_TRUE(rig.enabled(ControlId::UpdateButton));
  EXPECT_TRUE(waitUntil([&] { return !rig.window.waitCursorShown(); }));
}

namespace {

using test::LateAnswers;
using test::lateAnswers;
using test::workerThatRunsUntilTheLinkCloses;

}  // namespace

// The dialog ends while a worker that does not obey the stop request still runs: the link
// closes under it, its later calls return at once without showing anything, and the modal run
// returns once the worker is gone.
TEST(Win32WindowTest, DialogEndsWhileAWorkerStillRuns) {
  Rig rig;
  rig.bus.plug(MakerVendorId, 0x3209, std::make_shared<sim::ScriptedModel>());  // silent
  rig.start();
  rig.window.handover().post([&] { rig.logic().startWorker(workerThatRunsUntilTheLinkCloses); });
  ASSERT_TRUE(waitUntil([&] { return rig.progress() > 0; }));  // its calls get through

  ::PostMessageW(rig.dialog(), WM_CLOSE, 0, 0);
  const auto question = rig.nextModal();
  ASSERT_TRUE(question && !question->fileDialog);
  Rig::press(*question, IDOK);
  ASSERT_TRUE(waitUntil([&] { return rig.returned.load(); }));

  EXPECT_EQ(lateAnswers.offerConfirmed.load(), 0);
  EXPECT_EQ(lateAnswers.noticeTold.load(), 1);
  EXPECT_EQ(lateAnswers.fileChosen.load(), 0);
  const std::vector<int> sent = rig.positions();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 33), 0);
  EXPECT_EQ(rig.answered.size(), 1u);  // only the close question
}

// The program's notices: the dialog window's own WM_DEVICECHANGE. An arrival or removal of a
// HID interface, or a change of the device tree, makes the dialog look for its device again; a
// notice about another device class changes nothing.
TEST(Win32WindowTest, DeviceChangeMessagesOfTheDialogWindow) {
  Rig rig(UiLanguageId::English, Notices::WindowMessages);
  rig.start();
  ASSERT_FALSE(rig.enabled(ControlId::UpdateButton));
  const std::string path = rig.plug(*sim::makeEmulatedDevice("rom"));  // the bus says nothing

  DEV_BROADCAST_DEVICEINTERFACE_W record{};
  record.dbcc_size = sizeof record;
  record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  // The keyboards' interface class: not looked at.
  record.dbcc_classguid = {
      0x884b96c3, 0x56ef, 0x11d1, {0xbc, 0x8c, 0x00, 0xa0, 0xc9, 0x14, 0x05, 0xdd}};
  const auto notice = [&](WPARAM event) {
    return ::SendMessageW(rig.dialog(), WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record));
  };
  EXPECT_EQ(notice(DBT_DEVICEARRIVAL), TRUE);
  EXPECT_FALSE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); },
                         std::chrono::milliseconds(200)));

  ::HidD_GetHidGuid(&record.dbcc_classguid);
  notice(DBT_DEVICEARRIVAL);  // the arrival's probe gives the button
  EXPECT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));

  rig.bus.unplug(path);
  notice(DBT_DEVICEREMOVECOMPLETE);
  EXPECT_TRUE(waitUntil([&] { return !rig.enabled(ControlId::UpdateButton); }));

  rig.plug(*sim::makeEmulatedDevice("rom"));
  ::SendMessageW(rig.dialog(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
  EXPECT_TRUE(waitUntil([&] { return rig.enabled(ControlId::UpdateButton); }));
}

// The filter of the open-file dialog: the bars of the updater's filter become NULs and the
// list ends with an empty entry.
TEST(Win32WindowTest, OpenFileFilter) {
  using namespace std::string_literals;
  EXPECT_EQ(win32::openFileFilter({{"File type(*.dat)", {"*.dat"}}}),
            L"File type(*.dat)\0*.dat\0\0"s);
  EXPECT_EQ(win32::openFileFilter({{"文件类型(*.dat)", {"*.dat"}}, {"Images", {"*.dat", "*.bin"}}}),
            L"文件类型(*.dat)\0*.dat\0Images\0*.dat;*.bin\0\0"s);
  EXPECT_EQ(win32::openFileFilter({}), L""s);
}

// SPDX-License-Identifier: MIT
// The Windows platform: the HID handle's overlapped reads and sized writes on a named pipe
// that stands in for a device, interface paths and USB ports, the notice window and the UI
// language.
#include "platform/windows/win_hid_api.h"
// After windows.h.
#include <dbt.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "device/device_table.h"
#include "device/hid_link.h"
#include "platform/windows/win_debug_output.h"
#include "platform/windows/win_device_notices.h"
#include "platform/windows/win_hid_bus.h"
#include "platform/windows/win_ui_language.h"
#include "session/update_state.h"
#include "sim/emulated_models.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"
#include "support/recording_debug.h"
#include "support/recording_sink.h"
#include "support/scripted_ui.h"
#include "support/temporary_stream.h"
#include "support/virtual_clock.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

/// A message-mode pipe: the test holds the server end (the device's side); the client end,
/// opened for overlapped I/O, goes into a WinHidHandle as the host's side.
class PipeDevice {
 public:
  PipeDevice() {
    static std::atomic<int> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\vantix-hid-" +
                              std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    server_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
    client_ = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
  }
  ~PipeDevice() { ::CloseHandle(server_); }
  PipeDevice(const PipeDevice&) = delete;
  PipeDevice& operator=(const PipeDevice&) = delete;

  bool ready() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }
  /// The host's side; the handle takes it over.
  std::unique_ptr<WinHidHandle> hostHandle(ReportLengths lengths) {
    return std::make_unique<WinHidHandle>(std::exchange(client_, INVALID_HANDLE_VALUE), lengths);
  }
  void send(const Bytes& report) {
    DWORD written = 0;
    ASSERT_TRUE(
        ::WriteFile(server_, report.data(), static_cast<DWORD>(report.size()), &written, nullptr));
  }
  /// The next report the host wrote, whole.
  Bytes receive() {
    Bytes report(4096);
    DWORD got = 0;
    if (!::ReadFile(server_, report.data(), static_cast<DWORD>(report.size()), &got, nullptr)) {
      return {};
    }
    report.resize(got);
    return report;
  }
  /// Bytes the host wrote and the device has not read yet.
  DWORD pending() const {
    DWORD available = 0;
    ::PeekNamedPipe(server_, nullptr, 0, nullptr, &available, nullptr);
    return available;
  }

 private:
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

Bytes iota(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The link waits for a report at most its time-out, cancels the read, and its next read
// starts afresh: the report that comes later is the next read's, not lost in the old one.
TEST(WinHidHandleTest, ReadTimesOutAndTheNextReadGetsTheNextReport) {
  PipeDevice device;
  ASSERT_TRUE(device.ready());
  auto handle = device.hostHandle({65, 65});
  InputReport report{};
  report.fill(0xEE);
  EXPECT_EQ(handle->read(report, std::chrono::milliseconds(30)), ReadResult::TimedOut);
  EXPECT_EQ(report[0], 0xEE) << "a read that timed out leaves the report alone";

  Bytes sent = iota(65, 0);
  device.send(sent);
  ASSERT_EQ(handle->read(report, std::chrono::milliseconds(2000)), ReadResult::Report);
  EXPECT_EQ(Bytes(report.begin(), report.end()), sent);

  // A shorter report arrives as it is, the rest of the link's 65 bytes zero.
  device.send({0x00, 0x11, 0x22});
  ASSERT_EQ(handle->read(report, std::chrono::milliseconds(2000)), ReadResult::Report);
  EXPECT_EQ(report[1], 0x11);
  EXPECT_EQ(report[2], 0x22);
  EXPECT_EQ(report[3], 0x00);
}

/// A bus whose one interface is the pipe: the link's write and read handles both reach it.
class PipeBus final : public HidBus {
 public:
  explicit PipeBus(std::shared_ptr<HidHandle> handle) : handle_(std::move(handle)) {}
  std::vector<HidInterfaceInfo> enumerate() override { return {}; }
  std::unique_ptr<HidHandle> open(const std::string&, HidAccess) override {
    struct Shared final : HidHandle {
      std::shared_ptr<HidHandle> inner;
      bool write(std::span<const std::uint8_t> r) override { return inner->write(r); }
      ReadResult read(InputReport& r, std::chrono::milliseconds t) override {
        return inner->read(r, t);
      }
      bool connected() override { return inner->connected(); }
      bool getIndexedString(std::uint8_t i, std::size_t l) override {
        return inner->getIndexedString(i, l);
      }
    };
    auto shared = std::make_unique<Shared>();
    shared->inner = handle_;
    return shared;
  }

 private:
  std::shared_ptr<HidHandle> handle_;
};

// Windows takes an output report only at the device's exact output report length. Every
// report shape of the link fits a device with 64-byte reports (65 with the id byte): the
// shorter 0x81 report is padded with zeros, and nothing longer than the length is sent.
TEST(WinHidHandleTest, EveryReportShapeOfTheLinkGoesOutAtTheOutputLength) {
  PipeDevice device;
  ASSERT_TRUE(device.ready());
  PipeBus bus(device.hostHandle({65, 65}));
  test::VirtualClock clock;
  sim::SimBus notices(clock);
  test::RecordingDebugOutput debug;
  UpdateState state;
  DeviceLink hid(bus, notices, debug, state);
  hid.setDevicePath("pipe");
  ASSERT_EQ(hid.openDevice(), 1);
  const Bytes data = iota(64, 1);

  ASSERT_NE(hid.writeReport(data), 0);
  Bytes expected = {0x00};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(device.receive(), expected);

  ASSERT_NE(hid.writeReport81(data), 0);
  expected = {0x81};
  expected.insert(expected.end(), data.begin(), data.begin() + 63);
  expected.push_back(0x00);
  EXPECT_EQ(device.receive(), expected);

  ASSERT_NE(hid.writeReportId(data, 0), 0);
  expected = {0x00};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(device.receive(), expected);

  EXPECT_EQ(hid.writeReportId(iota(65, 1), 0), 0) << "66 bytes do not fit";
  EXPECT_EQ(device.pending(), 0u);
}

// The HID class driver takes only the report ids a device's descriptor declares (a kernel HID
// device under wine refused the link's id 0 for a device whose output report is numbered 5,
// and the device stayed "version unknown"): a report at id 0 goes at the device's own id, one
// with an id of its own keeps it.
TEST(WinHidHandleTest, AReportAtIdZeroGoesAtTheDevicesNumberedOutputReport) {
  PipeDevice device;
  ASSERT_TRUE(device.ready());
  auto handle = device.hostHandle({65, 65, 5});
  ASSERT_TRUE(handle->write(Bytes{0x00, 0x11, 0x22}));
  Bytes expected(65, 0x00);
  expected[0] = 0x05;
  expected[1] = 0x11;
  expected[2] = 0x22;
  EXPECT_EQ(device.receive(), expected);

  ASSERT_TRUE(handle->write(Bytes{0x81, 0x33}));
  expected.assign(65, 0x00);
  expected[0] = 0x81;
  expected[1] = 0x33;
  EXPECT_EQ(device.receive(), expected);
}

TEST(WinHidPathTest, VendorAndProductComeFromTheInterfacePath) {
  const struct {
    const char* path;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
  } cases[] = {
      {R"(\\?\hid#vid_1209&pid_3209#7&1a2b3c4d&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       std::pair<std::uint16_t, std::uint16_t>{0x1209, 0x3209}},
      {R"(\\?\HID#VID_0483&PID_5750&MI_00#8&2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       std::pair<std::uint16_t, std::uint16_t>{0x0483, 0x5750}},
      {R"(\\?\hid#vid_845e&pid_0001#1&2d595ca7&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030})",
       std::pair<std::uint16_t, std::uint16_t>{0x845E, 0x0001}},
      {R"(\\?\hid#{00001124-0000-1000-8000-00805f9b34fb}_vid&0002045e_pid&082f#9&1&0&0000)",
       std::nullopt},
      {R"(\\?\hid#vid_12g4&pid_3209#1)", std::nullopt},
      {R"(\\?\hid#vid_1209#1)", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(idsFromInterfacePath(c.path), c.ids) << c.path;
  }
}

// The port is the USB device's place in the tree: the same for each interface of a composite
// device and for what restarts at that port under other ids, another for another port; no
// port where no USB device is behind the HID collection.
TEST(WinHidPortTest, ThePortIsTheUsbDevicesLocationPath) {
  const std::string hub = "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)";
  const struct {
    const char* what;
    std::vector<DeviceNode> nodes;
    std::string port;
  } cases[] = {
      {"a composite device's interface",
       {{R"(HID\VID_1209&PID_3109&MI_00\8&1A&0&0000)", {}},
        {R"(USB\VID_1209&PID_3109&MI_00\7&2B&0&0000)", {hub + "#USB(2)#USBMI(0)"}}},
       hub + "#USB(2)"},
      {"its boot loader at the same port, one interface",
       {{R"(HID\VID_1209&PID_3208\7&3C&0&0000)", {}},
        {R"(USB\VID_1209&PID_3208\5&4D&0&2)", {hub + "#USB(2)"}}},
       hub + "#USB(2)"},
      {"a top-level collection of a collection, ids in lower case",
       {{R"(hid\vid_1209&pid_3209&col02\8&1a&0&0001)", {}},
        {R"(hid\vid_1209&pid_3209&col01\8&1a&0&0000)", {}},
        {R"(usb\vid_1209&pid_3209\5&4d&0&4)", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#usb(4)"}}},
       "PCIROOT(0)#PCI(1400)#USBROOT(0)#usb(4)"},
      {"the first location path with a USB step",
       {{R"(HID\VID_1209&PID_3209\7&3C&0&0000)", {}},
        {R"(USB\VID_1209&PID_3209\5&4D&0&2)", {"ACPI(_SB_)#ACPI(PCI0)", hub + "#USB(1)"}}},
       hub + "#USB(1)"},
      {"a Bluetooth device, above a radio on the USB bus",
       {{R"(HID\{00001124-0000-1000-8000-00805F9B34FB}_VID&00021209_PID&3209\9&1&0&0000)", {}},
        {R"(BTHENUM\{00001124-0000-1000-8000-00805F9B34FB}_VID&00021209_PID&3209\8&2)", {}},
        {R"(USB\VID_8087&PID_0026\5&4D&0&10)", {hub + "#USB(10)"}}},
       ""},
      {"one of the devices another bus's driver makes of a USB device",
       {{R"(HID\VID_1209&PID_3209\9&1&0&0000)", {}},
        {R"(BRIDGE\VID_1209&PID_3209\1)", {hub + "#USB(2)#BRIDGE(1)"}}},
       ""},
      {"a virtual bus",
       {{R"(HID\VID_1209&PID_3209\1&2D&0&0000)", {}}, {R"(WINEBUS\VID_1209&PID_3209\0)", {}}},
       ""},
      {"a USB device without a location path",
       {{R"(HID\VID_1209&PID_3209\7&3C&0&0000)", {}}, {R"(USB\VID_1209&PID_3209\5&4D&0&2)", {}}},
       ""},
      {"a location path above the USB ports",
       {{R"(HID\VID_1209&PID_3209\7&3C&0&0000)", {}},
        {R"(USB\ROOT_HUB30\4&1&0&0)", {"PCIROOT(0)#PCI(1400)#USBROOT(0)"}}},
       ""},
      {"nodes that could not be read", {{R"(HID\VID_1209&PID_3209\7&3C&0&0000)", {}}}, ""},
      {"no node", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(usbPortOf(c.nodes), c.port) << c.what;
  }
}

/// The emulated bus as SetupAPI would list it: each device under an interface path of the HID
/// class driver's form, its HID collection above a composite device's interface whose location
/// path names its port on a hub (none when `givesLocations` is false, as under wine). The
/// dialog finds the devices through a WindowsHidBus on that list and opens them on the
/// emulated bus.
class ListedSimBus final : public HidBus {
 public:
  ListedSimBus(sim::SimBus& sim, bool givesLocations) : sim_(sim), locations_(givesLocations) {}

  std::vector<HidInterfaceInfo> enumerate() override { return windows_.enumerate(); }
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override {
    std::string simPath;
    {
      std::lock_guard lock(mutex_);
      const auto found = simPaths_.find(path);
      if (found == simPaths_.end()) {
        return nullptr;
      }
      simPath = found->second;
    }
    return sim_.open(simPath, access);
  }

 private:
  std::vector<ListedInterface> list() {
    std::vector<ListedInterface> listed;
    std::lock_guard lock(mutex_);
    for (const HidInterfaceInfo& info : sim_.enumerate()) {
      char ids[32];
      std::snprintf(ids, sizeof ids, "VID_%04X&PID_%04X", info.vendorId, info.productId);
      std::string serial = info.path.substr(info.path.find_last_not_of("0123456789") + 1);
      const std::string path = R"(\\?\hid#)" + std::string(ids) + "&mi_00#8&" + serial +
                               "&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
      simPaths_[path] = info.path;
      const std::size_t port = ports_.emplace(info.portPath, ports_.size() + 1).first->second;
      std::vector<std::string> locations;
      if (locations_) {
        locations.push_back("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USB(" + std::to_string(port) +
                            ")#USBMI(0)");
      }
      listed.push_back(
          {path,
           {{std::string("HID\\") + ids + "&MI_00\\8&" + serial + "&0&0000", {}},
            {std::string("USB\\") + ids + "&MI_00\\7&" + serial + "&0&0000", locations}}});
    }
    return listed;
  }

  sim::SimBus& sim_;
  const bool locations_;
  WindowsHidBus windows_{[this] { return list(); }};
  std::mutex mutex_;
  std::map<std::string, std::string> simPaths_;  // interface path -> the emulated bus's path
  std::map<std::string, std::size_t> ports_;     // the emulated bus's port -> its hub port
};

/// An updater whose window and dialog find their devices on a ListedSimBus.
struct ListedUpdater {
  explicit ListedUpdater(bool givesLocations) : bus(sim, givesLocations) {
    dlg.setDialogLoop(&loop);
  }
  bool settle() {
    const bool done = loop.runUntil(
        [&] { return !dlg.workerRunning() && dlg.workerEnds() == dlg.workerStarts(); },
        std::chrono::seconds(20));
    loop.runPending();
    return done;
  }

  QueueDialogLoop loop;  // outlives the dialog, whose workers post to it until they end
  test::VirtualClock clock;
  sim::SimBus sim{clock};
  ListedSimBus bus;
  test::ScriptedUi ui;
  test::MemoryFileSystem files;
  test::RecordingDebugOutput debug;
  test::FixedUiLanguage language;
  WindowFrontEnd frontEnd{ui, language};
  Ports ports{bus, sim, clock, debug, language, frontEnd, files};
  UpdateState state;
  UpdateDialog dlg{ports, state};
};

// Two served devices on a hub, and the first is updated: a receiver hands over to its jl
// device, a 2007 device restarts in its boot loader, each under other ids and a new interface
// path at its port. The update follows it there by its USB port and ends with the image on it;
// the other device is never sent an image. Where SetupAPI gives no location path the only
// device is still followed under its new ids.
TEST(WinHidPortTest, AnUpdateFollowsItsUnitToItsPortPastAnotherServedDevice) {
  const struct {
    const char* model;
    const char* other;  ///< the model of the other device; none when ours is alone
    bool givesLocations;
  } cases[] = {
      {"receiver", "jl", true},
      {"handover", "handover", true},
      {"receiver", nullptr, false},
      {"handover", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.model) + (c.other ? std::string(" beside ") + c.other : " alone") +
                 (c.givesLocations ? ", with ports" : ", without ports"));
    ListedUpdater u(c.givesLocations);
    const sim::EmulatedDevice ours = *sim::makeEmulatedDevice(c.model);
    u.sim.plug(ours.vendorId, ours.productId, ours.model);
    std::optional<sim::EmulatedDevice> other;
    if (c.other != nullptr) {
      other = sim::makeEmulatedDevice(c.other);
      u.sim.plug(other->vendorId, other->productId, other->model);
    }
    u.dlg.beginDialog();
    const sim::SampleImage image = sim::sampleImageFor(c.model);
    u.files.add("/images/firmware.dat", image.file);
    u.ui.queueFile("/images/firmware.dat");
    u.dlg.onUpdateClicked();
    EXPECT_TRUE(u.loop.runUntil(
        [&] {
          const OutcomeKind kind = u.dlg.outcome().kind;
          return (kind == OutcomeKind::Succeeded || kind == OutcomeKind::Failed) &&
                 !u.dlg.workerRunning();
        },
        std::chrono::seconds(20)));
    u.settle();
    EXPECT_EQ(u.dlg.outcome(), UpdateOutcome::succeeded());
    const Bytes held = ours.received();
    EXPECT_TRUE(held.size() >= image.onDevice.size() &&
                std::equal(image.onDevice.begin(), image.onDevice.end(), held.begin()))
        << "our device does not hold the image";
    if (other) {
      EXPECT_EQ(other->transferStarts(), 0u);
    }
    EXPECT_EQ(u.ui.fileDialogs().size(), 1u);
  }
}

using test::RecordingSink;

// The notice window passes on the arrival and removal of HID interfaces, each followed by a
// device-tree change, and the device tree's own notice; nothing of other device classes.
TEST(WindowsDeviceNoticesTest, TheWindowPassesOnHidArrivalsAndRemovals) {
  WindowsDeviceNotices notices;
  RecordingSink sink;
  ASSERT_TRUE(notices.registerSink(&sink));
  const HWND window = static_cast<HWND>(notices.window());
  ASSERT_NE(window, nullptr);

  DEV_BROADCAST_DEVICEINTERFACE_W hid{};
  hid.dbcc_size = sizeof hid;
  hid.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  ::HidD_GetHidGuid(&hid.dbcc_classguid);
  DEV_BROADCAST_DEVICEINTERFACE_W other = hid;
  other.dbcc_classguid.Data1 ^= 1;
  auto send = [&](WPARAM event, const void* record) {
    ::SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
    return sink.take();
  };
  using Events = std::vector<DeviceChange>;
  EXPECT_EQ(send(DBT_DEVICEARRIVAL, &hid),
            (Events{DeviceChange::Arrival, DeviceChange::NodesChanged}));
  EXPECT_EQ(send(DBT_DEVICEREMOVECOMPLETE, &hid),
            (Events{DeviceChange::RemoveComplete, DeviceChange::NodesChanged}));
  EXPECT_EQ(send(DBT_DEVNODES_CHANGED, nullptr), (Events{DeviceChange::NodesChanged}));
  EXPECT_EQ(send(DBT_DEVICEARRIVAL, &other), Events{});
  EXPECT_EQ(send(DBT_DEVICEQUERYREMOVE, &hid), Events{});

  notices.unregisterSink(&sink);
  EXPECT_EQ(send(DBT_DEVICEARRIVAL, &hid), Events{});
}

TEST(WindowsUiLanguageTest, LanguageIdsMapToTheUpdatersLanguages) {
  EXPECT_EQ(uiLanguageFromLangId(0x0804), UiLanguageId::ChinesePrc);
  EXPECT_EQ(uiLanguageFromLangId(0x0404), UiLanguageId::ChineseOther);  // Taiwan
  EXPECT_EQ(uiLanguageFromLangId(0x1004), UiLanguageId::ChineseOther);  // Singapore
  EXPECT_EQ(uiLanguageFromLangId(0x0409), UiLanguageId::English);
  EXPECT_EQ(uiLanguageFromLangId(0x0809), UiLanguageId::English);
  EXPECT_EQ(uiLanguageFromLangId(0x0407), UiLanguageId::Other);
}

// Windows sets no LANG; where one is set (a shell of Unix tools, wine) it does not decide.
TEST(WindowsUiLanguageTest, TheSystemsLanguageNotTheLocaleVariables) {
  const UiLanguageId system = uiLanguageFromLangId(::GetUserDefaultUILanguage());
  const char* other = system == UiLanguageId::ChinesePrc ? "en_US.UTF-8" : "zh_CN.UTF-8";
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    ::_putenv_s(variable, other);
  }
  WindowsUiLanguage language;
  EXPECT_EQ(language.userDefaultUiLanguage(), system);
  for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    ::_putenv_s(variable, "");
  }
  EXPECT_EQ(language.userDefaultUiLanguage(), system);
}

// The command line's --verbose: the lines reach standard error only when asked for (the
// debugger's channel gets them either way).
TEST(WindowsDebugOutputTest, StandardErrorGetsTheLinesOnlyWhenAskedFor) {
  for (const bool verbose : {false, true}) {
    std::FILE* stream = test::temporaryStream();
    ASSERT_NE(stream, nullptr);
    WindowsDebugOutput out(verbose, stream);
    out.write("m_DevicePath:\\\\?\\hid#vid_1209&pid_3209\n");
    out.write("升级成功\n");
    std::rewind(stream);
    std::string content(256, '\0');
    content.resize(std::fread(content.data(), 1, content.size(), stream));
    std::fclose(stream);
    EXPECT_EQ(content, verbose ? "m_DevicePath:\\\\?\\hid#vid_1209&pid_3209\n升级成功\n" : "")
        << verbose;
  }
}

}  // namespace
}  // namespace vantix

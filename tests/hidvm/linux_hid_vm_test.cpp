// SPDX-License-Identifier: MIT
// The Linux platform against the real kernel HID stack: emulated devices are created through
// /dev/uhid and reached through hidraw, udev and the kernel's device events, as a plugged-in
// device would be. Runs as root where /dev/uhid exists (the hidvm VM: tests/hidvm/run);
// elsewhere it says so and passes without running anything.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "app/window_front_end.h"
#include "device/hid_link.h"
#include "packet/packet_update.h"
#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/stderr_debug_output.h"
#include "session/update_state.h"
#include "sim/image_builder.h"
#include "sim/packet_device.h"
#include "sim/scripted_model.h"
#include "sim/uhid_endpoint.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"
#include "support/recording_debug.h"
#include "support/recording_sink.h"
#include "support/scripted_ui.h"

namespace vantix {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Steady = std::chrono::steady_clock;
using sim::ScriptedModel;
using sim::UhidDeviceOptions;
using sim::UhidEndpoint;

constexpr std::uint16_t kVendor = 0x1209;
// The kernel creates a uhid device's nodes on a work queue, and the VM runs emulated: give it
// time, but never wait without a bound.
constexpr auto kSettle = 10s;

std::string hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x ", b);
    text += cell;
  }
  return text;
}

/// A 65-byte report: the id, then 64 bytes counting up from `first`.
Bytes report(std::uint8_t id, std::uint8_t first) {
  Bytes bytes(65);
  bytes[0] = id;
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(first + i - 1);
  }
  return bytes;
}

/// Firmware that answers every output report with its data bytes inverted, under the id it
/// was written with.
std::shared_ptr<ScriptedModel> invertingModel() {
  return std::make_shared<ScriptedModel>([](std::span<const std::uint8_t> out, auto& endpoint) {
    Bytes payload(out.begin() + 1, out.end());
    for (auto& b : payload) {
      b = static_cast<std::uint8_t>(~b);
    }
    endpoint.sendInput(payload, out[0]);
  });
}

/// Waits (bounded) until the bus lists vendor:product, or no longer lists it.
std::optional<HidInterfaceInfo> waitForInterface(LinuxHidBus& bus, std::uint16_t product,
                                                 bool present = true) {
  const auto deadline = Steady::now() + kSettle;
  while (Steady::now() < deadline) {
    std::optional<HidInterfaceInfo> found;
    for (const auto& info : bus.enumerate()) {
      if (info.vendorId == kVendor && info.productId == product) {
        found = info;
      }
    }
    if (found.has_value() == present) {
      return found;
    }
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "interface " << std::hex << kVendor << ":" << product
                << (present ? " did not appear" : " did not go");
  return std::nullopt;
}

using test::RecordingSink;

/// Runs the monitor as an event loop would: waits on its descriptor and dispatches, until the
/// sink holds `count` notices or the bound passes. Returns what the sink got.
std::vector<DeviceChange> pumpNotices(LinuxDeviceMonitor& monitor, RecordingSink& sink,
                                      std::size_t count) {
  const auto deadline = Steady::now() + kSettle;
  while (sink.size() < count && Steady::now() < deadline) {
    pollfd watched{monitor.fd(), POLLIN, 0};
    if (::poll(&watched, 1, 100) > 0) {
      monitor.dispatch();
    }
  }
  return sink.take();
}

class LinuxHidVmTest : public ::testing::Test {
 protected:
  RealClock clock;
  LinuxHidBus bus;
};

TEST_F(LinuxHidVmTest, EnumeratesDevicesWithTheirIdsAndNodes) {
  UhidEndpoint first(clock);
  UhidEndpoint second(clock);
  ASSERT_TRUE(first.plug(kVendor, 0x3209, invertingModel())) << first.error();
  ASSERT_TRUE(second.plug(0x0483, 0x5750, invertingModel())) << second.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->path.rfind("/dev/hidraw", 0), 0u) << info->path;
  bool bootLoaderListed = false;
  const auto deadline = Steady::now() + kSettle;
  while (!bootLoaderListed && Steady::now() < deadline) {
    for (const auto& other : bus.enumerate()) {
      bootLoaderListed |= other.vendorId == 0x0483 && other.productId == 0x5750;
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(bootLoaderListed);

  // Discovery through the link finds the accepted device and its family.
  UpdateState state;
  test::RecordingDebugOutput debug;
  LinuxDeviceMonitor monitor;
  DeviceLink hid(bus, monitor, debug, state);
  second.leave();
  EXPECT_FALSE(waitForInterface(bus, 0x5750, false));
  EXPECT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(hid.devicePath(), info->path);
  EXPECT_EQ(state.fam3209.load(), 1u);
  EXPECT_TRUE(debug.contains("m_DevicePath:" + info->path + "\n"));

  first.leave();
  EXPECT_FALSE(waitForInterface(bus, 0x3209, false));
  EXPECT_EQ(hid.findDevice(), 0);
}

TEST_F(LinuxHidVmTest, ReportsWithoutIdsTravelAsTheLinkWritesAndReadsThem) {
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, invertingModel())) << device.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);

  // Raw handles: the device gets the 65 bytes as written, the host reads id 0 + payload.
  auto writer = bus.open(info->path, HidAccess::Write);
  auto reader = bus.open(info->path, HidAccess::Read);
  ASSERT_TRUE(writer && reader);
  const Bytes out = report(0x00, 0x10);
  ASSERT_TRUE(writer->write(out));
  InputReport in{};
  ASSERT_EQ(reader->read(in, 2000ms), ReadResult::Report);
  Bytes expected(65);
  for (std::size_t i = 1; i < 65; ++i) {
    expected[i] = static_cast<std::uint8_t>(~out[i]);
  }
  EXPECT_EQ(hex(in), hex(expected));
  ASSERT_EQ(device.outputReports().size(), 1u);
  EXPECT_EQ(hex(device.outputReports()[0]), hex(out));

  // Through the link: writeReport (65 bytes, id 0), writeReport81 (64 bytes, id 0x81), and
  // readReport copying payload bytes.
  UpdateState state;
  test::RecordingDebugOutput debug;
  LinuxDeviceMonitor monitor;
  DeviceLink hid(bus, monitor, debug, state);
  ASSERT_EQ(hid.findDevice(), 1);
  ASSERT_EQ(hid.openDevice(), 1);
  const Bytes data = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  ASSERT_NE(hid.writeReport(data), 0);
  std::array<std::uint8_t, 6> reply{};
  ASSERT_EQ(hid.readReport(reply), kReadOk);
  EXPECT_EQ(hex(reply), hex(Bytes{0x5E, 0x5D, 0x5C, 0x5B, 0x5A, 0x59}));
  Bytes sixtyFour(64, 0x42);
  ASSERT_NE(hid.writeReport81(sixtyFour), 0);
  ASSERT_EQ(hid.readReport(reply), kReadOk);
  const auto outputs = device.outputReports();
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_EQ(outputs[1].size(), 65u);
  EXPECT_EQ(hex(std::span(outputs[1]).first(7)),
            hex(Bytes{0x00, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6}));
  EXPECT_EQ(outputs[2].size(), 64u);
  EXPECT_EQ(outputs[2][0], 0x81);
}

TEST_F(LinuxHidVmTest, NumberedReportsKeepTheirIdByte) {
  UhidDeviceOptions options;
  options.numberedReports = true;
  options.reportId = 0x05;
  UhidEndpoint device(clock, options);
  ASSERT_TRUE(device.plug(kVendor, 0x3208, invertingModel())) << device.error();
  const auto info = waitForInterface(bus, 0x3208);
  ASSERT_TRUE(info);
  auto handle = bus.open(info->path, HidAccess::ReadWrite);
  ASSERT_TRUE(handle);

  const Bytes out = report(0x05, 0x80);
  ASSERT_TRUE(handle->write(out));
  InputReport in{};
  ASSERT_EQ(handle->read(in, 2000ms), ReadResult::Report);
  EXPECT_EQ(in[0], 0x05) << hex(in);
  EXPECT_EQ(in[1], static_cast<std::uint8_t>(~0x80)) << hex(in);
  EXPECT_EQ(in[64], static_cast<std::uint8_t>(~(0x80 + 63))) << hex(in);
  EXPECT_EQ(hex(device.outputReports().at(0)), hex(out));

  // The link reads the payload behind the id.
  UpdateState state;
  test::RecordingDebugOutput debug;
  LinuxDeviceMonitor monitor;
  DeviceLink hid(bus, monitor, debug, state);
  ASSERT_EQ(hid.findDevice(), 1);
  EXPECT_EQ(state.fam3208.load(), 1u);
  ASSERT_EQ(hid.openDevice(), 1);
  ASSERT_NE(hid.writeReportId(Bytes(64, 0x0F), 0x05), 0);
  std::array<std::uint8_t, 64> payload{};
  ASSERT_EQ(hid.readReport(payload), kReadOk);
  EXPECT_TRUE(std::all_of(payload.begin(), payload.end(), [](auto b) { return b == 0xF0; }))
      << hex(payload);
}

TEST_F(LinuxHidVmTest, DelayedInputArrivesInOrderAfterItsDelay) {
  auto model = std::make_shared<ScriptedModel>([](std::span<const std::uint8_t>, auto& endpoint) {
    endpoint.sendInput(Bytes{0x01}, 0, 300ms);
    endpoint.sendInput(Bytes{0x02});  // may not overtake the first
  });
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, model)) << device.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);
  auto handle = bus.open(info->path, HidAccess::ReadWrite);
  ASSERT_TRUE(handle);
  const auto start = Steady::now();
  ASSERT_TRUE(handle->write(report(0, 0)));
  InputReport in{};
  ASSERT_EQ(handle->read(in, 3000ms), ReadResult::Report);
  EXPECT_GE(Steady::now() - start, 300ms);
  EXPECT_EQ(in[1], 0x01);
  ASSERT_EQ(handle->read(in, 3000ms), ReadResult::Report);
  EXPECT_EQ(in[1], 0x02);
}

TEST_F(LinuxHidVmTest, ReadTimesOutWhenNoReportComes) {
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, std::make_shared<ScriptedModel>())) << device.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);
  auto handle = bus.open(info->path, HidAccess::Read);
  ASSERT_TRUE(handle);
  InputReport in{};
  in.fill(0xEE);
  const auto start = Steady::now();
  EXPECT_EQ(handle->read(in, 250ms), ReadResult::TimedOut);
  EXPECT_GE(Steady::now() - start, 250ms);
  EXPECT_EQ(in[0], 0xEE) << "a timed-out read leaves the report alone";
  EXPECT_EQ(handle->read(in, 0ms), ReadResult::TimedOut);

  UpdateState state;
  test::RecordingDebugOutput debug;
  LinuxDeviceMonitor monitor;
  DeviceLink hid(bus, monitor, debug, state);
  ASSERT_EQ(hid.findDevice(), 1);
  ASSERT_EQ(hid.openDevice(), 1);
  hid.setReadTimeout(50);
  std::array<std::uint8_t, 8> destination{};
  EXPECT_EQ(hid.readReport(destination), kReadTimedOut);
}

// How much CPU the reader uses meanwhile (it waits, it does not spin) is a figure of the
// benchmarks: vantix-bench's vm/removal_read (bench/vm_removal_read.cpp) takes it in the VM.
TEST_F(LinuxHidVmTest, RemovalDuringAReadSaysTheDeviceIsGoneAfterTheTimeout) {
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, std::make_shared<ScriptedModel>())) << device.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);
  auto handle = bus.open(info->path, HidAccess::ReadWrite);
  ASSERT_TRUE(handle);

  struct Outcome {
    ReadResult first;
    std::chrono::nanoseconds firstTook;
    ReadResult second;
    std::chrono::nanoseconds secondTook;
  };
  std::promise<void> reading;
  auto outcome = std::async(std::launch::async, [&] {
    InputReport in{};
    reading.set_value();
    auto start = Steady::now();
    Outcome o{};
    o.first = handle->read(in, 1500ms);
    o.firstTook = Steady::now() - start;
    start = Steady::now();
    o.second = handle->read(in, 400ms);  // the node has gone: straight to the wait
    o.secondTook = Steady::now() - start;
    return o;
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(200ms);
  device.leave();
  const Outcome o = outcome.get();
  EXPECT_EQ(o.first, ReadResult::DeviceGone);
  EXPECT_GE(o.firstTook, 1500ms);
  EXPECT_EQ(o.second, ReadResult::DeviceGone);
  EXPECT_GE(o.secondTook, 400ms);
  EXPECT_FALSE(handle->connected());
  EXPECT_FALSE(handle->write(report(0, 0))) << "a write to a gone device fails";
  EXPECT_FALSE(bus.open(info->path, HidAccess::ReadWrite));
}

TEST_F(LinuxHidVmTest, MonitorPostsArrivalRemovalAndTreeChanges) {
  LinuxDeviceMonitor monitor;
  ASSERT_GE(monitor.fd(), 0);
  EXPECT_EQ(monitor.kernelEvents(), !udevDaemonRunning());
  RecordingSink sink;
  ASSERT_TRUE(monitor.registerSink(&sink));
  monitor.dispatch();  // nothing pending: returns at once
  EXPECT_EQ(sink.take(), std::vector<DeviceChange>{});

  // A receiver that restarts as a jl device when told to.
  auto jl = std::make_shared<ScriptedModel>();
  auto receiver =
      std::make_shared<ScriptedModel>([jl](std::span<const std::uint8_t>, auto& endpoint) {
        endpoint.reenumerate(kVendor, 0x3208, jl);
      });
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3109, receiver)) << device.error();
  using Notices = std::vector<DeviceChange>;
  EXPECT_EQ(pumpNotices(monitor, sink, 2),
            (Notices{DeviceChange::Arrival, DeviceChange::NodesChanged}));

  const auto info = waitForInterface(bus, 0x3109);
  ASSERT_TRUE(info);
  {
    auto handle = bus.open(info->path, HidAccess::Write);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->write(report(0, 0)));
  }
  EXPECT_EQ(pumpNotices(monitor, sink, 4),
            (Notices{DeviceChange::RemoveComplete, DeviceChange::NodesChanged,
                     DeviceChange::Arrival, DeviceChange::NodesChanged}));
  EXPECT_TRUE(waitForInterface(bus, 0x3208));

  // Once unregistered, the sink hears nothing more.
  device.leave();
  EXPECT_EQ(pumpNotices(monitor, sink, 2),
            (Notices{DeviceChange::RemoveComplete, DeviceChange::NodesChanged}));
  monitor.unregisterSink(&sink);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, jl));
  EXPECT_TRUE(waitForInterface(bus, 0x3209));
  pollfd watched{monitor.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&watched, 1, 2000), 1);
  monitor.dispatch();
  EXPECT_EQ(sink.take(), Notices{});
}

TEST_F(LinuxHidVmTest, StringRequestFailsWithoutAUsbDevice) {
  int requests = 0;
  auto model = std::make_shared<ScriptedModel>(ScriptedModel::ReportHandler{},
                                               [&requests](std::uint8_t, std::size_t, auto&) {
                                                 ++requests;
                                                 return true;
                                               });
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x2007, model)) << device.error();
  const auto info = waitForInterface(bus, 0x2007);
  ASSERT_TRUE(info);
  auto handle = bus.open(info->path, HidAccess::Read);
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->getIndexedString(254, 14));

  UpdateState state;
  test::RecordingDebugOutput debug;
  LinuxDeviceMonitor monitor;
  DeviceLink hid(bus, monitor, debug, state);
  ASSERT_EQ(hid.findDevice(), 1);
  ASSERT_EQ(hid.openDevice(), 1);
  EXPECT_EQ(hid.queryIndexedStrings(), 0);
  EXPECT_EQ(requests, 0) << "nothing reaches a device without USB";
}

TEST_F(LinuxHidVmTest, TellsAUserWithoutAccessFromAnAbsentDevice) {
  UhidEndpoint device(clock);
  ASSERT_TRUE(device.plug(kVendor, 0x3209, std::make_shared<ScriptedModel>())) << device.error();
  const auto info = waitForInterface(bus, 0x3209);
  ASSERT_TRUE(info);
  EXPECT_FALSE(LinuxHidBus::permissionDenied(info->path)) << "root may open it";

  // The node is root's, mode 0600, as on a machine without the updater's rules.
  // The child only makes system calls: it is a fork of a process with threads.
  const std::string& path = info->path;
  const std::string absent = "/dev/hidraw-not-there";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
      _exit(2);
    }
    const bool denied = LinuxHidBus::permissionDenied(path);
    const bool absentDenied = LinuxHidBus::permissionDenied(absent);
    _exit(denied && !absentDenied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become another user";
}

/// A 2007 device that speaks the packet protocol itself, counting the reports it takes.
class CountedPacketDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    ++taken;
    packet.onOutputReport(report, ep);
  }
  sim::PacketDevice packet;
  std::atomic<int> taken{0};
};

// The dialog updates a 2007 device over the packet protocol on the real stack while another
// device is created and destroyed in the middle of the transfer. Discovery passes over the
// 2007 device while it updates, so the searches of those notices find nothing; the transfer
// goes on, since only the device's own node says when it has gone.
TEST_F(LinuxHidVmTest, A2007PacketTransferOutlivesAnotherDeviceComingAndGoing) {
  auto device = std::make_shared<CountedPacketDevice>();
  UhidEndpoint ours(clock);
  ASSERT_TRUE(ours.plug(kVendor, 0x2007, device)) << ours.error();
  ASSERT_TRUE(waitForInterface(bus, 0x2007));

  LinuxDeviceMonitor monitor;
  test::RecordingDebugOutput debug;
  test::FixedUiLanguage language;
  test::ScriptedUi ui;
  WindowFrontEnd frontEnd(ui, language);
  test::MemoryFileSystem files;
  Ports ports{bus, monitor, clock, debug, language, frontEnd, files};
  UpdateState state;
  QueueDialogLoop loop;
  UpdateDialog dlg(ports, state);
  dlg.setDialogLoop(&loop);
  // The monitor's events reach the dialog as the window's event loop would take them.
  std::atomic<bool> done{false};
  std::thread pump([&] {
    while (!done) {
      pollfd watched{monitor.fd(), POLLIN, 0};
      if (::poll(&watched, 1, 50) > 0) {
        monitor.dispatch();
      }
    }
  });
  sim::JlImageRecipe recipe;
  recipe.payload = sim::patternPayload(6400, 3);  // 200 blocks
  files.add("/images/firmware.dat", sim::buildJlImage(recipe));
  ui.queueFile("/images/firmware.dat");

  dlg.beginDialog();  // the hand-over's string request fails on uhid: the packet worker is left
  loop.runPending();
  dlg.startWorker(runPacketUpdate);
  ASSERT_TRUE(loop.runUntil([&] { return device->taken >= 40; }, 60s)) << "did not get going";
  {
    UhidEndpoint other(clock);
    ASSERT_TRUE(other.plug(kVendor, 0x5678, std::make_shared<ScriptedModel>())) << other.error();
    ASSERT_TRUE(waitForInterface(bus, 0x5678));
    loop.runUntil([] { return false; }, 300ms);  // the arrival's notices reach the dialog
    other.leave();
  }
  const bool ended = loop.runUntil([&] { return !dlg.workerRunning(); }, 120s);
  loop.runPending();
  done = true;
  pump.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(dlg.outcome(), UpdateOutcome::succeeded());
  EXPECT_EQ(device->packet.image(), recipe.payload);
}

}  // namespace
}  // namespace vantix

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (::geteuid() != 0 || ::access("/dev/uhid", F_OK) != 0) {
    std::printf(
        "linux_hid_vm_test: skipped: needs root and /dev/uhid (the hidvm VM; run it through "
        "tests/hidvm/run)\n");
    return 0;
  }
  return RUN_ALL_TESTS();
}

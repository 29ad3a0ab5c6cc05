// SPDX-License-Identifier: MIT
// vantix-bench-vm: the figures only the real kernel HID stack gives, run as root inside the
// hidvm VM by vantix-bench (bench/vm_runs.cpp), where /dev/uhid exists.
//
//   vantix-bench-vm removal-read N
//
// N times: a device is made through /dev/uhid and opened through hidraw; a thread starts a read
// of 1.5 s on it, the device leaves 200 ms later, and the thread reads again for 0.4 s (the node
// has gone: the read goes straight to its wait). Each run prints one line: the CPU time the
// reading thread used over both reads and their wall time, in nanoseconds. A read that does not
// end as DeviceGone ends the program with status 1 and why on standard error.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/hidraw_bus.h"
#include "platform/portable/real_clock.h"
#include "sim/scripted_model.h"
#include "sim/uhid_endpoint.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::uint16_t kVendor = 0x1209;
constexpr std::uint16_t kProduct = 0x3209;

std::chrono::nanoseconds threadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

/// Waits (at most 10 s: the VM runs emulated) until the bus lists the device.
std::optional<vantix::HidInterfaceInfo> waitForDevice(vantix::Clock& clock,
                                                      vantix::LinuxHidBus& bus) {
  const auto deadline = Steady::now() + 10s;
  while (Steady::now() < deadline) {
    for (const auto& info : bus.enumerate()) {
      if (info.vendorId == kVendor && info.productId == kProduct) {
        return info;
      }
    }
    clock.sleepFor(5ms);
  }
  return std::nullopt;
}

struct Measured {
  bool gone = false;  ///< both reads said DeviceGone
  std::chrono::nanoseconds cpu{};
  std::chrono::nanoseconds wall{};
};

/// One run; an empty string, or why it could not be measured.
std::string measureOnce(vantix::RealClock& clock, vantix::LinuxHidBus& bus, Measured& measured) {
  vantix::sim::UhidEndpoint device(clock);
  if (!device.plug(kVendor, kProduct, std::make_shared<vantix::sim::ScriptedModel>())) {
    return "no uhid device: " + device.error();
  }
  const auto info = waitForDevice(clock, bus);
  if (!info) {
    return "the uhid device did not appear on hidraw";
  }
  auto handle = bus.open(info->path, vantix::HidAccess::ReadWrite);
  if (!handle) {
    return "the hidraw node could not be opened";
  }
  std::promise<void> reading;
  auto outcome = std::async(std::launch::async, [&] {
    Measured m;
    vantix::InputReport in{};
    const auto cpuStart = threadCpuTime();
    const auto start = Steady::now();
    reading.set_value();
    const vantix::ReadResult first = handle->read(in, 1500ms);
    const vantix::ReadResult second = handle->read(in, 400ms);
    m.wall = Steady::now() - start;
    m.cpu = threadCpuTime() - cpuStart;
    m.gone = first == vantix::ReadResult::DeviceGone && second == vantix::ReadResult::DeviceGone;
    return m;
  });
  reading.get_future().wait();
  clock.sleepFor(200ms);
  device.leave();
  measured = outcome.get();
  return measured.gone ? "" : "a read did not end as DeviceGone";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "removal-read") != 0 || std::atoi(argv[2]) < 1) {
    std::fputs("usage: vantix-bench-vm removal-read N\n", stderr);
    return 2;
  }
  vantix::RealClock clock;
  vantix::LinuxHidBus bus;
  for (int run = std::atoi(argv[2]); run > 0; --run) {
    Measured measured;
    const std::string failure = measureOnce(clock, bus, measured);
    if (!failure.empty()) {
      std::fprintf(stderr, "vantix-bench-vm: %s\n", failure.c_str());
      return 1;
    }
    std::printf("removal-read %lld %lld\n", static_cast<long long>(measured.cpu.count()),
                static_cast<long long>(measured.wall.count()));
    std::fflush(stdout);
  }
  return 0;
}

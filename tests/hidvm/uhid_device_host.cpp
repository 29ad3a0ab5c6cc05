// SPDX-License-Identifier: MIT
// uhid_device_host: puts one emulated device on the real kernel HID stack through /dev/uhid,
// so that programs reach it through hidraw as they would a plugged-in device.
//
//   uhid_device_host [--report-id N] [--readback FILE] MODEL
//
// MODEL is one of the emulated models (rom, receiver, jl, ...). With --report-id the device's
// report descriptor numbers its reports with id N (1..255). The device keeps being served as
// it leaves and comes back under other identities; every time its hidraw node appears or goes
// one line goes to standard output:
//
//   node /dev/hidrawN VVVV:PPPP     the device is reachable there now
//   node none                       the device has no node now
//
// It runs until standard input is closed (or reaches its end) or SIGTERM/SIGINT comes, then
// removes the device and, with --readback, writes what the device holds of the image it was
// sent to FILE. Needs root and /dev/uhid (the hidvm VM). Exit status 0, 1 when the device
// could not be created, 2 for a usage error.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/device_monitor.h"
#include "platform/linux/hidraw_bus.h"
#include "platform/portable/real_clock.h"
#include "sim/emulated_models.h"
#include "sim/uhid_endpoint.h"

namespace {

using namespace vantix;

struct Options {
  std::string model;
  std::optional<std::uint8_t> reportId;
  std::string readback;
};

int usage(const char* text) {
  std::fprintf(stderr, "uhid_device_host: %s\n", text);
  std::fprintf(stderr, "usage: uhid_device_host [--report-id N] [--readback FILE] MODEL\n");
  return 2;
}

/// Ignores every notice: the host only wants the monitor's descriptor to wake up on.
class NoSink final : public DeviceChangeSink {
 public:
  void postDeviceChange(std::uint32_t) override {}
};

/// Tells on standard output where the device can be reached whenever that changes.
class NodeReporter {
 public:
  NodeReporter(LinuxHidBus& bus, sim::UhidEndpoint& endpoint) : bus_(bus), endpoint_(endpoint) {}

  void update() {
    std::string line = "node none";
    if (endpoint_.present()) {
      const std::uint16_t vendor = endpoint_.vendorId();
      const std::uint16_t product = endpoint_.productId();
      for (const HidInterfaceInfo& info : bus_.enumerate()) {
        if (info.vendorId == vendor && info.productId == product) {
          char ids[16];
          std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
          line = "node " + info.path + " " + ids;
        }
      }
    }
    if (line != last_) {
      last_ = line;
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
  }

 private:
  LinuxHidBus& bus_;
  sim::UhidEndpoint& endpoint_;
  std::string last_ = "node none";  // nothing said before the device first appears
};

bool writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

int run(const Options& options) {
  // The signals are taken through a descriptor; blocked before any thread starts, so that
  // every thread inherits the mask and none of them is interrupted by them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a reader that has gone costs a line, not the device
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::fprintf(stderr, "uhid_device_host: signalfd: %s\n", std::strerror(errno));
    return 1;
  }

  std::optional<sim::EmulatedDevice> device = sim::makeEmulatedDevice(options.model);
  if (!device) {
    return usage(("unknown model " + options.model).c_str());
  }
  // The monitor is set up before the device is created, so that no event of it is missed.
  LinuxDeviceMonitor monitor;
  NoSink sink;
  monitor.registerSink(&sink);
  LinuxHidBus bus;
  RealClock clock;
  sim::UhidDeviceOptions deviceOptions;
  if (options.reportId) {
    deviceOptions.numberedReports = true;
    deviceOptions.reportId = *options.reportId;
  }
  deviceOptions.name = "Vantix emulated " + options.model;
  auto endpoint = std::make_unique<sim::UhidEndpoint>(clock, deviceOptions);
  if (!endpoint->plug(device->vendorId, device->productId, device->model)) {
    std::fprintf(stderr, "uhid_device_host: %s\n", endpoint->error().c_str());
    return 1;
  }
  NodeReporter reporter(bus, *endpoint);
  reporter.update();

  for (bool running = true; running;) {
    pollfd watched[3] = {
        {STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}, {monitor.fd(), POLLIN, 0}};
    const nfds_t count = monitor.fd() >= 0 ? 3 : 2;
    if (::poll(watched, count, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      std::fprintf(stderr, "uhid_device_host: poll: %s\n", std::strerror(errno));
      break;
    }
    if ((watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[256];
      const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
      running = got > 0 || (got < 0 && errno == EINTR);
    }
    if ((watched[1].revents & POLLIN) != 0) {
      running = false;
    }
    if (count == 3 && (watched[2].revents & POLLIN) != 0) {
      monitor.dispatch();
      reporter.update();
    }
  }

  // The serving thread is stopped before the model's memory is read.
  endpoint->leave();
  endpoint.reset();
  int status = 0;
  if (!options.readback.empty() && device->received &&
      !writeFile(options.readback, device->received())) {
    std::fprintf(stderr, "uhid_device_host: cannot write %s\n", options.readback.c_str());
    status = 1;
  }
  monitor.unregisterSink(&sink);
  ::close(signalFd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--report-id" || arg == "--readback") && i + 1 >= argc) {
      return usage((arg + " needs a value").c_str());
    }
    if (arg == "--report-id") {
      char* end = nullptr;
      const long id = std::strtol(argv[++i], &end, 0);
      if (*end != '\0' || id < 1 || id > 255) {
        return usage("--report-id takes 1..255");
      }
      options.reportId = static_cast<std::uint8_t>(id);
    } else if (arg == "--readback") {
      options.readback = argv[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return usage(("unknown option " + arg).c_str());
    } else if (options.model.empty()) {
      options.model = arg;
    } else {
      return usage("one model only");
    }
  }
  if (options.model.empty()) {
    return usage("no model given");
  }
  return run(options);
}

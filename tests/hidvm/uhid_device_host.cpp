// SPDX-License-Identifier: MIT
// uhid_device_host: puts one emulated device on the real kernel HID stack through /dev/uhid,
// so that programs reach it through hidraw as they would a plugged-in device.
//
//   uhid_device_host [--report-id N] [--readback FILE] [--log FILE] [--tell-after N]
//                    [--leave-after N] [--serial TEXT] MODEL
//
// MODEL is one of the emulated models (rom, receiver, jl, ...), or `mouse`: a device that is
// none of the updater's (a mouse's report descriptor, vendor 1234, product 5678) and takes no
// reports. With --report-id the device's report descriptor numbers its reports with id N
// (1..255); with --serial its serial number is TEXT (else "vvvv:pppp" of its ids), which
// tells apart devices of one model (wine names a device after it). The device keeps being served as
// it leaves and comes back under other identities; every time its hidraw node appears or goes one
// line goes to standard output:
//
//   node /dev/hidrawN VVVV:PPPP     the device is reachable there now
//   node none                       the device has no node now
//   reports N                       (--tell-after N) the device has taken N output reports
//
// --tell-after may be given more than once, for a line at each count.
//
// With --leave-after N the device leaves for good once it has taken N output reports, as if
// unplugged. Both count the reports of the model the device was plugged in with.
//
// It runs until standard input is closed (or reaches its end) or SIGTERM/SIGINT comes, then
// removes the device and, with --readback, writes what the device holds of the image it was
// sent to FILE; with --log, every output report the device took to FILE, one line each in
// hex. Needs root and /dev/uhid (the hidvm VM). Exit status 0, 1 when the device could not be
// created or a file not written, 2 for a usage error.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
  std::string log;
  std::vector<long> tellAfter;
  std::optional<long> leaveAfter;
  std::string serial;
};

int usage(const char* text) {
  std::fprintf(stderr, "uhid_device_host: %s\n", text);
  std::fprintf(stderr,
               "usage: uhid_device_host [--report-id N] [--readback FILE] [--log FILE] "
               "[--tell-after N] [--leave-after N] [--serial TEXT] MODEL\n");
  return 2;
}

/// A mouse's report descriptor: three buttons and a relative X and Y.
const std::vector<std::uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19,
    0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15,
    0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};

/// A device that ignores whatever it is sent.
class Inert final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint&) override {}
};

/// Counts the reports its model takes, says so after each count of `tellAfter` and leaves for
/// good after `leaveAfter`.
class Counted final : public sim::DeviceModel {
 public:
  Counted(std::shared_ptr<sim::DeviceModel> inner, std::vector<long> tellAfter,
          std::optional<long> leaveAfter)
      : inner_(std::move(inner)), tellAfter_(std::move(tellAfter)), leaveAfter_(leaveAfter) {}

  void onOutputReport(std::span<const std::uint8_t> report,
                      sim::DeviceEndpoint& endpoint) override {
    std::lock_guard lock(mutex_);
    if (leaveAfter_ && taken_ >= *leaveAfter_) {
      return;  // gone; a report still on its way is lost with the device
    }
    ++taken_;
    inner_->onOutputReport(report, endpoint);
    if (std::find(tellAfter_.begin(), tellAfter_.end(), taken_) != tellAfter_.end()) {
      std::printf("reports %ld\n", taken_);
      std::fflush(stdout);
    }
    if (leaveAfter_ && taken_ == *leaveAfter_) {
      endpoint.leave();
    }
  }
  bool onStringRequest(std::uint8_t index, std::size_t length,
                       sim::DeviceEndpoint& endpoint) override {
    return inner_->onStringRequest(index, length, endpoint);
  }
  std::optional<std::uint8_t> reportId() const override { return inner_->reportId(); }

 private:
  std::mutex mutex_;
  std::shared_ptr<sim::DeviceModel> inner_;
  std::vector<long> tellAfter_;
  std::optional<long> leaveAfter_;
  long taken_ = 0;
};

/// Ignores every notice: the host only wants the monitor's descriptor to wake up on.
class NoSink final : public DeviceChangeSink {
 public:
  void postDeviceChange(DeviceChange) override {}
};

/// Tells on standard output where the device can be reached whenever that changes.
class NodeReporter {
 public:
  NodeReporter(LinuxHidBus& bus, sim::UhidEndpoint& endpoint) : bus_(bus), endpoint_(endpoint) {}

  /// Looks where the device is now and says so if that changed. True while the device exists
  /// but its node cannot be found yet: the caller looks again a little later.
  bool update() {
    std::string line = "node none";
    bool awaited = false;
    if (endpoint_.present()) {
      const std::uint16_t vendor = endpoint_.vendorId();
      const std::uint16_t product = endpoint_.productId();
      awaited = true;
      for (const HidInterfaceInfo& info : bus_.enumerate()) {
        // Another host's device may have the same ids: the node must be this one's.
        if (info.vendorId == vendor && info.productId == product && ours(info.path)) {
          char ids[16];
          std::snprintf(ids, sizeof ids, "%04x:%04x", vendor, product);
          line = "node " + info.path + " " + ids;
          awaited = false;
        }
      }
    }
    if (line != last_) {
      last_ = line;
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    }
    return awaited;
  }

 private:
  /// Whether the hidraw node at `path` belongs to this host's device: its HID device has the
  /// endpoint's physical path.
  bool ours(const std::string& path) const {
    const std::string node = path.substr(path.rfind('/') + 1);
    std::ifstream uevent("/sys/class/hidraw/" + node + "/device/uevent");
    const std::string wanted = "HID_PHYS=" + endpoint_.phys();
    for (std::string line; std::getline(uevent, line);) {
      if (line == wanted) {
        return true;
      }
    }
    return false;
  }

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

bool writeLog(const std::string& path, const std::vector<std::vector<std::uint8_t>>& reports) {
  std::string text;
  for (const std::vector<std::uint8_t>& report : reports) {
    for (const std::uint8_t byte : report) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", byte);
      text += hex;
    }
    text += '\n';
  }
  return writeFile(path, std::vector<std::uint8_t>(text.begin(), text.end()));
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

  sim::UhidDeviceOptions deviceOptions;
  std::optional<sim::EmulatedDevice> device;
  if (options.model == "mouse") {
    device =
        sim::EmulatedDevice{"mouse", 0x1234, 0x5678, std::make_shared<Inert>(), nullptr, nullptr};
    deviceOptions.reportDescriptor = kMouseDescriptor;
  } else {
    device = sim::makeEmulatedDevice(options.model);
  }
  if (!device) {
    return usage(("unknown model " + options.model).c_str());
  }
  std::shared_ptr<sim::DeviceModel> model = device->model;
  if (!options.tellAfter.empty() || options.leaveAfter) {
    model = std::make_shared<Counted>(model, options.tellAfter, options.leaveAfter);
  }
  // The monitor is set up before the device is created, so that no event of it is missed.
  LinuxDeviceMonitor monitor;
  NoSink sink;
  monitor.registerSink(&sink);
  LinuxHidBus bus;
  RealClock clock;
  if (options.reportId) {
    deviceOptions.numberedReports = true;
    deviceOptions.reportId = *options.reportId;
  }
  deviceOptions.name = "Vantix emulated " + options.model;
  deviceOptions.serial = options.serial;
  // The device's node is looked for again whenever the endpoint has created or destroyed it,
  // as well as on the kernel's events: the kernel may announce a new node before the endpoint
  // has taken the ids it is looked for under, and then no further event comes.
  const int changedFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (changedFd < 0) {
    std::fprintf(stderr, "uhid_device_host: eventfd: %s\n", std::strerror(errno));
    return 1;
  }
  deviceOptions.identityChanged = [changedFd] {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(changedFd, &one, sizeof one);
  };
  auto endpoint = std::make_unique<sim::UhidEndpoint>(clock, deviceOptions);
  if (!endpoint->plug(device->vendorId, device->productId, model)) {
    std::fprintf(stderr, "uhid_device_host: %s\n", endpoint->error().c_str());
    return 1;
  }
  NodeReporter reporter(bus, *endpoint);
  // While the device exists but its node is not found, it is looked for again every
  // kRecheckMs, at most kRechecks times after each change.
  constexpr int kRecheckMs = 50;
  constexpr int kRechecks = 100;
  int rechecksLeft = kRechecks;
  bool awaited = reporter.update();

  for (bool running = true; running;) {
    pollfd watched[4] = {{STDIN_FILENO, POLLIN, 0},
                         {signalFd, POLLIN, 0},
                         {changedFd, POLLIN, 0},
                         {monitor.fd(), POLLIN, 0}};
    const nfds_t count = monitor.fd() >= 0 ? 4 : 3;
    const int ready = ::poll(watched, count, awaited && rechecksLeft > 0 ? kRecheckMs : -1);
    if (ready < 0) {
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
    bool changed = false;
    if ((watched[2].revents & POLLIN) != 0) {
      std::uint64_t changes = 0;
      [[maybe_unused]] const ssize_t got = ::read(changedFd, &changes, sizeof changes);
      changed = true;
    }
    if (count == 4 && (watched[3].revents & POLLIN) != 0) {
      monitor.dispatch();
      changed = true;
    }
    if (changed) {
      rechecksLeft = kRechecks;
    } else if (ready == 0) {
      --rechecksLeft;
    }
    if (changed || ready == 0) {
      awaited = reporter.update();
    }
  }

  // The serving thread is stopped before the model's memory is read.
  endpoint->leave();
  const std::vector<std::vector<std::uint8_t>> reports = endpoint->outputReports();
  endpoint.reset();
  int status = 0;
  if (!options.log.empty() && !writeLog(options.log, reports)) {
    std::fprintf(stderr, "uhid_device_host: cannot write %s\n", options.log.c_str());
    status = 1;
  }
  if (!options.readback.empty() && device->received &&
      !writeFile(options.readback, device->received())) {
    std::fprintf(stderr, "uhid_device_host: cannot write %s\n", options.readback.c_str());
    status = 1;
  }
  monitor.unregisterSink(&sink);
  ::close(changedFd);
  ::close(signalFd);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool takesValue = arg == "--report-id" || arg == "--readback" || arg == "--log" ||
                            arg == "--tell-after" || arg == "--leave-after" || arg == "--serial";
    if (takesValue && i + 1 >= argc) {
      return usage((arg + " needs a value").c_str());
    }
    if (arg == "--report-id") {
      char* end = nullptr;
      const long id = std::strtol(argv[++i], &end, 0);
      if (*end != '\0' || id < 1 || id > 255) {
        return usage("--report-id takes 1..255");
      }
      options.reportId = static_cast<std::uint8_t>(id);
    } else if (arg == "--tell-after" || arg == "--leave-after") {
      char* end = nullptr;
      const long count = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || count < 1) {
        return usage((arg + " takes a count of reports, 1 or more").c_str());
      }
      if (arg == "--tell-after") {
        options.tellAfter.push_back(count);
      } else {
        options.leaveAfter = count;
      }
    } else if (arg == "--readback") {
      options.readback = argv[++i];
    } else if (arg == "--log") {
      options.log = argv[++i];
    } else if (arg == "--serial") {
      options.serial = argv[++i];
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

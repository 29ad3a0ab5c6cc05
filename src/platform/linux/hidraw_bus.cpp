// SPDX-License-Identifier: MIT
#include "platform/linux/hidraw_bus.h"

#include <fcntl.h>
#include <libusb.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/hidraw_report.h"
#include "platform/linux/udev_ptr.h"

namespace vantix {

/// One libusb context, set up the first time a string request needs it and shared by the bus
/// and its handles (a handle may outlive the bus).
class UsbContext {
 public:
  UsbContext() = default;
  UsbContext(const UsbContext&) = delete;
  UsbContext& operator=(const UsbContext&) = delete;
  ~UsbContext() {
    if (context_ != nullptr) {
      libusb_exit(context_);
    }
  }

  /// The context; nullptr when libusb cannot be set up on this machine (tried once).
  libusb_context* get() {
    std::lock_guard lock(mutex_);
    if (!tried_) {
      tried_ = true;
      if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
      }
    }
    return context_;
  }

 private:
  std::mutex mutex_;
  bool tried_ = false;
  libusb_context* context_ = nullptr;
};

namespace {

using Steady = std::chrono::steady_clock;

/// Where a USB device sits: bus number and device address, as sysfs and libusb give them.
struct UsbAddress {
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
};

/// The USB device behind the hidraw node open at `fd`, if there is one (a uhid or Bluetooth
/// device has none).
std::optional<UsbAddress> usbDeviceBehind(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) {
    return std::nullopt;
  }
  const udev_ptr::Udev udev(udev_new());
  if (!udev) {
    return std::nullopt;
  }
  const udev_ptr::Device device(udev_device_new_from_devnum(udev.get(), 'c', status.st_rdev));
  if (!device) {
    return std::nullopt;
  }
  // The parent is owned by its child.
  udev_device* usb =
      udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
  if (usb == nullptr) {
    return std::nullopt;
  }
  const auto bus = parseDecimalByte(udev_device_get_sysattr_value(usb, "busnum"));
  const auto address = parseDecimalByte(udev_device_get_sysattr_value(usb, "devnum"));
  if (!bus || !address) {
    return std::nullopt;
  }
  return UsbAddress{*bus, *address};
}

libusb_device_handle* openUsbDevice(libusb_context* context, UsbAddress where) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  if (count < 0) {
    return nullptr;
  }
  libusb_device_handle* handle = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) == where.bus &&
        libusb_get_device_address(list[i]) == where.address) {
      if (libusb_open(list[i], &handle) != LIBUSB_SUCCESS) {
        handle = nullptr;
      }
      break;
    }
  }
  libusb_free_device_list(list, 1);
  return handle;
}

int millisecondsUntil(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

class HidrawHandle final : public HidHandle {
 public:
  HidrawHandle(int fd, bool numberedReports, std::optional<UsbAddress> usbDevice,
               std::shared_ptr<UsbContext> usb)
      : usb_(std::move(usb)), fd_(fd), numbered_(numberedReports), usbDevice_(usbDevice) {}

  ~HidrawHandle() override {
    if (usbHandle_ != nullptr) {
      libusb_close(usbHandle_);
    }
    ::close(fd_);
  }

  HidrawHandle(const HidrawHandle&) = delete;
  HidrawHandle& operator=(const HidrawHandle&) = delete;

  bool write(std::span<const std::uint8_t> report) override {
    if (report.empty()) {
      return false;
    }
    ssize_t written = 0;
    do {
      written = ::write(fd_, report.data(), report.size());
    } while (written < 0 && errno == EINTR);
    // hidraw answers a write to a device that has been removed with one of these.
    if (written < 0 && (errno == ENODEV || errno == ESHUTDOWN || errno == EIO)) {
      gone_ = true;
    }
    return written == static_cast<ssize_t>(report.size());
  }

  bool connected() override {
    if (gone_) {
      return false;
    }
    // A node whose device has left reports a hang-up; a new device at the same path is
    // another node and does not revive this one.
    pollfd watched{fd_, 0, 0};
    if (::poll(&watched, 1, 0) > 0 && (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      gone_ = true;
    }
    return !gone_;
  }

  ReadResult read(InputReport& report, std::chrono::milliseconds timeout) override {
    const Steady::time_point deadline = Steady::now() + timeout;
    while (!gone_) {
      pollfd watched{fd_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, millisecondsUntil(deadline));
      if (ready == 0) {
        return ReadResult::TimedOut;
      }
      if (ready < 0) {
        if (errno == EINTR) {
          continue;
        }
        break;  // cannot wait on this node: wait out the time-out below
      }
      // Reports already queued stay readable after the device has gone, so read first.
      if ((watched.revents & POLLIN) != 0) {
        std::array<std::uint8_t, 4096> bytes{};
        const ssize_t count = ::read(fd_, bytes.data(), bytes.size());
        if (count > 0) {
          report = normaliseInputReport(
              std::span<const std::uint8_t>(bytes.data(), static_cast<std::size_t>(count)),
              numbered_);
          return ReadResult::Report;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
          continue;
        }
        gone_ = true;
      } else {
        gone_ = true;  // POLLHUP, POLLERR or POLLNVAL: the node is no longer there
      }
    }
    // The device has gone: no report will come, and a caller that reads in a loop must not
    // spin, so the read takes its whole time-out before it says so.
    std::this_thread::sleep_until(deadline);
    return gone_ ? ReadResult::DeviceGone : ReadResult::TimedOut;
  }

  bool getIndexedString(std::uint8_t index, std::size_t bufferLength) override {
    if (!usbDevice_ || bufferLength > 0xFFFF) {
      return false;
    }
    std::lock_guard lock(usbMutex_);
    libusb_context* context = usb_->get();
    if (context == nullptr) {
      return false;
    }
    if (usbHandle_ == nullptr) {
      usbHandle_ = openUsbDevice(context, *usbDevice_);
      if (usbHandle_ == nullptr) {
        return false;
      }
    }
    constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
    constexpr unsigned kTimeoutMs = 1000;
    std::vector<unsigned char> buffer(bufferLength);
    // Device to host, standard request, to the device.
    constexpr std::uint8_t kRequestType = 0x80;
    static_assert(kRequestType == (static_cast<unsigned>(LIBUSB_ENDPOINT_IN) |
                                   static_cast<unsigned>(LIBUSB_REQUEST_TYPE_STANDARD) |
                                   static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE)));
    const int result = libusb_control_transfer(
        usbHandle_, kRequestType, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<std::uint16_t>((LIBUSB_DT_STRING << 8) | index), kLanguageEnglishUs,
        buffer.data(), static_cast<std::uint16_t>(bufferLength), kTimeoutMs);
    return result >= 0;
  }

 private:
  std::shared_ptr<UsbContext> usb_;  // first member: released after the libusb handle closes
  const int fd_;
  const bool numbered_;
  const std::optional<UsbAddress> usbDevice_;
  std::atomic<bool> gone_{false};
  std::mutex usbMutex_;  // guards usbHandle_
  libusb_device_handle* usbHandle_ = nullptr;
};

/// Vendor, product and node of the hidraw device at `syspath`; nothing when one of them cannot
/// be read (the device is going away, say).
std::optional<HidInterfaceInfo> readInterface(udev* context, const char* syspath) {
  const udev_ptr::Device device(udev_device_new_from_syspath(context, syspath));
  if (!device) {
    return std::nullopt;
  }
  const char* node = udev_device_get_devnode(device.get());
  udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device.get(), "hid", nullptr);
  if (node == nullptr || hid == nullptr) {
    return std::nullopt;
  }
  const char* hidId = udev_device_get_property_value(hid, "HID_ID");
  const auto id = parseHidId(hidId != nullptr ? hidId : "");
  if (!id) {
    return std::nullopt;
  }
  HidInterfaceInfo info;
  info.path = node;
  info.vendorId = id->vendorId;
  info.productId = id->productId;
  udev_device* usb =
      udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
  if (const char* port = usb != nullptr ? udev_device_get_sysname(usb) : nullptr) {
    info.portPath = port;
  }
  return info;
}

}  // namespace

LinuxHidBus::LinuxHidBus() : usb_(std::make_shared<UsbContext>()) {}
LinuxHidBus::~LinuxHidBus() = default;

std::vector<HidInterfaceInfo> LinuxHidBus::enumerate() {
  // A udev context per call: libudev objects are not shared between threads.
  std::vector<HidInterfaceInfo> interfaces;
  const udev_ptr::Udev context(udev_new());
  if (!context) {
    return interfaces;
  }
  const udev_ptr::Enumerate scan(udev_enumerate_new(context.get()));
  if (!scan || udev_enumerate_add_match_subsystem(scan.get(), "hidraw") < 0 ||
      udev_enumerate_scan_devices(scan.get()) < 0) {
    return interfaces;
  }
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
    const char* syspath = udev_list_entry_get_name(entry);
    auto info = readInterface(context.get(), syspath);
    if (!info) {
      info = readInterface(context.get(), syspath);  // once more, then it is left out
    }
    if (info) {
      info->accessDenied = permissionDenied(info->path);
      interfaces.push_back(std::move(*info));
    }
  }
  return interfaces;
}

std::unique_ptr<HidHandle> LinuxHidBus::open(const std::string& path, HidAccess access) {
  int mode = O_RDWR;
  if (access == HidAccess::Read) {
    mode = O_RDONLY;
  } else if (access == HidAccess::Write) {
    mode = O_WRONLY;
  }
  const int fd = ::open(path.c_str(), mode | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return nullptr;
  }
  // The report descriptor tells whether input reports carry an id byte. A node that does not
  // give one is not a hidraw node.
  int size = 0;
  hidraw_report_descriptor descriptor{};
  if (ioctl(fd, HIDIOCGRDESCSIZE, &size) < 0 || size < 0 ||
      size > static_cast<int>(sizeof descriptor.value)) {
    ::close(fd);
    return nullptr;
  }
  descriptor.size = static_cast<__u32>(size);
  if (ioctl(fd, HIDIOCGRDESC, &descriptor) < 0) {
    ::close(fd);
    return nullptr;
  }
  const bool numbered =
      descriptorUsesReportIds(std::span<const std::uint8_t>(descriptor.value, descriptor.size));
  return std::make_unique<HidrawHandle>(fd, numbered, usbDeviceBehind(fd), usb_);
}

bool LinuxHidBus::permissionDenied(const std::string& path) {
  return ::access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM);
}

}  // namespace vantix

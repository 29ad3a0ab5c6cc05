// SPDX-License-Identifier: MIT
// HID access as the updater needs it: enumerate interfaces, open one, write output reports,
// read input reports with a time-out, and ask the USB device behind an interface for a string.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vantix {

/// One HID interface as the machine lists it.
struct HidInterfaceInfo {
  std::string
      path;  ///< what `HidBus::open` takes: a hidraw node on Linux, a name on the emulated bus
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  /// The interface is there but this user may not open it (Linux: no read and write access
  /// to its node, as before the udev rules are installed). Lets a front end say how to fix it.
  bool accessDenied = false;
  /// Where the device is plugged in (Linux: the USB device's name, such as "1-2.3"; Windows:
  /// its location path, such as "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"), the same for a
  /// device that restarts under another identity at the same port; empty where the platform
  /// gives none.
  std::string portPath;
};

/// Payload bytes of one input report (the bytes after the report id).
inline constexpr std::size_t kReportPayloadSize = 64;
/// An input report as the link sees it: byte 0 the report id (0 when the device numbers no
/// reports), then the 64 payload bytes.
inline constexpr std::size_t kInputReportSize = kReportPayloadSize + 1;
using InputReport = std::array<std::uint8_t, kInputReportSize>;

enum class ReadResult {
  Report,      ///< a report arrived
  TimedOut,    ///< none within the time-out; the device is still there
  DeviceGone,  ///< the device this handle was opened on has left: no report will ever come
};

/// An open HID interface. Implementations are safe to call from several threads, but the
/// updater keeps one thread per exchange.
class HidHandle {
 public:
  virtual ~HidHandle() = default;

  /// Writes one output report. `report[0]` is the report id (0 for a device without numbered
  /// reports; the platform strips it where the device expects none); the whole span goes out
  /// as one report. False when nothing was written (device gone, I/O error); a write that
  /// failed because the device has left makes `connected()` false from then on.
  /// Linux: the span goes to hidraw as it stands; the kernel's USB HID driver drops an id of 0
  /// before the report reaches the device, so 0 + 64 data bytes arrive as 64 bytes.
  virtual bool write(std::span<const std::uint8_t> report) = 0;

  /// Waits at most `timeout` for one input report and fills `report`. Reports the device sent
  /// before it left are still delivered; after them, a device that has gone gives DeviceGone
  /// once the time-out has passed (so a caller that polls never spins), never TimedOut.
  virtual ReadResult read(InputReport& report, std::chrono::milliseconds timeout) = 0;

  /// Whether the device this handle was opened on is still there. False once it has left,
  /// even when a device that came back (or another one) has since taken its path.
  virtual bool connected() = 0;

  /// Asks the USB device behind the interface for string descriptor `index` into a buffer of
  /// `bufferLength` bytes. False when the request failed or no USB device is behind the
  /// interface (Bluetooth, a virtual device).
  virtual bool getIndexedString(std::uint8_t index, std::size_t bufferLength) = 0;
};

enum class HidAccess { Read, Write, ReadWrite };

/// The machine's HID interfaces.
class HidBus {
 public:
  virtual ~HidBus() = default;

  /// Every HID interface present, in the platform's enumeration order. An interface whose
  /// details cannot be read (it is going away, say) is read once more and then left out.
  virtual std::vector<HidInterfaceInfo> enumerate() = 0;

  /// Opens the interface at `path`; nullptr when it cannot be opened.
  virtual std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) = 0;
};

}  // namespace vantix

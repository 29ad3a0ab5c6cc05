// SPDX-License-Identifier: MIT
// HID access on Windows: the HID class driver's interfaces as SetupAPI lists them, opened with
// CreateFileW for overlapped reads and writes, and string requests through HidD.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ports/hid.h"

namespace vantix {

/// Vendor and product of a HID interface path ("\\?\hid#vid_1209&pid_3209#..."), read from its
/// "vid_XXXX&pid_XXXX" part in either case; nothing when the path names neither.
std::optional<std::pair<std::uint16_t, std::uint16_t>> idsFromInterfacePath(std::string_view path);

/// The report that WriteFile is given: the HID class driver takes exactly the device's output
/// report length (its id byte included), so a shorter report is padded with zero bytes. It
/// takes only the report ids the device's descriptor declares: a report at id 0 for a device
/// whose output report is numbered `outputReportId` goes at that id. A report longer than the
/// length, or an empty one, cannot be sent: nothing.
std::optional<std::vector<std::uint8_t>> sizeOutputReport(std::span<const std::uint8_t> report,
                                                          std::size_t outputReportLength,
                                                          std::uint8_t outputReportId = 0);

/// The report lengths of an open interface, as HidP_GetCaps gives them (id byte included), and
/// the id of its output report (HidP_GetValueCaps; 0 when its reports are not numbered).
struct ReportLengths {
  std::size_t input = kInputReportSize;
  std::size_t output = kInputReportSize;
  std::uint8_t outputReportId = 0;
};

/// An open interface: a file handle opened with FILE_FLAG_OVERLAPPED, which it owns.
///
/// - `read` starts one overlapped ReadFile and waits for it with WaitForSingleObject for at
///   most the time-out; when none came it cancels the read with CancelIo and waits until the
///   cancellation is done, so the next read starts afresh and a report that came in the
///   meantime is still returned. A handle whose device has gone fails at once: the read then
///   waits out its time-out, so a caller that polls never spins.
/// - `write` sends the report sized to the output report length and waits at most one second
///   for the driver to take it (a device that takes no output reports then gives false). The
///   write went through when the driver completed it, whatever count of bytes it says.
/// - `getIndexedString` is HidD_GetIndexedString on the handle.
class WinHidHandle final : public HidHandle {
 public:
  /// `handle` is a Windows HANDLE.
  WinHidHandle(void* handle, ReportLengths lengths);
  ~WinHidHandle() override;
  WinHidHandle(const WinHidHandle&) = delete;
  WinHidHandle& operator=(const WinHidHandle&) = delete;

  bool write(std::span<const std::uint8_t> report) override;
  ReadResult read(InputReport& report, std::chrono::milliseconds timeout) override;
  /// The HID class driver answers HidD_GetAttributes on the handle only while its device is
  /// there, and fails a read or write of a removed device with "device not connected" or its
  /// kin; a device that comes back is another handle.
  bool connected() override;
  bool getIndexedString(std::uint8_t index, std::size_t bufferLength) override;

  static constexpr std::chrono::milliseconds kWriteTimeout{1000};

 private:
  /// Notes an I/O error that says the device has left.
  void noteError(unsigned long error);

  void* handle_;
  ReportLengths lengths_;
  std::atomic<bool> gone_{false};
};

/// A node of the device tree as the configuration manager gives it: its instance id
/// ("HID\VID_1209&PID_3209\7&1A2B3C4D&0&0000") and its location paths
/// (CM_DRP_LOCATION_PATHS, such as "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USBMI(0)"; none for
/// a node whose bus gives none).
struct DeviceNode {
  std::string instanceId;
  std::vector<std::string> locationPaths;
};

/// A HID interface as SetupAPI lists it: its path, then its device node and the nodes above
/// it, up to and including the first that is not a HID collection.
struct ListedInterface {
  std::string path;
  std::vector<DeviceNode> nodes;
};

/// Where the USB device behind a HID interface is plugged in, from the interface's nodes: the
/// first node above the HID collections must be the USB bus's ("USB\..."), and its location
/// path is cut after its last "USB(n)" step, so that every interface of a composite device
/// ("#USBMI(n)") and the device that restarts at that port under other ids give the same port.
/// Empty when no USB device is behind the interface (Bluetooth, a virtual bus) or it has no
/// location path.
std::string usbPortOf(std::span<const DeviceNode> nodes);

/// The present interfaces of the HID class (SetupDiGetClassDevsW, SetupDiEnumDeviceInterfaces,
/// SetupDiGetDeviceInterfaceDetailW) in SetupAPI's order, each with its nodes (CM_Get_Parent,
/// CM_Get_Device_IDW, CM_Get_DevNode_Registry_PropertyW). An interface whose path cannot be
/// read is read once more and then left out; a node that cannot be read ends its list.
std::vector<ListedInterface> listHidInterfaces();

/// The machine's HID interfaces.
///
/// - `enumerate` takes the listed interfaces in their order, with the vendor and product read
///   from the interface path, so that listing opens no device. Only a path that names neither
///   is opened, without read or write access, for HidD_GetAttributes. The port is the USB
///   device's (`usbPortOf`); a device that restarts under other ids at the same port keeps it,
///   so the dialog follows it there past another connected unit.
/// - `open` opens the interface for the access asked with overlapped I/O and reads its report
///   lengths with HidP_GetCaps; a path that is not a HID interface does not open.
class WindowsHidBus final : public HidBus {
 public:
  using Listing = std::function<std::vector<ListedInterface>()>;
  /// `listing` gives the interfaces: SetupAPI's unless another is given.
  explicit WindowsHidBus(Listing listing = listHidInterfaces);

  std::vector<HidInterfaceInfo> enumerate() override;
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override;

 private:
  Listing listing_;
};

}  // namespace vantix

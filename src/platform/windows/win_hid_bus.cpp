// SPDX-License-Identifier: MIT
#include "platform/windows/win_hid_bus.h"

#include "platform/windows/win_hid_api.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cwchar>
#include <utility>
#include <vector>

#include "platform/windows/win_text.h"

namespace vantix {
namespace {

using Steady = std::chrono::steady_clock;

/// A HANDLE closed when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

DWORD millisecondsUntil(Steady::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  return static_cast<DWORD>(
      std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 0x7FFFFFFF));
}

/// Waits for the overlapped operation `overlap` on `handle` at most `timeout`; when it has not
/// ended by then, cancels it and waits until the cancellation is through (the buffer is the
/// caller's). The count transferred, or nothing when it failed or was cancelled before any byte.
std::optional<DWORD> finishOverlapped(HANDLE handle, OVERLAPPED& overlap, DWORD timeout) {
  if (::WaitForSingleObject(overlap.hEvent, timeout) != WAIT_OBJECT_0) {
    ::CancelIo(handle);
  }
  DWORD transferred = 0;
  if (!::GetOverlappedResult(handle, &overlap, &transferred, TRUE)) {
    return std::nullopt;
  }
  return transferred;
}

/// ERROR_NO_SUCH_DEVICE, which not every SDK's headers name.
constexpr DWORD kErrorNoSuchDevice = 433;

/// The errors the HID class driver gives for I/O on a handle whose device was removed.
bool saysDeviceGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST ||
         error == kErrorNoSuchDevice;
}

/// The path of the interface `data` in `set`, in UTF-8, and its device node in `node`;
/// nothing when its detail cannot be read.
std::optional<std::string> interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data,
                                         SP_DEVINFO_DATA& node) {
  DWORD required = 0;
  ::SetupDiGetDeviceInterfaceDetailW(set, &data, nullptr, 0, &required, nullptr);
  if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) {
    return std::nullopt;
  }
  // The record's fixed part has the size of the structure in this (64-bit) process.
  std::vector<std::uint8_t> buffer(required);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  node = SP_DEVINFO_DATA{};
  node.cbSize = sizeof node;
  if (!::SetupDiGetDeviceInterfaceDetailW(set, &data, detail, required, nullptr, &node)) {
    return std::nullopt;
  }
  return win::narrow(detail->DevicePath);
}

/// Vendor and product by HidD_GetAttributes, on a handle opened without read or write access
/// (which opens nothing for I/O, not even a keyboard the system holds).
std::optional<std::pair<std::uint16_t, std::uint16_t>> idsByQuery(const std::string& path) {
  const OwnedHandle handle(::CreateFileW(win::widen(path).c_str(), 0,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         0, nullptr));
  if (!handle.valid()) {
    return std::nullopt;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  if (!::HidD_GetAttributes(handle.get(), &attributes)) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint16_t>(attributes.VendorID),
                   static_cast<std::uint16_t>(attributes.ProductID)};
}

/// The instance id of `node`; nothing when it cannot be read.
std::optional<std::string> instanceId(DEVINST node) {
  std::vector<WCHAR> buffer(MAX_DEVICE_ID_LEN + 1, L'\0');
  if (::CM_Get_Device_IDW(node, buffer.data(), static_cast<ULONG>(buffer.size() - 1), 0) !=
      CR_SUCCESS) {
    return std::nullopt;
  }
  return win::narrow(buffer.data());
}

/// The location paths of `node` (a list of strings, each ended by a zero, the list by one
/// more); none when it has none.
std::vector<std::string> locationPaths(DEVINST node) {
  ULONG length = 0;
  ULONG type = 0;
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, nullptr, &length,
                                          0) != CR_BUFFER_SMALL ||
      length == 0) {
    return {};
  }
  std::vector<WCHAR> buffer(length / sizeof(WCHAR) + 2, L'\0');
  length = static_cast<ULONG>((buffer.size() - 2) * sizeof(WCHAR));
  if (::CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_PATHS, &type, buffer.data(),
                                          &length, 0) != CR_SUCCESS ||
      type != REG_MULTI_SZ) {
    return {};
  }
  std::vector<std::string> paths;
  for (const WCHAR* at = buffer.data(); *at != L'\0'; at += std::wcslen(at) + 1) {
    paths.push_back(win::narrow(at));
  }
  return paths;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

/// A HID collection and the USB interface and device above it: more nodes are never read.
constexpr std::size_t kMostNodes = 4;

/// `node` and the nodes above it, up to and including the first that is not a HID collection.
std::vector<DeviceNode> nodesUpFrom(DEVINST node) {
  std::vector<DeviceNode> nodes;
  while (nodes.size() < kMostNodes) {
    auto id = instanceId(node);
    if (!id) {
      break;
    }
    nodes.push_back({std::move(*id), locationPaths(node)});
    DEVINST parent = 0;
    if (!startsWithNoCase(nodes.back().instanceId, "HID\\") ||
        ::CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
      break;
    }
    node = parent;
  }
  return nodes;
}

std::optional<std::uint16_t> hexAfter(std::string_view lower, std::string_view key) {
  const std::size_t at = lower.find(key);
  if (at == std::string_view::npos || lower.size() < at + key.size() + 4) {
    return std::nullopt;
  }
  const char* first = lower.data() + at + key.size();
  std::uint16_t value = 0;
  const auto [end, ec] = std::from_chars(first, first + 4, value, 16);
  if (ec != std::errc{} || end != first + 4) {
    return std::nullopt;
  }
  return value;
}

std::optional<ReportLengths> reportLengths(HANDLE handle) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!::HidD_GetPreparsedData(handle, &preparsed)) {
    return std::nullopt;
  }
  HIDP_CAPS caps{};
  const NTSTATUS status = ::HidP_GetCaps(preparsed, &caps);
  ReportLengths lengths{caps.InputReportByteLength, caps.OutputReportByteLength};
  // The updater's devices have one output report; its first value tells its id.
  if (status == HIDP_STATUS_SUCCESS && caps.NumberOutputValueCaps > 0) {
    std::vector<HIDP_VALUE_CAPS> values(caps.NumberOutputValueCaps);
    USHORT count = caps.NumberOutputValueCaps;
    if (::HidP_GetValueCaps(HidP_Output, values.data(), &count, preparsed) == HIDP_STATUS_SUCCESS &&
        count > 0) {
      lengths.outputReportId = values[0].ReportID;
    }
  }
  ::HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) {
    return std::nullopt;
  }
  return lengths;
}

}  // namespace

std::optional<std::pair<std::uint16_t, std::uint16_t>> idsFromInterfacePath(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto vendor = hexAfter(lower, "vid_");
  const auto product = hexAfter(lower, "pid_");
  if (!vendor || !product) {
    return std::nullopt;
  }
  return std::pair{*vendor, *product};
}

std::optional<std::vector<std::uint8_t>> sizeOutputReport(std::span<const std::uint8_t> report,
                                                          std::size_t outputReportLength,
                                                          std::uint8_t outputReportId) {
  if (report.empty() || report.size() > outputReportLength) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> sized(outputReportLength, 0);
  std::copy(report.begin(), report.end(), sized.begin());
  if (sized[0] == 0) {
    sized[0] = outputReportId;
  }
  return sized;
}

WinHidHandle::WinHidHandle(void* handle, ReportLengths lengths)
    : handle_(handle), lengths_(lengths) {}

WinHidHandle::~WinHidHandle() {
  ::CloseHandle(handle_);
}

bool WinHidHandle::write(std::span<const std::uint8_t> report) {
  const auto sized = sizeOutputReport(report, lengths_.output, lengths_.outputReportId);
  if (!sized) {
    return false;
  }
  const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) {
    return false;
  }
  OVERLAPPED overlap{};
  overlap.hEvent = event.get();
  if (!::WriteFile(handle_, sized->data(), static_cast<DWORD>(sized->size()), nullptr, &overlap) &&
      ::GetLastError() != ERROR_IO_PENDING) {
    noteError(::GetLastError());
    return false;
  }
  // A report goes out whole or not at all, so the driver's count is not compared: for a
  // numbered report wine counts only the bytes behind the id (64 of 65).
  const auto written = finishOverlapped(handle_, overlap, kWriteTimeout.count());
  if (!written) {
    noteError(::GetLastError());
  }
  return written.has_value();
}

void WinHidHandle::noteError(unsigned long error) {
  if (saysDeviceGone(error)) {
    gone_ = true;
  }
}

ReadResult WinHidHandle::read(InputReport& report, std::chrono::milliseconds timeout) {
  const Steady::time_point deadline = Steady::now() + timeout;
  const OwnedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::vector<std::uint8_t> buffer(std::max(lengths_.input, kInputReportSize));
  OVERLAPPED overlap{};
  overlap.hEvent = event.get();
  std::optional<DWORD> got;
  if (event.valid() &&
      (::ReadFile(handle_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlap) ||
       ::GetLastError() == ERROR_IO_PENDING)) {
    got = finishOverlapped(handle_, overlap, millisecondsUntil(deadline));
  }
  if (!got) {
    noteError(::GetLastError());
  }
  if (got && *got > 0) {
    report.fill(0);
    std::copy_n(buffer.begin(), std::min<std::size_t>(*got, report.size()), report.begin());
    return ReadResult::Report;
  }
  // Nothing came, or the device has gone: in either case the whole time-out passes.
  ::Sleep(millisecondsUntil(deadline));
  return gone_ ? ReadResult::DeviceGone : ReadResult::TimedOut;
}

bool WinHidHandle::connected() {
  if (gone_) {
    return false;
  }
  HIDD_ATTRIBUTES attributes{};
  attributes.Size = sizeof attributes;
  return ::HidD_GetAttributes(handle_, &attributes) != FALSE;
}

bool WinHidHandle::getIndexedString(std::uint8_t index, std::size_t bufferLength) {
  if (bufferLength > 0xFFFF) {
    return false;
  }
  std::vector<std::uint8_t> buffer(std::max<std::size_t>(bufferLength, 2));
  return ::HidD_GetIndexedString(handle_, index, buffer.data(), static_cast<ULONG>(bufferLength)) !=
         FALSE;
}

std::string usbPortOf(std::span<const DeviceNode> nodes) {
  const auto device = std::find_if(nodes.begin(), nodes.end(), [](const DeviceNode& node) {
    return !startsWithNoCase(node.instanceId, "HID\\");
  });
  if (device == nodes.end() || !startsWithNoCase(device->instanceId, "USB\\")) {
    return {};
  }
  for (const std::string& location : device->locationPaths) {
    // The steps are separated by '#'; the last "USB(n)" is the device's own port.
    std::size_t end = std::string::npos;
    for (std::size_t step = 0; step < location.size();) {
      const std::size_t next = std::min(location.find('#', step), location.size());
      if (startsWithNoCase(std::string_view(location).substr(step, next - step), "USB(")) {
        end = next;
      }
      step = next + 1;
    }
    if (end != std::string::npos) {
      return location.substr(0, end);
    }
  }
  return {};
}

std::vector<ListedInterface> listHidInterfaces() {
  std::vector<ListedInterface> interfaces;
  GUID hidClass{};
  ::HidD_GetHidGuid(&hidClass);
  const HDEVINFO set =
      ::SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) {
    return interfaces;
  }
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &hidClass, index, &data);
       ++index) {
    SP_DEVINFO_DATA node{};
    auto path = interfacePath(set, data, node);
    if (!path) {
      path = interfacePath(set, data, node);  // once more, then it is left out
    }
    if (path) {
      interfaces.push_back({std::move(*path), nodesUpFrom(node.DevInst)});
    }
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return interfaces;
}

WindowsHidBus::WindowsHidBus(Listing listing) : listing_(std::move(listing)) {}

std::vector<HidInterfaceInfo> WindowsHidBus::enumerate() {
  std::vector<HidInterfaceInfo> interfaces;
  for (ListedInterface& listed : listing_()) {
    auto ids = idsFromInterfacePath(listed.path);
    if (!ids) {
      ids = idsByQuery(listed.path);
    }
    if (ids) {
      HidInterfaceInfo info;
      info.path = std::move(listed.path);
      info.vendorId = ids->first;
      info.productId = ids->second;
      info.portPath = usbPortOf(listed.nodes);
      interfaces.push_back(std::move(info));
    }
  }
  return interfaces;
}

std::unique_ptr<HidHandle> WindowsHidBus::open(const std::string& path, HidAccess access) {
  DWORD desired = GENERIC_READ | GENERIC_WRITE;
  if (access == HidAccess::Read) {
    desired = GENERIC_READ;
  } else if (access == HidAccess::Write) {
    desired = GENERIC_WRITE;
  }
  OwnedHandle handle(::CreateFileW(win::widen(path).c_str(), desired,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_OVERLAPPED, nullptr));
  if (!handle.valid()) {
    return nullptr;
  }
  const auto lengths = reportLengths(handle.get());
  if (!lengths) {
    return nullptr;
  }
  return std::make_unique<WinHidHandle>(handle.release(), *lengths);
}

}  // namespace vantix

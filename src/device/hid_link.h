// SPDX-License-Identifier: MIT
// DeviceLink: the updater's one link to its device. It holds the path discovery found, opens the
// interface with one handle for writing and one for reading, writes output reports in three
// fixed shapes, reads one input report at a time with a time-out, and registers a notice sink
// (the dialog) for device-change notices. Every protocol talks to the device only through it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "ports/debug_output.h"
#include "ports/device_notices.h"
#include "ports/hid.h"

namespace vantix {

struct FamilyFlags;

/// Results of readReport: the wait result of the read.
inline constexpr std::uint32_t kReadOk = 0;            ///< a report arrived
inline constexpr std::uint32_t kReadTimedOut = 0x102;  ///< none within the read time-out
inline constexpr std::uint32_t kReadNoHandle = 0x80;   ///< no read handle
/// The device the read handle was opened on has left (the value of the platform's "device not
/// connected" error).
inline constexpr std::uint32_t kReadDeviceGone = 0x48F;

/// Read time-outs of the link, in milliseconds.
inline constexpr std::uint32_t kReadTimeoutAtConstruction = 10;
inline constexpr std::uint32_t kReadTimeoutAfterOpen = 200;

/// Which of the devices discovery accepts a link may take. Empty fields match every device:
/// by default a link takes the first accepted device found. A choice by port follows a device
/// that restarts under another identity at the same port.
struct DeviceChoice {
  std::string path;
  std::string portPath;

  bool matches(const HidInterfaceInfo& info) const {
    return (path.empty() || info.path == path) && (portPath.empty() || info.portPath == portPath);
  }
};

class DeviceLink {
 public:
  DeviceLink(HidBus& bus, DeviceNotices& notices, DebugOutput& debug, FamilyFlags& families);
  virtual ~DeviceLink();
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  /// Opens the write and the read handle on devicePath_, then sets the read time-out to
  /// 200 ms. 0 as soon as one open fails (a write handle opened before stays stored). The
  /// handles it replaces are released once no read or write on another thread still uses them.
  int openDevice();

  /// Waits at most the read time-out for one input report. On kReadOk the first
  /// min(destination.size(), 64) payload bytes (report bytes 1..) are copied to `destination`;
  /// otherwise `destination` is left as it was. kReadNoHandle at once without a read handle,
  /// kReadDeviceGone (after the time-out) when the handle says its device has left.
  std::uint32_t readReport(std::span<std::uint8_t> destination);

  /// Report id 0: writeBuffer[0] = 0, writeBuffer[1..count] = data, and always 65 bytes
  /// (writeBuffer[0..64]) are written, so bytes behind short data are those of earlier
  /// reports. Nonzero on success, 0 when there is no write handle or the write failed.
  int writeReport(std::span<const std::uint8_t> data);

  /// Report id 0x81: writeBuffer[0] = 0x81, writeBuffer[1..count] = data, and exactly count
  /// bytes (writeBuffer[0..count-1]) are written: with 64 data bytes the device receives 0x81
  /// and data bytes 0..62.
  int writeReport81(std::span<const std::uint8_t> data);

  /// A report of count + 1 bytes built in a buffer of its own: the id, then the data.
  int writeReportId(std::span<const std::uint8_t> data, std::uint8_t reportId);

  /// Closes the handles for good: later opens fail, writes fail and reads return kReadNoHandle
  /// at once. The dialog does this when it ends, so a worker still running stops talking to
  /// the device.
  void closeLink();

  void setReadTimeout(std::uint32_t milliseconds) { readTimeout_ = milliseconds; }
  std::uint32_t readTimeout() const { return readTimeout_; }

  /// Asks the device behind the read handle for string 254 five times, with buffers of 14 to
  /// 18 bytes, stopping at the first failure; 1 only when all five succeed. A device of the
  /// 2007 product takes it as its cue to restart in its boot loader.
  int queryIndexedStrings();

  /// Registers the notice sink for device-change notices; 1 when the platform accepted.
  int registerDeviceChange();
  /// Unregisters the notice sink: no notice reaches it once this returns (one being delivered
  /// is waited for). The sink's owner calls it before the sink is taken apart.
  void stopDeviceChange();

  /// Looks for an accepted device (see discovery.h); 1 when one is present.
  int findDevice();
  /// Runs the enumeration behind findDevice; on 1 it has set devicePath_ and the family
  /// flags and leaves the accepted interface open in `handle`.
  int scanInterfaces(std::unique_ptr<HidHandle>& handle);
  /// Whether discovery would accept a device now, as findDevice looks for one; it writes
  /// nothing (no path, no family flag, no notice registration), so the facts of the device the
  /// link holds stay as they are.
  bool listsAcceptedDevice();

  /// Restricts discovery to the devices `choice` matches (one session per device, when several
  /// are connected).
  void restrictTo(DeviceChoice choice);
  DeviceChoice choice() const;

  /// Where device-change notices go; set by dialog initialisation before the first search.
  void setNoticeSink(DeviceChangeSink* sink) { noticeSink_ = sink; }

  /// One exchange at a time on this link: a caller holds this for a send and the reads that
  /// answer it, and while it touches the shared report buffers. The dialog probes only while
  /// no worker runs, so within one session the lock is not contended; it keeps every exchange
  /// whole for any other thread that talks to the device (a test's, a diagnostic's). Callers
  /// take it after any user-interface call and let it go before the next one, so a worker
  /// waiting on the window never holds up another exchange.
  std::unique_lock<std::recursive_mutex> exchangeLock() { return std::unique_lock(exchangeMutex_); }

  /// Whether the device the link last opened has left: its own handles say so (a read or a
  /// write found it gone, or the handle no longer reaches it). False when no handle is open.
  /// This, or a removal of that device, is the only way the updater learns that its device
  /// left; a search that finds no device says nothing of the kind (discovery may pass over a
  /// device that is still there).
  bool openedDeviceGone() const;

  std::string devicePath() const;
  void setDevicePath(std::string path);
  /// Where the device at devicePath() is plugged in, as discovery last found it; empty where
  /// the bus gives no ports.
  std::string devicePort() const;
  bool found() const { return found_ != 0; }
  bool notifyRegistered() const { return noticesRegistered_ != 0; }

 private:
  /// The first interface discovery accepts now, left open in `handle`; nothing written.
  std::optional<HidInterfaceInfo> acceptedInterface(std::unique_ptr<HidHandle>& handle);
  std::shared_ptr<HidHandle> writeHandle() const;
  std::shared_ptr<HidHandle> readHandle() const;
  int writeShared(std::span<const std::uint8_t> bytes);

  HidBus& bus_;
  DeviceNotices& notices_;
  DebugOutput& debug_;
  FamilyFlags& families_;

  std::atomic<DeviceChangeSink*> noticeSink_{nullptr};
  std::atomic<int> found_{0};
  mutable std::mutex handleMutex_;  // guards the two handles and the path
  std::shared_ptr<HidHandle> writeHandle_;
  std::shared_ptr<HidHandle> readHandle_;
  std::string devicePath_;
  std::string devicePort_;
  DeviceChoice choice_;  // guarded by handleMutex_
  std::atomic<std::uint32_t> readTimeout_{kReadTimeoutAtConstruction};
  std::atomic<int> noticesRegistered_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> noticesRequested_{false};

  // Held by exchangeLock(); recursive, as an exchange calls the link's own writes and reads.
  std::recursive_mutex exchangeMutex_;
  // The report-building buffer of writeReport and writeReport81. It is never cleared, so the
  // bytes behind one report's data are whatever earlier reports left there.
  std::mutex writeBufferMutex_;
  std::array<std::uint8_t, 128> writeBuffer_{};
};

}  // namespace vantix

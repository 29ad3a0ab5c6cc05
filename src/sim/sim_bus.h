// SPDX-License-Identifier: MIT
// The emulated HID bus: devices served by device models, plugged, unplugged and re-plugged
// under another identity, with the notices a machine would give, and a wire log of every
// report that crosses the bus. Time (read time-outs, reply delays) runs on the bus's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/clock.h"
#include "ports/device_notices.h"
#include "ports/hid.h"
#include "sim/device_model.h"

namespace vantix::sim {

/// One report on the wire, as the host wrote it or as the host read it.
struct WireRecord {
  enum class Direction { HostToDevice, DeviceToHost };
  std::chrono::nanoseconds time{};
  std::string path;
  Direction direction = Direction::HostToDevice;
  std::vector<std::uint8_t> bytes;  ///< byte 0 the report id
};

class SimBus final : public HidBus, public DeviceNotices {
 public:
  explicit SimBus(Clock& clock);
  ~SimBus() override;

  /// Plugs a device in; returns its path. Announces the arrival.
  std::string plug(std::uint16_t vendorId, std::uint16_t productId,
                   std::shared_ptr<DeviceModel> model);
  /// Plugs a device in at the port `portPath` (a new port when empty); returns its path.
  std::string plugAt(const std::string& portPath, std::uint16_t vendorId, std::uint16_t productId,
                     std::shared_ptr<DeviceModel> model);
  /// Plugs a device in at a new port that the bus lists before every device plugged in now (a
  /// hub's lower port); returns its path. Announces the arrival.
  std::string plugListedFirst(std::uint16_t vendorId, std::uint16_t productId,
                              std::shared_ptr<DeviceModel> model);
  /// While dropped, devices come and go without a notice (a machine whose device events were
  /// lost); announceTreeChange() then gives the one notice such a machine still gives.
  void dropNotices(bool dropped);
  /// A notice that the device tree changed, and nothing else.
  void announceTreeChange();
  /// Unplugs the device at `path`; its open handles fail from now on. Announces the removal.
  void unplug(const std::string& path);
  /// Unplugs the device at `path` and plugs it in again at once, same identity and model
  /// (a device that restarts); returns its new path, empty when nothing was at `path`.
  std::string replug(const std::string& path);
  /// A device unplugged to be plugged in again later (a pulled cable, a machine asleep): what
  /// it was when it went, its own model with whatever it holds.
  struct Pulled {
    std::string portPath;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::shared_ptr<DeviceModel> model;
  };
  /// Unplugs the device at `path`, keeping it for plugBack(); nothing when nothing was there.
  std::optional<Pulled> pull(const std::string& path);
  /// Plugs a pulled device in again at its port, as what it was; returns its new path.
  std::string plugBack(const Pulled& pulled);
  /// Lets opens of `path` fail (a device the user may not open, say) or succeed again; the
  /// bus lists an unopenable device with `accessDenied` set.
  void setOpenable(const std::string& path, bool openable);

  /// Lets opens with exactly `access` of the devices with these ids fail from now on (a
  /// device found by discovery whose link still cannot be opened).
  void refuseOpens(std::uint16_t vendorId, std::uint16_t productId, HidAccess access);

  /// Every report that crossed the bus, in order.
  std::vector<WireRecord> wireLog() const;
  /// The reports the host wrote, in order (to any device).
  std::vector<std::vector<std::uint8_t>> hostReports() const;
  /// How many reports the host has written (to any device), kept or not.
  std::size_t hostReportCount() const;
  /// Whether the bus keeps every report in its wire log (the default). A bus that stands in
  /// for many devices in a long run (the command line's emulated machine) counts them only.
  void keepWireLog(bool kept);
  void clearWireLog();
  /// Paths of the devices plugged in now, in enumeration order.
  std::vector<std::string> paths() const;
  Clock& clock() { return clock_; }
  /// Every device's replies from now on come `delay` later than the model sends them (a slow
  /// device, so that an update lasts long enough to be interrupted).
  void setReplyDelay(std::chrono::milliseconds delay);

  // HidBus
  std::vector<HidInterfaceInfo> enumerate() override;
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override;

  // DeviceNotices
  bool registerSink(DeviceChangeSink* sink) override;
  void unregisterSink(DeviceChangeSink* sink) override;

  struct Device;
  struct ReaderQueue;

 private:
  friend class SimHandle;
  friend class SimEndpoint;

  void announce(std::initializer_list<DeviceChange> events);
  void record(const std::string& path, WireRecord::Direction direction,
              std::span<const std::uint8_t> bytes);
  std::shared_ptr<Device> plugLocked(std::string portPath, std::uint16_t vendorId,
                                     std::uint16_t productId, std::shared_ptr<DeviceModel> model);

  Clock& clock_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Device>> devices_;
  std::vector<WireRecord> wire_;
  bool keepWire_ = true;
  std::size_t hostReportCount_ = 0;
  unsigned nextIndex_ = 0;
  std::chrono::milliseconds replyDelay_{0};
  struct RefusedOpen {
    std::uint16_t vendorId;
    std::uint16_t productId;
    HidAccess access;
  };
  std::vector<RefusedOpen> refusedOpens_;
  std::mutex sinkMutex_;         // held while a notice is delivered, so unregistering waits for it
  bool noticesDropped_ = false;  // guarded by sinkMutex_
  std::vector<DeviceChangeSink*> sinks_;
};

}  // namespace vantix::sim

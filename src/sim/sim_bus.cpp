// SPDX-License-Identifier: MIT
#include "sim/sim_bus.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace vantix::sim {

/// Input reports waiting for one open read handle.
struct SimBus::ReaderQueue {
  // One report with the bus time from which a read may return it.
  struct Pending {
    std::chrono::nanoseconds readyAt{};
    InputReport report{};
  };
  std::deque<Pending> pending;
};

// Shared by the bus list, open handles and endpoints, so it outlives its removal from the bus.
// Those that still hold it then learn from `connected` that the device has gone.
struct SimBus::Device {
  std::string path;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string portPath;  ///< kept when the device restarts under another identity
  std::shared_ptr<DeviceModel> model;
  bool connected = true;
  bool openable = true;
  std::vector<std::weak_ptr<ReaderQueue>> readers;  // guarded by the bus mutex
  // Recursive, so a handler that leads back into take() for the same device on the same thread
  // does not deadlock.
  std::recursive_mutex modelMutex;                  // one report at a time into the model
};

/// The endpoint a model answers through while it handles one report.
class SimEndpoint final : public DeviceEndpoint {
 public:
  SimEndpoint(SimBus& bus, std::shared_ptr<SimBus::Device> device)
      : bus_(bus), device_(std::move(device)) {}

  void sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId,
                 std::chrono::milliseconds delay) override {
    SimBus::ReaderQueue::Pending pending;
    pending.report[0] = reportId;
    // A short payload leaves the rest of the report zero and a long one is cut. Byte 0 holds the
    // report id, so a 10-byte payload fills bytes 1 to 10.
    std::copy_n(payload.begin(), std::min(payload.size(), kReportPayloadSize),
                pending.report.begin() + 1);
    std::lock_guard lock(bus_.mutex_);
    // The bus delay adds to the model's own: 5 ms from the model and 20 ms on the bus make the
    // report due after 25 ms.
    pending.readyAt = bus_.clock_.now() + delay + bus_.replyDelay_;
    if (!device_->connected) {
      return;
    }
    // Each open read handle gets its own copy. With none open the report is lost, and the queue of
    // a closed handle is skipped.
    for (const auto& weak : device_->readers) {
      if (auto queue = weak.lock()) {
        queue->pending.push_back(pending);
      }
    }
  }

  void leave() override { bus_.unplug(device_->path); }

  // The successor is a new Device with a new path at the same port. Handles opened before stay
  // tied to the old one and fail, so the host has to find and open the device again. device_ keeps
  // the old port path readable after the unplug.
  void reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                   std::shared_ptr<DeviceModel> next) override {
    bus_.unplug(device_->path);
    bus_.plugAt(device_->portPath, vendorId, productId, std::move(next));
  }

  Clock& clock() override { return bus_.clock_; }

  void afterReport(std::function<void()> task) override { after_.push_back(std::move(task)); }

  /// Has the device's model take one report or request (`handle`), one at a time, then runs
  /// what the model deferred to afterwards.
  static bool take(SimBus& bus, const std::shared_ptr<SimBus::Device>& device,
                   const std::function<bool(DeviceModel&, DeviceEndpoint&)>& handle) {
    // Filled from the endpoint before that goes out of scope, so the tasks outlive it. A task
    // therefore must not use the endpoint it was deferred through.
    std::vector<std::function<void()>> after;
    bool result = false;
    {
      std::lock_guard modelLock(device->modelMutex);
      SimEndpoint endpoint(bus, device);
      result = handle(*device->model, endpoint);
      after = std::move(endpoint.after_);
    }
    // Run with the model mutex released, so another thread can hand the device a report while a
    // task runs.
    for (const auto& task : after) {
      task();
    }
    return result;
  }

 private:
  SimBus& bus_;
  std::shared_ptr<SimBus::Device> device_;
  std::vector<std::function<void()>> after_;
};

class SimHandle final : public HidHandle {
 public:
  SimHandle(SimBus& bus, std::shared_ptr<SimBus::Device> device, bool canRead, bool canWrite)
      : bus_(bus), device_(std::move(device)), canWrite_(canWrite) {
    // A handle opened for writing alone has no queue, so its reads just wait out their time-out.
    if (canRead) {
      queue_ = std::make_shared<SimBus::ReaderQueue>();
      std::lock_guard lock(bus_.mutex_);
      device_->readers.push_back(queue_);
    }
  }

  bool write(std::span<const std::uint8_t> report) override {
    {
      // Held for the check alone: record() takes this mutex again, and so does a model that
      // answers through sendInput().
      std::lock_guard lock(bus_.mutex_);
      if (!canWrite_ || !device_->connected) {
        return false;
      }
    }
    bus_.record(device_->path, WireRecord::Direction::HostToDevice, report);
    // The model runs on the caller's thread, so whatever it sends while handling the report is
    // already queued when write() returns.
    return SimEndpoint::take(bus_, device_, [&](DeviceModel& model, DeviceEndpoint& endpoint) {
      model.onOutputReport(report, endpoint);
      return true;
    });
  }

  bool connected() override {
    std::lock_guard lock(bus_.mutex_);
    return device_->connected;
  }

  ReadResult read(InputReport& report, std::chrono::milliseconds timeout) override {
    std::unique_lock lock(bus_.mutex_);
    if (queue_ && device_->connected && queue_->pending.empty()) {
      lock.unlock();
      SimEndpoint::take(bus_, device_, [](DeviceModel& model, DeviceEndpoint& endpoint) {
        model.onIdleRead(endpoint);
        return true;
      });
      lock.lock();
    }
    if (queue_ && device_->connected && !queue_->pending.empty()) {
      const auto& front = queue_->pending.front();
      const auto now = bus_.clock_.now();
      const auto wait = front.readyAt - now;
      if (wait <= timeout) {
        if (wait > std::chrono::nanoseconds{0}) {
          lock.unlock();
          bus_.clock_.sleepFor(std::chrono::ceil<std::chrono::milliseconds>(wait));
          lock.lock();
          if (!device_->connected) {
            return ReadResult::DeviceGone;
          }
          if (queue_->pending.empty()) {
            return ReadResult::TimedOut;
          }
        }
        report = queue_->pending.front().report;
        queue_->pending.pop_front();
        lock.unlock();
        bus_.record(device_->path, WireRecord::Direction::DeviceToHost, report);
        return ReadResult::Report;
      }
    }
    lock.unlock();
    // Nothing arrives in time (or the device has gone): the read waits out its time-out.
    bus_.clock_.sleepFor(timeout);
    lock.lock();
    return device_->connected ? ReadResult::TimedOut : ReadResult::DeviceGone;
  }

  bool getIndexedString(std::uint8_t index, std::size_t bufferLength) override {
    {
      std::lock_guard lock(bus_.mutex_);
      if (!device_->connected) {
        return false;
      }
    }
    // String requests leave no trace in the wire log, which holds reports alone.
    return SimEndpoint::take(bus_, device_, [&](DeviceModel& model, DeviceEndpoint& endpoint) {
      return model.onStringRequest(index, bufferLength, endpoint);
    });
  }

 private:
  SimBus& bus_;
  std::shared_ptr<SimBus::Device> device_;
  std::shared_ptr<SimBus::ReaderQueue> queue_;
  bool canWrite_;
};

SimBus::SimBus(Clock& clock) : clock_(clock) {}
SimBus::~SimBus() = default;

// The caller holds mutex_. The index goes up with each plug-in, so a path is not given out again.
// A first device gets sim:hidraw0 at sim:port0; after a replug it is sim:hidraw1, still at
// sim:port0.
std::shared_ptr<SimBus::Device> SimBus::plugLocked(std::string portPath, std::uint16_t vendorId,
                                                   std::uint16_t productId,
                                                   std::shared_ptr<DeviceModel> model) {
  auto device = std::make_shared<Device>();
  device->path = "sim:hidraw" + std::to_string(nextIndex_);
  device->portPath = portPath.empty() ? "sim:port" + std::to_string(nextIndex_) : portPath;
  ++nextIndex_;
  device->vendorId = vendorId;
  device->productId = productId;
  device->model = std::move(model);
  devices_.push_back(device);
  return device;
}

std::string SimBus::plug(std::uint16_t vendorId, std::uint16_t productId,
                         std::shared_ptr<DeviceModel> model) {
  return plugAt({}, vendorId, productId, std::move(model));
}

std::string SimBus::plugAt(const std::string& portPath, std::uint16_t vendorId,
                           std::uint16_t productId, std::shared_ptr<DeviceModel> model) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = plugLocked(portPath, vendorId, productId, std::move(model))->path;
  }
  // Announced with mutex_ released, so a sink may enumerate or open devices from within the
  // notice.
  announce({DeviceChange::Arrival, DeviceChange::NodesChanged});
  return path;
}

std::string SimBus::plugListedFirst(std::uint16_t vendorId, std::uint16_t productId,
                                    std::shared_ptr<DeviceModel> model) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Device> device = plugLocked({}, vendorId, productId, std::move(model));
    devices_.pop_back();
    devices_.insert(devices_.begin(), device);
    path = device->path;
  }
  announce({DeviceChange::Arrival, DeviceChange::NodesChanged});
  return path;
}

void SimBus::dropNotices(bool dropped) {
  std::lock_guard lock(sinkMutex_);
  noticesDropped_ = dropped;
}

void SimBus::announceTreeChange() {
  std::lock_guard lock(sinkMutex_);
  for (DeviceChangeSink* sink : sinks_) {
    sink->postDeviceChange(DeviceChange::NodesChanged);
  }
}

void SimBus::unplug(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(devices_.begin(), devices_.end(),
                                 [&](const auto& device) { return device->path == path; });
    // Unplugging a path that is already gone announces nothing.
    if (it == devices_.end()) {
      return;
    }
    (*it)->connected = false;
    (*it)->readers.clear();
    // Handles may still share the Device; the flag cleared above is what makes their reads and
    // writes fail.
    devices_.erase(it);
  }
  announce({DeviceChange::RemoveComplete, DeviceChange::NodesChanged});
}

void SimBus::refuseOpens(std::uint16_t vendorId, std::uint16_t productId, HidAccess access) {
  std::lock_guard lock(mutex_);
  refusedOpens_.push_back({vendorId, productId, access});
}

std::string SimBus::replug(const std::string& path) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : devices_) {
      if (candidate->path == path) {
        device = candidate;
      }
    }
  }
  if (!device) {
    return {};
  }
  // `device` keeps the entry alive past its removal, since its port and identity are read below.
  // The model object is the same one, so its state carries over, while a setOpenable() refusal
  // does not: the new entry starts openable.
  unplug(path);
  return plugAt(device->portPath, device->vendorId, device->productId, device->model);
}

std::optional<SimBus::Pulled> SimBus::pull(const std::string& path) {
  std::optional<Pulled> pulled;
  {
    std::lock_guard lock(mutex_);
    for (const auto& candidate : devices_) {
      if (candidate->path == path) {
        pulled = Pulled{candidate->portPath, candidate->vendorId, candidate->productId,
                        candidate->model};
      }
    }
  }
  if (pulled) {
    unplug(path);
  }
  return pulled;
}

std::string SimBus::plugBack(const Pulled& pulled) {
  return plugAt(pulled.portPath, pulled.vendorId, pulled.productId, pulled.model);
}

void SimBus::setReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  // Reports already queued keep the time they were given when sent.
  replyDelay_ = delay;
}

void SimBus::setOpenable(const std::string& path, bool openable) {
  std::lock_guard lock(mutex_);
  for (const auto& device : devices_) {
    if (device->path == path) {
      device->openable = openable;
    }
  }
}

std::vector<HidInterfaceInfo> SimBus::enumerate() {
  std::lock_guard lock(mutex_);
  std::vector<HidInterfaceInfo> list;
  list.reserve(devices_.size());
  // Shows setOpenable() refusals alone. A device covered by refuseOpens() is still listed as
  // accessible and fails just when opened.
  for (const auto& device : devices_) {
    list.push_back(
        {device->path, device->vendorId, device->productId, !device->openable, device->portPath});
  }
  return list;
}

std::unique_ptr<HidHandle> SimBus::open(const std::string& path, HidAccess access) {
  std::shared_ptr<Device> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
      if (device->path == path && device->openable) {
        found = device;
      }
    }
    for (const RefusedOpen& refused : refusedOpens_) {
      // `found` is tested on each pass because an earlier entry may have cleared it. The access
      // must match exactly: an entry for HidAccess::Write leaves an open for HidAccess::Read
      // alone.
      if (found && refused.vendorId == found->vendorId && refused.productId == found->productId &&
          refused.access == access) {
        found.reset();
      }
    }
  }
  if (!found) {
    return nullptr;
  }
  // Reading is allowed unless the access is Write, and writing unless it is Read.
  return std::make_unique<SimHandle>(*this, found, access != HidAccess::Write,
                                     access != HidAccess::Read);
}

bool SimBus::registerSink(DeviceChangeSink* sink) {
  std::lock_guard lock(sinkMutex_);
  sinks_.push_back(sink);
  return true;
}

void SimBus::unregisterSink(DeviceChangeSink* sink) {
  std::lock_guard lock(sinkMutex_);
  // Drops every entry of the sink, in case it was registered more than once.
  sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

void SimBus::announce(std::initializer_list<DeviceChange> events) {
  std::lock_guard lock(sinkMutex_);
  if (noticesDropped_) {
    return;
  }
  for (const DeviceChange event : events) {
    for (DeviceChangeSink* sink : sinks_) {
      sink->postDeviceChange(event);
    }
  }
}

void SimBus::record(const std::string& path, WireRecord::Direction direction,
                    std::span<const std::uint8_t> bytes) {
  {
    std::lock_guard lock(mutex_);
    hostReportCount_ += direction == WireRecord::Direction::HostToDevice ? 1 : 0;
    if (!keepWire_) {
      return;
    }
  }
  WireRecord rec;
  rec.time = clock_.now();
  rec.path = path;
  rec.direction = direction;
  rec.bytes.assign(bytes.begin(), bytes.end());
  std::lock_guard lock(mutex_);
  wire_.push_back(std::move(rec));
}

// Returns a copy, so the log can grow while the caller goes through it.
std::vector<WireRecord> SimBus::wireLog() const {
  std::lock_guard lock(mutex_);
  return wire_;
}

std::vector<std::vector<std::uint8_t>> SimBus::hostReports() const {
  std::lock_guard lock(mutex_);
  std::vector<std::vector<std::uint8_t>> reports;
  for (const auto& rec : wire_) {
    if (rec.direction == WireRecord::Direction::HostToDevice) {
      reports.push_back(rec.bytes);
    }
  }
  return reports;
}

std::size_t SimBus::hostReportCount() const {
  std::lock_guard lock(mutex_);
  return hostReportCount_;
}

void SimBus::keepWireLog(bool kept) {
  std::lock_guard lock(mutex_);
  keepWire_ = kept;
}

void SimBus::clearWireLog() {
  std::lock_guard lock(mutex_);
  wire_.clear();
}

std::vector<std::string> SimBus::paths() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> list;
  for (const auto& device : devices_) {
    list.push_back(device->path);
  }
  return list;
}

}  // namespace vantix::sim

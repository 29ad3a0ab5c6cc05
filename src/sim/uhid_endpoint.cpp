// SPDX-License-Identifier: MIT
#include "sim/uhid_endpoint.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uhid.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "ports/hid.h"

namespace vantix::sim {

// Describes one input and one output report of 64 data bytes each. With numbering, an id byte
// comes before the data, which makes 65 bytes. `reportId` is ignored without numbering.
std::vector<std::uint8_t> uhidReportDescriptor(bool numberedReports, std::uint8_t reportId) {
  static constexpr std::uint8_t kHead[] = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
  };
  static constexpr std::uint8_t kBody[] = {
      0x09, 0x02,        // Usage (2)
      0x15, 0x00,        // Logical Minimum (0)
      0x26, 0xFF, 0x00,  // Logical Maximum (255)
      0x75, 0x08,        // Report Size (8)
      0x95, 0x40,        // Report Count (64)
      0x81, 0x02,        // Input (Data, Var, Abs)
      0x09, 0x03,        // Usage (3)
      0x91, 0x02,        // Output (Data, Var, Abs)
      0xC0,              // End Collection
  };
  // Appended byte by byte: the optimiser misreads a vector's insert of a list as an overflow.
  std::vector<std::uint8_t> descriptor;
  // The head has 7 bytes and the body 18, so the descriptor takes 25 bytes, or 27 with the id
  // item.
  descriptor.reserve(sizeof kHead + 2 + sizeof kBody);
  for (const std::uint8_t byte : kHead) {
    descriptor.push_back(byte);
  }
  // Placed before the Input and Output items, because a Report ID applies to the items that follow
  // it.
  if (numberedReports) {
    descriptor.push_back(0x85);  // Report ID
    descriptor.push_back(reportId);
  }
  for (const std::uint8_t byte : kBody) {
    descriptor.push_back(byte);
  }
  return descriptor;
}

namespace {

// The process id keeps concurrent processes apart and the counter the endpoints within one:
// process 1234 gets vantix-sim/uhid/1234/0, then /1.
std::string uniquePhys() {
  static std::atomic<unsigned> endpoints{0};
  return "vantix-sim/uhid/" + std::to_string(::getpid()) + "/" + std::to_string(endpoints++);
}

}  // namespace

UhidEndpoint::UhidEndpoint(Clock& clock, UhidDeviceOptions options)
    : clock_(clock), options_(std::move(options)), phys_(uniquePhys()) {}

UhidEndpoint::~UhidEndpoint() {
  // Set before the wake-up, so the serving thread sees it once poll returns. The thread is joined
  // before the device is destroyed and the descriptors are closed, because it uses them until it
  // ends.
  stopping_ = true;
  wake();
  if (thread_.joinable()) {
    thread_.join();
  }
  destroy();
  if (fd_ >= 0) {
    ::close(fd_);
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
  }
}

bool UhidEndpoint::plug(std::uint16_t vendorId, std::uint16_t productId,
                        std::shared_ptr<DeviceModel> model) {
  // The first successful call opens the descriptors and starts the thread; later calls reuse them
  // and just replace the device.
  if (fd_ < 0) {
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      setError(std::string("cannot open /dev/uhid: ") + std::strerror(errno));
      return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      setError(std::string("cannot make an eventfd: ") + std::strerror(errno));
      ::close(fd_);
      // Back to the unopened state, so the next plug() tries again from the start.
      fd_ = -1;
      return false;
    }
    // Started before the device is created, so the kernel's events for it find a reader.
    thread_ = std::thread([this] { serve(); });
  }
  {
    // The model is set before create(), which may ask it for its report id. mutex_ is released
    // again before inputMutex_ is taken, since create() locks them in the other order.
    std::lock_guard lock(mutex_);
    model_ = std::move(model);
  }
  std::lock_guard inputLock(inputMutex_);
  return create(vendorId, productId);
}

std::uint16_t UhidEndpoint::vendorId() const {
  std::lock_guard lock(mutex_);
  return vendorId_;
}

std::uint16_t UhidEndpoint::productId() const {
  std::lock_guard lock(mutex_);
  return productId_;
}

std::string UhidEndpoint::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

std::vector<std::vector<std::uint8_t>> UhidEndpoint::outputReports() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

void UhidEndpoint::setError(std::string text) {
  std::lock_guard lock(mutex_);
  error_ = std::move(text);
}

// Repeats a write that a signal interrupted. Anything but a complete event counts as failure.
bool UhidEndpoint::writeEvent(const void* event, std::size_t size) {
  ssize_t written = 0;
  do {
    written = ::write(fd_, event, size);
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(size);
}

// Called with inputMutex_ held.
bool UhidEndpoint::create(std::uint16_t vendorId, std::uint16_t productId) {
  // A uhid descriptor carries one device at a time, so the old one has to go first.
  if (present_) {
    destroy();
  }
  uhid_event event{};
  event.type = UHID_CREATE2;
  uhid_create2_req& request = event.u.create2;
  std::snprintf(reinterpret_cast<char*>(request.name), sizeof request.name, "%s",
                options_.name.c_str());
  // Fixed for the life of the endpoint, so a device that returns under other ids keeps its
  // physical path.
  std::snprintf(reinterpret_cast<char*>(request.phys), sizeof request.phys, "%s", phys_.c_str());
  // Without a serial the ids stand in for it, so this field changes with the identity: ids 0x12
  // and 0x34 give 0012:0034.
  if (options_.serial.empty()) {
    std::snprintf(reinterpret_cast<char*>(request.uniq), sizeof request.uniq, "%04x:%04x", vendorId,
                  productId);
  } else {
    std::snprintf(reinterpret_cast<char*>(request.uniq), sizeof request.uniq, "%s",
                  options_.serial.c_str());
  }
  // A number set in the options wins over the model's. A descriptor given in the options without
  // numberedReports counts as unnumbered, and the model is not asked.
  std::optional<std::uint8_t> numbering;
  if (options_.numberedReports) {
    numbering = options_.reportId;
  } else if (options_.reportDescriptor.empty()) {
    std::lock_guard lock(mutex_);
    numbering = model_ ? model_->reportId() : std::nullopt;
  }
  const std::vector<std::uint8_t> descriptor =
      !options_.reportDescriptor.empty()
          ? options_.reportDescriptor
          : uhidReportDescriptor(numbering.has_value(), numbering.value_or(0));
  if (descriptor.size() > sizeof request.rd_data) {
    setError("the report descriptor is too long for uhid");
    return false;
  }
  std::copy(descriptor.begin(), descriptor.end(), request.rd_data);
  request.rd_size = static_cast<__u16>(descriptor.size());
  request.bus = BUS_USB;
  request.vendor = vendorId;
  request.product = productId;
  request.version = 0x0100;
  request.country = 0;
  if (!writeEvent(&event, sizeof event)) {
    setError(std::string("UHID_CREATE2 failed: ") + std::strerror(errno));
    return false;
  }
  {
    // Stored once the kernel has taken the device, so a failed creation leaves the previous ids in
    // place.
    std::lock_guard lock(mutex_);
    vendorId_ = vendorId;
    productId_ = productId;
  }
  numbering_ = numbering;
  present_ = true;
  // Called after the new ids are stored and mutex_ is released, so vendorId() and productId()
  // already give them.
  if (options_.identityChanged) {
    options_.identityChanged();
  }
  return true;
}

// Called with inputMutex_ held, or from the destructor once the thread has stopped.
void UhidEndpoint::destroy() {
  // Cleared even when no device is present: an input held back for the old device must not reach
  // the next one.
  pending_.clear();
  if (!present_ || fd_ < 0) {
    return;
  }
  uhid_event event{};
  event.type = UHID_DESTROY;
  writeEvent(&event, sizeof event);
  present_ = false;
  if (options_.identityChanged) {
    options_.identityChanged();
  }
}

void UhidEndpoint::sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId,
                             std::chrono::milliseconds delay) {
  PendingInput input;
  // The delay runs on Steady, not on clock_, and is counted from before the lock, so waiting for
  // the mutex does not lengthen it.
  input.readyAt = Steady::now() + delay;
  std::lock_guard lock(inputMutex_);
  if (!present_) {
    return;
  }
  // An id of 0 from the model means the device's default number. An unnumbered device gets no id
  // byte, whatever the model passes.
  if (numbering_) {
    input.bytes.push_back(reportId != 0 ? reportId : *numbering_);
  }
  const std::size_t count = std::min(payload.size(), kReportPayloadSize);
  input.bytes.insert(input.bytes.end(), payload.begin(), payload.begin() + count);
  // Pads the payload with zeros to full length. With an id byte and 10 payload bytes the size
  // grows from 11 to 1 + kReportPayloadSize.
  input.bytes.resize(input.bytes.size() + kReportPayloadSize - count, 0);
  // In order: nothing overtakes an input held back before it.
  if (!pending_.empty()) {
    // An input without delay sent after one held for 50 ms becomes due together with it.
    input.readyAt = std::max(input.readyAt, pending_.back().readyAt);
  }
  pending_.push_back(std::move(input));
  // An input that is due goes out on the caller's thread, without waiting for the serving thread.
  flushDueInputs();
  if (!pending_.empty()) {
    wake();  // the serving thread sends it when it is due
  }
}

// Called with inputMutex_ held.
int UhidEndpoint::flushDueInputs() {
  const Steady::time_point now = Steady::now();
  while (!pending_.empty() && pending_.front().readyAt <= now) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    const std::vector<std::uint8_t>& bytes = pending_.front().bytes;
    event.u.input2.size = static_cast<__u16>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), event.u.input2.data);
    writeEvent(&event, sizeof event);
    pending_.pop_front();
  }
  if (pending_.empty()) {
    return -1;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(pending_.front().readyAt - now).count();
  return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, INT_MAX));
}

void UhidEndpoint::leave() {
  std::lock_guard lock(inputMutex_);
  destroy();
}

void UhidEndpoint::reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                               std::shared_ptr<DeviceModel> next) {
  // Held across the whole exchange, so no input slips in between the two devices. The model is
  // replaced before create(), which may need the new one's report id.
  std::lock_guard lock(inputMutex_);
  destroy();
  {
    std::lock_guard stateLock(mutex_);
    model_ = std::move(next);
  }
  create(vendorId, productId);
}

// Makes poll return, so the thread computes its time-out anew or notices that it should stop.
void UhidEndpoint::wake() {
  if (wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
  }
}

void UhidEndpoint::serve() {
  while (!stopping_) {
    int timeout = -1;
    {
      // Released before poll, so inputs can be queued while the thread waits.
      std::lock_guard lock(inputMutex_);
      timeout = flushDueInputs();
    }
    pollfd watched[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(watched, 2, timeout);
    // A poll interrupted by a signal just goes round again; another failure ends the thread.
    if (ready < 0 && errno != EINTR) {
      setError(std::string("poll on /dev/uhid failed: ") + std::strerror(errno));
      return;
    }
    if ((watched[1].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      // Resets the counter to zero, so one read settles all wake-ups so far. Left unread, it would
      // make poll return at once each time.
      [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    }
    if ((watched[0].revents & POLLIN) != 0) {
      uhid_event event{};
      if (::read(fd_, &event, sizeof event) > 0) {
        handleEvent(event);
      }
    }
  }
}

void UhidEndpoint::handleEvent(const uhid_event& event) {
  switch (event.type) {
    case UHID_OUTPUT: {
      // Keeps the span within the event's buffer, whatever size the event states.
      const std::size_t length = std::min<std::size_t>(event.u.output.size, UHID_DATA_MAX);
      const std::span<const std::uint8_t> report(event.u.output.data, length);
      // Holds a reference of its own, because the model may replace itself through reenumerate()
      // while it handles this report. That call also takes mutex_, so mutex_ is released before
      // the model runs.
      std::shared_ptr<DeviceModel> model;
      {
        std::lock_guard lock(mutex_);
        // Kept as the host sent it, before the id is rewritten below.
        outputs_.emplace_back(report.begin(), report.end());
        model = model_;
      }
      // A model numbered by the options takes its reports at id 0, as the link writes them. A
      // host whose HID driver takes only the ids the descriptor declares (Windows) writes them
      // at that id: they reach the model as id 0 all the same. A model that numbers its own
      // reports gets them as they came.
      std::vector<std::uint8_t> taken(report.begin(), report.end());
      if (options_.numberedReports && !taken.empty() && taken[0] == options_.reportId) {
        taken[0] = 0;
      }
      if (model) {
        std::lock_guard modelLock(modelMutex_);
        model->onOutputReport(taken, *this);
      }
      break;
    }
    case UHID_GET_REPORT: {
      // No feature reports here: refuse at once rather than let the host's call time out.
      uhid_event reply{};
      reply.type = UHID_GET_REPORT_REPLY;
      reply.u.get_report_reply.id = event.u.get_report.id;
      reply.u.get_report_reply.err = EIO;
      writeEvent(&reply, sizeof reply);
      break;
    }
    case UHID_SET_REPORT: {
      uhid_event reply{};
      reply.type = UHID_SET_REPORT_REPLY;
      // The kernel matches a reply to its request by this id.
      reply.u.set_report_reply.id = event.u.set_report.id;
      reply.u.set_report_reply.err = EIO;
      writeEvent(&reply, sizeof reply);
      break;
    }
    default:  // UHID_START, UHID_STOP, UHID_OPEN, UHID_CLOSE: nothing to do
      break;
  }
}

}  // namespace vantix::sim

// SPDX-License-Identifier: MIT
#include "platform/portable/recording_hid_bus.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <utility>

#include "platform/portable/utf8_path.h"

namespace vantix {
namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

/// A handle that tells the bus what crosses it.
class RecordingHandle final : public HidHandle {
 public:
  RecordingHandle(RecordingHidBus& bus, std::unique_ptr<HidHandle> inner,
                  std::shared_ptr<RecordingHidBus::Connection> connection)
      : bus_(bus), inner_(std::move(inner)), connection_(std::move(connection)) {}

  bool write(std::span<const std::uint8_t> report) override {
    RecordingHidBus::PendingOut line(bus_, *connection_, report);
    const bool sent = inner_->write(report);
    line.done(sent);
    if (!sent && !inner_->connected()) {
      bus_.gone(*connection_);
    }
    return sent;
  }

  ReadResult read(InputReport& report, std::chrono::milliseconds timeout) override {
    const std::chrono::nanoseconds asked = bus_.now();
    const ReadResult result = inner_->read(report, timeout);
    if (result == ReadResult::Report) {
      bus_.reportIn(*connection_, report, asked);
    } else if (result == ReadResult::DeviceGone) {
      bus_.gone(*connection_);
    }
    return result;
  }

  bool connected() override {
    const bool still = inner_->connected();
    if (!still) {
      bus_.gone(*connection_);
    }
    return still;
  }

  bool getIndexedString(std::uint8_t index, std::size_t bufferLength) override {
    const bool answered = inner_->getIndexedString(index, bufferLength);
    bus_.stringRequest(*connection_, index, bufferLength, answered);
    return answered;
  }

 private:
  RecordingHidBus& bus_;
  std::unique_ptr<HidHandle> inner_;
  std::shared_ptr<RecordingHidBus::Connection> connection_;
};

nlohmann::ordered_json eventLine(std::chrono::nanoseconds since, const char* kind,
                                 const RecordingHidBus::Connection& connection) {
  return {{"t", std::chrono::duration_cast<std::chrono::milliseconds>(since).count()},
          {"event", kind},
          {"vendorId", connection.vendorId},
          {"productId", connection.productId},
          {"port", connection.port}};
}

std::string dumped(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

EnvironmentRecording recordingFromEnvironment(HidBus& inner, Clock& clock,
                                              std::string& unwritable) {
#ifdef _WIN32
  const wchar_t* name = ::_wgetenv(L"VANTIX_RECORD");
  if (name == nullptr || *name == L'\0') {
    return {};
  }
  const std::filesystem::path path(name);
#else
  const char* name = std::getenv("VANTIX_RECORD");
  if (name == nullptr || *name == '\0') {
    return {};
  }
  const std::filesystem::path path = pathFromUtf8(name);
#endif
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) {
    unwritable = utf8FromPath(path);
    return {};
  }
  EnvironmentRecording recording;
  recording.bus = std::make_unique<RecordingHidBus>(inner, clock, *file);
  recording.file = std::move(file);
  return recording;
}

RecordingHidBus::RecordingHidBus(HidBus& inner, Clock& clock, std::ostream& out)
    : inner_(inner), clock_(clock), out_(out), start_(clock.now()) {
  std::lock_guard lock(mutex_);
  writeLocked(dumped({{"recording", "vantix-update"}, {"version", VANTIX_VERSION}, {"format", 1}}));
}

RecordingHidBus::~RecordingHidBus() = default;

std::vector<HidInterfaceInfo> RecordingHidBus::enumerate() {
  std::vector<HidInterfaceInfo> interfaces = inner_.enumerate();
  std::lock_guard lock(mutex_);
  for (const HidInterfaceInfo& info : interfaces) {
    known_[info.path] = info;
  }
  return interfaces;
}

std::unique_ptr<HidHandle> RecordingHidBus::open(const std::string& path, HidAccess access) {
  std::unique_ptr<HidHandle> handle = inner_.open(path, access);
  if (!handle) {
    return nullptr;
  }
  return std::make_unique<RecordingHandle>(*this, std::move(handle), connectionFor(path));
}

std::shared_ptr<RecordingHidBus::Connection> RecordingHidBus::connectionFor(
    const std::string& path) {
  std::unique_lock lock(mutex_);
  if (known_.find(path) == known_.end()) {
    // Opened without a listing first: list the interfaces once to learn its ids.
    lock.unlock();
    enumerate();
    lock.lock();
  }
  std::shared_ptr<Connection>& connection = connections_[path];
  if (!connection || connection->gone) {
    connection = std::make_shared<Connection>();
    if (const auto known = known_.find(path); known != known_.end()) {
      connection->vendorId = known->second.vendorId;
      connection->productId = known->second.productId;
      connection->port = known->second.portPath;
    }
  }
  return connection;
}

RecordingHidBus::PendingOut::PendingOut(RecordingHidBus& bus, const Connection& connection,
                                        std::span<const std::uint8_t> report)
    : bus_(bus) {
  std::lock_guard lock(bus_.mutex_);
  slot_ = bus_.reserveLocked();
  nlohmann::ordered_json line = eventLine(bus_.clock_.now() - bus_.start_, "out", connection);
  line["report"] = hexOf(report);
  line_ = dumped(line);
}

void RecordingHidBus::PendingOut::done(bool sent) {
  std::lock_guard lock(bus_.mutex_);
  if (!sent) {
    line_.insert(line_.size() - 1, ",\"sent\":false");
  }
  bus_.fillLocked(slot_, std::move(line_));
}

void RecordingHidBus::reportIn(const Connection& connection, std::span<const std::uint8_t> report,
                               std::chrono::nanoseconds asked) {
  std::lock_guard lock(mutex_);
  const std::chrono::nanoseconds now = clock_.now();
  nlohmann::ordered_json line = eventLine(now - start_, "in", connection);
  line["report"] = hexOf(report);
  // How long the read waited for the report: 0 when it was there as the host asked, so that a
  // replay can tell the device's delay from the host's own.
  line["waited"] = std::chrono::duration_cast<std::chrono::milliseconds>(now - asked).count();
  writeLocked(dumped(line));
}

void RecordingHidBus::stringRequest(const Connection& connection, std::uint8_t index,
                                    std::size_t length, bool answered) {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json line = eventLine(clock_.now() - start_, "string", connection);
  line["index"] = index;
  line["length"] = length;
  line["answered"] = answered;
  writeLocked(dumped(line));
}

void RecordingHidBus::gone(Connection& connection) {
  std::lock_guard lock(mutex_);
  if (connection.gone) {
    return;
  }
  connection.gone = true;
  writeLocked(dumped(eventLine(clock_.now() - start_, "gone", connection)));
}

std::size_t RecordingHidBus::reserveLocked() {
  waiting_.emplace_back();
  return written_ + waiting_.size() - 1;
}

void RecordingHidBus::fillLocked(std::size_t slot, std::string line) {
  waiting_[slot - written_] = std::move(line);
  if (!waiting_.front()) {
    return;
  }
  for (; !waiting_.empty() && waiting_.front(); waiting_.pop_front(), ++written_) {
    out_ << *waiting_.front() << '\n';
  }
  out_.flush();
}

void RecordingHidBus::writeLocked(std::string line) {
  fillLocked(reserveLocked(), std::move(line));
}

}  // namespace vantix

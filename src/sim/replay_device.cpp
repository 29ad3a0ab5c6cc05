// SPDX-License-Identifier: MIT
#include "sim/replay_device.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <iterator>
#include <utility>

#include "session/framing.h"

namespace vantix::sim {
namespace {

std::string hexOf(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::vector<std::uint8_t>> bytesOf(const std::string& hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hexDigit(hex[i]);
    const int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::optional<RecordedEvent::Kind> kindOf(const std::string& word) {
  using Kind = RecordedEvent::Kind;
  if (word == "out") {
    return Kind::Out;
  }
  if (word == "in") {
    return Kind::In;
  }
  if (word == "string") {
    return Kind::String;
  }
  if (word == "gone") {
    return Kind::Gone;
  }
  return std::nullopt;
}

/// One event line; nothing when it is not one.
std::optional<RecordedEvent> eventOf(const nlohmann::json& json) {
  if (!json.is_object() || !json.contains("event") || !json["event"].is_string()) {
    return std::nullopt;
  }
  const auto kind = kindOf(json["event"].get<std::string>());
  if (!kind || !json.value("t", nlohmann::json()).is_number_integer() ||
      !json.value("vendorId", nlohmann::json()).is_number_unsigned() ||
      !json.value("productId", nlohmann::json()).is_number_unsigned()) {
    return std::nullopt;
  }
  RecordedEvent event;
  event.kind = *kind;
  event.time = std::chrono::milliseconds(json["t"].get<std::int64_t>());
  event.vendorId = json["vendorId"].get<std::uint16_t>();
  event.productId = json["productId"].get<std::uint16_t>();
  event.port = json.value("port", std::string());
  if (event.kind == RecordedEvent::Kind::Out || event.kind == RecordedEvent::Kind::In) {
    const auto report = bytesOf(json.value("report", std::string()));
    if (!report || report->empty()) {
      return std::nullopt;
    }
    event.report = *report;
  }
  if (event.kind == RecordedEvent::Kind::In && json.contains("waited") &&
      json["waited"].is_number_unsigned()) {
    event.waited = std::chrono::milliseconds(json["waited"].get<std::int64_t>());
  }
  if (event.kind == RecordedEvent::Kind::String) {
    event.index = json.value("index", std::uint8_t{0});
    event.answered = json.value("answered", false);
  }
  return event;
}

/// Whether `report` (byte 0 the report id) is the host's poll: the frame it sends after a read
/// that brought nothing, which asks the device for nothing. The bytes behind the frame are
/// whatever the host's report buffer held before.
bool isHostPoll(std::span<const std::uint8_t> report) {
  static constexpr std::uint8_t kPoll[] = {0x00, 0x05, 0x00, kFramePoll, 0x01, 0x00, 0x00};
  return report.size() >= std::size(kPoll) &&
         std::equal(std::begin(kPoll), std::end(kPoll), report.begin());
}

}  // namespace

std::optional<Recording> readRecording(std::istream& in, std::string& error) {
  Recording recording;
  std::string text;
  std::size_t line = 0;
  bool header = false;
  while (std::getline(in, text)) {
    ++line;
    if (!text.empty() && text.back() == '\r') {
      text.pop_back();
    }
    if (text.empty()) {
      continue;
    }
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!header) {
      if (!json.is_object() || json.value("recording", std::string()) != "vantix-update") {
        error = "line " + std::to_string(line) + ": not the start of a recording";
        return std::nullopt;
      }
      recording.version = json.value("version", std::string());
      header = true;
      continue;
    }
    std::optional<RecordedEvent> event = eventOf(json);
    if (!event) {
      error = "line " + std::to_string(line) + ": not an event of a recording";
      return std::nullopt;
    }
    event->line = line;
    recording.events.push_back(std::move(*event));
  }
  if (recording.events.empty()) {
    error = header ? "the recording holds no event" : "the file is empty";
    return std::nullopt;
  }
  return recording;
}

ReplayDevice::ReplayDevice(Recording recording, bool keepDelays,
                           std::function<void(const ReplayDivergence&)> onDivergence)
    : recording_([&recording] {
        // One device is played: the one at the first event's port.
        const std::string port = recording.events.front().port;
        std::erase_if(recording.events,
                      [&port](const RecordedEvent& event) { return event.port != port; });
        return std::move(recording);
      }()),
      keepDelays_(keepDelays),
      onDivergence_(std::move(onDivergence)),
      vendorId_(recording_.events.front().vendorId),
      productId_(recording_.events.front().productId) {}

std::string ReplayDevice::plugInto(SimBus& bus, std::shared_ptr<ReplayDevice> device) {
  const RecordedEvent& first = device->recording_.events.front();
  return bus.plugAt(first.port, first.vendorId, first.productId, std::move(device));
}

void ReplayDevice::onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  std::unique_lock lock(mutex_);
  if (divergence_) {
    return;
  }
  const auto& events = recording_.events;
  if (!started_) {
    started_ = true;
    replyLocked(std::chrono::milliseconds(0), endpoint);
  }
  if (leavesNextLocked()) {
    // The recorded device left before this report (its replies unread): it goes now, and the
    // report is the one written as it went.
    departLocked(lock, endpoint);
    return;
  }
  const std::vector<std::uint8_t> sent(report.begin(), report.end());
  // A poll is the same poll whatever its report buffer held behind the frame.
  const bool matches =
      next_ < events.size() && events[next_].kind == RecordedEvent::Kind::Out &&
      (events[next_].report == sent || (isHostPoll(events[next_].report) && isHostPoll(sent)));
  // A poll asks for nothing. One the recorded host did not send here, while a reply is still
  // on its way (it comes as late as recorded, and the host's read timed out before it: the
  // timing of a loaded machine), is passed over. A poll after the host has read every reply
  // waits for one the recording does not have before its next report, or after its end: that
  // is told.
  if (!matches && replyOnItsWay_ && isHostPoll(report)) {
    return;
  }
  if (!matches) {
    using Kind = ReplayDivergence::Kind;
    ReplayDivergence divergence;
    divergence.kind = next_ >= events.size()                           ? Kind::PastEnd
                      : events[next_].kind != RecordedEvent::Kind::Out ? Kind::NoReportThere
                                                                       : Kind::OtherReport;
    divergence.report = hostReports_ + 1;
    divergence.line = next_ < events.size() ? events[next_].line : 0;
    if (divergence.kind == Kind::OtherReport) {
      divergence.recorded = hexOf(events[next_].report);
    }
    divergence.sent = hexOf(report);
    divergeLocked(lock, std::move(divergence), endpoint);
    return;
  }
  ++hostReports_;
  const RecordedEvent& matched = events[next_++];
  afterHostEventLocked(lock, matched, endpoint);
}

bool ReplayDevice::onStringRequest(std::uint8_t index, std::size_t /*length*/,
                                   DeviceEndpoint& endpoint) {
  std::unique_lock lock(mutex_);
  if (divergence_) {
    return false;
  }
  const auto& events = recording_.events;
  if (next_ >= events.size() || events[next_].kind != RecordedEvent::Kind::String ||
      events[next_].index != index) {
    ReplayDivergence divergence;
    divergence.kind = ReplayDivergence::Kind::StringRequest;
    divergence.report = hostReports_ + 1;
    divergence.line = next_ < events.size() ? events[next_].line : 0;
    divergence.stringIndex = index;
    divergeLocked(lock, std::move(divergence), endpoint);
    return false;
  }
  const RecordedEvent& request = events[next_++];
  const bool answered = request.answered;
  afterHostEventLocked(lock, request, endpoint);
  return answered;
}

void ReplayDevice::onIdleRead(DeviceEndpoint& endpoint) {
  std::unique_lock lock(mutex_);
  // The host's read found every reply read.
  replyOnItsWay_ = false;
  if (divergence_ || next_ >= recording_.events.size()) {
    return;
  }
  const RecordedEvent& event = recording_.events[next_];
  if (leavesNextLocked()) {
    // The host has read every reply the device gave before it left.
    departLocked(lock, endpoint);
  } else if (event.kind == RecordedEvent::Kind::In) {
    // Replies the device gave on its own, at the start or after it came back.
    started_ = true;
    replyLocked(next_ > 0 ? recording_.events[next_ - 1].time : std::chrono::milliseconds(0),
                endpoint);
  }
}

std::optional<ReplayDivergence> ReplayDevice::divergence() const {
  std::lock_guard lock(mutex_);
  return divergence_;
}

bool ReplayDevice::finished() const {
  std::lock_guard lock(mutex_);
  return next_ >= recording_.events.size();
}

void ReplayDevice::afterHostEventLocked(std::unique_lock<std::mutex>& lock,
                                        const RecordedEvent& hostEvent, DeviceEndpoint& endpoint) {
  const std::size_t before = next_;
  replyLocked(hostEvent.time, endpoint);
  // A device that leaves without a word of reply leaves at once (a restart on a request);
  // one that replied first leaves once the host has read its replies (onIdleRead).
  if (next_ == before && leavesNextLocked()) {
    departLocked(lock, endpoint);
  }
}

bool ReplayDevice::leavesNextLocked() const {
  const auto& events = recording_.events;
  if (next_ >= events.size()) {
    return false;
  }
  const RecordedEvent& next = events[next_];
  return next.kind == RecordedEvent::Kind::Gone || next.vendorId != vendorId_ ||
         next.productId != productId_;
}

void ReplayDevice::replyLocked(std::chrono::milliseconds since, DeviceEndpoint& endpoint) {
  const auto& events = recording_.events;
  // When the device gave each reply, as far as the recording tells: a reply the host found
  // there as it asked came no later than the one before it (the time between is the host's
  // own: a pause, a loaded machine); one its read waited for, when the read got it.
  std::chrono::milliseconds given = since;
  for (; next_ < events.size() && events[next_].kind == RecordedEvent::Kind::In; ++next_) {
    const RecordedEvent& reply = events[next_];
    const std::span<const std::uint8_t> payload(reply.report.data() + 1, reply.report.size() - 1);
    if (!reply.waited || reply.waited->count() > 0) {
      given = std::max(given, reply.time);
    }
    const auto delay = keepDelays_ ? std::max(given - since, std::chrono::milliseconds(0))
                                   : std::chrono::milliseconds(0);
    endpoint.sendInput(payload, reply.report[0], delay);
    replyOnItsWay_ = true;
  }
}

void ReplayDevice::departLocked(std::unique_lock<std::mutex>& lock, DeviceEndpoint& endpoint) {
  const auto& events = recording_.events;
  // Several "gone" lines of one departure (from several handles) are one event.
  while (next_ < events.size() && events[next_].kind == RecordedEvent::Kind::Gone) {
    ++next_;
  }
  if (next_ >= events.size()) {
    lock.unlock();
    endpoint.leave();
    return;
  }
  vendorId_ = events[next_].vendorId;
  productId_ = events[next_].productId;
  lock.unlock();
  endpoint.reenumerate(vendorId_, productId_, shared_from_this());
}

void ReplayDevice::divergeLocked(std::unique_lock<std::mutex>& lock, ReplayDivergence divergence,
                                 DeviceEndpoint& endpoint) {
  divergence_ = divergence;
  lock.unlock();
  if (onDivergence_) {
    onDivergence_(divergence);
  }
  // Nothing more is played: the device leaves, so the host's run ends rather than waits.
  endpoint.leave();
}

}  // namespace vantix::sim

// SPDX-License-Identifier: MIT
// The device side of a recording (platform/portable/recording_hid_bus.h describes the file):
// `--emulate replay:FILE` plugs in a device with the recorded ids at the recorded port that
// answers each report the host sends with what the recording has after it, leaves and comes
// back where the recorded device did, and stops at the first report that differs from the
// recording. The host's polls (the frame it sends after a read that brought nothing, which asks
// for nothing) come where its reads time out, which the timing of a loaded machine decides: a
// poll the recording does not have there is passed over while a reply is on its way to the
// host, and a recorded poll matches any poll.
//
// Only one device is played: the one at the port of the recording's first event (events of
// other ports are left out). Its replies come as long after the host's report as the device
// gave them in the recording, on the bus's clock, unless the replay is told to keep no delays: a
// reply the host's read waited for comes when the read got it, one that was there as the host
// asked (its read returned at once, after a pause of the host's own) no later than the one
// before it. A device that
// came back under another identity comes back under it here at the same port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/sim_bus.h"

namespace vantix::sim {

/// One event of a recording.
struct RecordedEvent {
  enum class Kind { Out, In, String, Gone };
  Kind kind = Kind::Out;
  std::chrono::milliseconds time{};
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::string port;
  std::vector<std::uint8_t> report;  ///< Out and In: byte 0 the report id
  bool answered = false;             ///< String
  std::uint8_t index = 0;            ///< String
  std::size_t line = 0;              ///< where it stands in the file, from 1
  /// In: how long the host's read waited for it (0: it was there as the host asked); nothing
  /// in a recording that does not tell.
  std::optional<std::chrono::milliseconds> waited;
};

struct Recording {
  std::string version;  ///< of the program that made it
  std::vector<RecordedEvent> events;
};

/// Reads a recording; nothing, with `error` saying why (and on which line), when it is none or
/// holds no event.
std::optional<Recording> readRecording(std::istream& in, std::string& error);

/// Where a replay first met a host that did something else than the recorded one.
struct ReplayDivergence {
  enum class Kind {
    OtherReport,    ///< the host sent another report than the recorded one
    NoReportThere,  ///< the host sent a report where the recording has something else
    PastEnd,        ///< the host sent a report after the recording's end
    StringRequest,  ///< the host asked for a string the recording does not have there
  };
  Kind kind = Kind::OtherReport;
  std::size_t report = 0;        ///< the host's report, counted from 1 in the recording's order
  std::size_t line = 0;          ///< the recording's line the host should have matched (0: none)
  std::string recorded;          ///< OtherReport: the recorded report, in hex
  std::string sent;              ///< the report the host sent, in hex
  std::uint8_t stringIndex = 0;  ///< StringRequest: the index the host asked for
};

class ReplayDevice final : public DeviceModel, public std::enable_shared_from_this<ReplayDevice> {
 public:
  /// `keepDelays`: replies come as late as in the recording. `onDivergence` is told the first
  /// divergence, once, on the host's thread.
  ReplayDevice(Recording recording, bool keepDelays,
               std::function<void(const ReplayDivergence&)> onDivergence = {});

  /// Plugs the device in on `bus` with the recorded ids at the recorded port; its path.
  static std::string plugInto(SimBus& bus, std::shared_ptr<ReplayDevice> device);

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override;
  bool onStringRequest(std::uint8_t index, std::size_t length, DeviceEndpoint& endpoint) override;
  void onIdleRead(DeviceEndpoint& endpoint) override;

  std::optional<ReplayDivergence> divergence() const;
  /// Whether every recorded event has been played.
  bool finished() const;

 private:
  /// Sends the recorded replies from the cursor on, `since` the host event they follow.
  void replyLocked(std::chrono::milliseconds since, DeviceEndpoint& endpoint);
  /// Sends the replies to `hostEvent`, just played, and lets the device leave at once when the
  /// recording has it leave without a reply.
  void afterHostEventLocked(std::unique_lock<std::mutex>& lock, const RecordedEvent& hostEvent,
                            DeviceEndpoint& endpoint);
  /// Whether the next event is the device leaving, or one of the device under another identity.
  bool leavesNextLocked() const;
  /// The device leaves as recorded; it comes back as the next recorded event's device.
  void departLocked(std::unique_lock<std::mutex>& lock, DeviceEndpoint& endpoint);
  void divergeLocked(std::unique_lock<std::mutex>& lock, ReplayDivergence divergence,
                     DeviceEndpoint& endpoint);

  const Recording recording_;
  const bool keepDelays_;
  const std::function<void(const ReplayDivergence&)> onDivergence_;
  mutable std::mutex mutex_;
  std::size_t next_ = 0;         ///< the next event to play
  std::size_t hostReports_ = 0;  ///< the recorded host reports played
  bool started_ = false;         ///< the replies recorded before any host event were sent
  /// A reply was sent that the host has not been seen to read: no read has found the device's
  /// replies all read since.
  bool replyOnItsWay_ = false;
  std::optional<ReplayDivergence> divergence_;
  std::uint16_t vendorId_;  ///< the identity the device has now
  std::uint16_t productId_;
};

}  // namespace vantix::sim

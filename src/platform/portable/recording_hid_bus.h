// SPDX-License-Identifier: MIT
// A HID bus that records every report crossing another bus, so a person with a real device can
// show how it behaves: `vantix-update-cli --record FILE` and the windows' VANTIX_RECORD=FILE.
// `--emulate replay:FILE` (sim/replay_device.h) plays the device side of such a file back.
//
// The file is JSON Lines. The first line names the program and its version:
//   {"recording":"vantix-update","version":"1.4.0","format":1}
// then one line for each thing that happened between the host and a device, in order:
//   {"t":12,"event":"out","vendorId":4660,"productId":12808,"port":"1-2","report":"00a5..."}
// `t` is the time in milliseconds since the recording began; `vendorId`, `productId` and
// `port` (where the device is plugged in, as HidInterfaceInfo::portPath) name the device.
// The events:
//   "out"     a report the host wrote (`report`: hex, byte 0 the report id; `sent`: false
//             when the write failed)
//   "in"      a report the host read (`report` as above; `waited`: the milliseconds its read
//             waited for it, 0 when it was there as the host asked)
//   "string"  a string-descriptor request (`index`, `length`, `answered`)
//   "gone"    the host saw the device leave (once for each time it was connected)
//
// What a recording holds of the person who made it: the devices' vendor and product ids, their
// USB ports, the reports (which carry the firmware the host sends and what the device answers)
// and the program's version. Nothing else: no device paths (on some platforms they hold the
// device's instance name), no image file names or folders, no user or host names, no clock
// time of day. Keep it so: a recording is meant to be attached to a public issue.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "ports/clock.h"
#include "ports/hid.h"

namespace vantix {

/// The windows' recording: a bus over `inner` that records to the file VANTIX_RECORD names
/// (UTF-8 inside, the wide name at the Windows edge), and the file it writes to; nothing when
/// the variable is unset or empty, or the file cannot be written (then `unwritable` holds its
/// name).
struct EnvironmentRecording {
  std::unique_ptr<std::ostream> file;
  std::unique_ptr<HidBus> bus;
};
EnvironmentRecording recordingFromEnvironment(HidBus& inner, Clock& clock, std::string& unwritable);

class RecordingHidBus final : public HidBus {
 public:
  /// Records what crosses `inner` to `out`, each line flushed as it is written (a run that
  /// ends badly still leaves what came before). The time starts now on `clock`.
  RecordingHidBus(HidBus& inner, Clock& clock, std::ostream& out);
  ~RecordingHidBus() override;

  std::vector<HidInterfaceInfo> enumerate() override;
  std::unique_ptr<HidHandle> open(const std::string& path, HidAccess access) override;

  /// One time the device at a path was connected, shared by the handles opened on it then.
  struct Connection {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string port;
    bool gone = false;  // guarded by the bus's mutex
  };

  // What the handles tell; each writes one line.
  /// The line of a report the host writes now: it is written where this call stands among the
  /// lines (a device that leaves as it takes the report is seen leaving after it), with its
  /// end, once the write is done.
  class PendingOut {
   public:
    PendingOut(RecordingHidBus& bus, const Connection& connection,
               std::span<const std::uint8_t> report);
    void done(bool sent);

   private:
    RecordingHidBus& bus_;
    std::size_t slot_;
    std::string line_;  ///< the line without its end
  };
  /// A report the host read, with the time on the clock when it asked for it.
  void reportIn(const Connection& connection, std::span<const std::uint8_t> report,
                std::chrono::nanoseconds asked);
  /// The clock's time now.
  std::chrono::nanoseconds now() const { return clock_.now(); }
  void stringRequest(const Connection& connection, std::uint8_t index, std::size_t length,
                     bool answered);
  /// The "gone" line, once for each connection.
  void gone(Connection& connection);

 private:
  std::shared_ptr<Connection> connectionFor(const std::string& path);
  /// Takes the next place among the lines; the mutex held.
  std::size_t reserveLocked();
  /// Fills the place `slot` with `line` (one JSON object, without its end of line) and writes
  /// every line whose place before it is filled, flushed; the mutex held.
  void fillLocked(std::size_t slot, std::string line);
  /// Writes `line` after every line whose place is taken; the mutex held.
  void writeLocked(std::string line);

  HidBus& inner_;
  Clock& clock_;
  std::ostream& out_;
  const std::chrono::nanoseconds start_;
  std::mutex mutex_;
  std::map<std::string, HidInterfaceInfo> known_;                   ///< by path, as last listed
  std::map<std::string, std::shared_ptr<Connection>> connections_;  ///< by path
  std::deque<std::optional<std::string>> waiting_;  ///< the lines from place `written_` on
  std::size_t written_ = 0;
};

}  // namespace vantix

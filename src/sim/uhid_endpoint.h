// SPDX-License-Identifier: MIT
// A device model on the real kernel HID stack: the model's device is created through
// /dev/uhid, so it appears as a hidraw node with its vendor and product like a plugged-in
// device, and the host talks to it through hidraw exactly as to a real one. Needs root and the
// uhid module (the hidvm VM has both).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/clock.h"
#include "sim/device_model.h"

struct uhid_event;

namespace vantix::sim {

struct UhidDeviceOptions {
  /// Whether the report descriptor numbers its reports whatever the model says (a numbered
  /// variant of a model that declares no id). Then the input and the output report carry
  /// `reportId`, and hidraw hands out input reports with the id as byte 0. Otherwise the
  /// model's own `reportId()` numbers them, if it gives one.
  bool numberedReports = false;
  std::uint8_t reportId = 1;
  std::string name = "Vantix emulated device";
  /// The device's serial number (the kernel's `uniq`); empty: "vvvv:pppp" of its ids.
  std::string serial;
  /// The report descriptor to create the device with; empty: `uhidReportDescriptor` of the
  /// two fields above (the emulated devices' own).
  std::vector<std::uint8_t> reportDescriptor;
  /// Called each time the device has been created or destroyed (a re-enumeration calls it
  /// twice), once `present()` and the ids tell the new state: on the thread that made the
  /// change, often the serving thread in the middle of a report, so it must only take note
  /// (and not call back into the endpoint). The kernel's own device events are no substitute:
  /// the kernel may announce the new node before the endpoint has taken its new ids.
  std::function<void()> identityChanged;
};

/// The report descriptor of an emulated device: vendor page 0xFF00, one 64-byte input and one
/// 64-byte output report, with a Report ID item when `numberedReports`.
std::vector<std::uint8_t> uhidReportDescriptor(bool numberedReports, std::uint8_t reportId);

/// Serves one device model through /dev/uhid on a thread of its own.
///
/// - The device is created with `options.reportDescriptor`, or else the emulated devices' own
///   descriptor, numbered as the options or the model serving it say; a re-enumeration takes
///   the next model's numbering.
/// - Every output report the host writes (UHID_OUTPUT) goes to the model as the host wrote it,
///   byte 0 the report id, except that the id the options number a device with reaches the
///   model as 0 (the id the link writes; the model knows nothing of that id).
///   Feature-report requests are refused at once.
/// - `sendInput` gives the host an input report (UHID_INPUT2): the payload zero-filled to 64
///   bytes, behind the report id on a numbered device (an id of 0 there becomes the
///   descriptor's). Input with a delay is held back on the serving thread; inputs reach the
///   host in the order they were sent.
/// - `leave` destroys the device; `reenumerate` destroys it and creates it anew under the new
///   ids, served by the next model. Input still held back is dropped with the device.
/// - The bus is USB, but no USB device stands behind a uhid device: string-descriptor
///   requests from the host fail, as they do for a Bluetooth device.
/// - `clock()` is the clock models take their own pauses on; it must run in real time.
class UhidEndpoint final : public DeviceEndpoint {
 public:
  explicit UhidEndpoint(Clock& clock, UhidDeviceOptions options = {});
  ~UhidEndpoint() override;
  UhidEndpoint(const UhidEndpoint&) = delete;
  UhidEndpoint& operator=(const UhidEndpoint&) = delete;

  /// Opens /dev/uhid (the first time), creates the device and serves it with `model`. False,
  /// with the reason in `error()`, when that is not possible here.
  bool plug(std::uint16_t vendorId, std::uint16_t productId, std::shared_ptr<DeviceModel> model);
  /// Whether the device exists now (plugged, and not left since).
  bool present() const { return present_; }
  std::uint16_t vendorId() const;
  std::uint16_t productId() const;
  std::string error() const;
  /// The physical path the device is created with, different for every endpoint of every
  /// process ("vantix-sim/uhid/PID/N"): it tells this device's hidraw node from another
  /// device's of the same ids (the node's parent HID device has it as HID_PHYS).
  const std::string& phys() const { return phys_; }

  /// Every output report the device received, as the host wrote it, in order.
  std::vector<std::vector<std::uint8_t>> outputReports() const;

  // DeviceEndpoint
  void sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId = 0,
                 std::chrono::milliseconds delay = std::chrono::milliseconds{0}) override;
  void leave() override;
  void reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                   std::shared_ptr<DeviceModel> next) override;
  Clock& clock() override { return clock_; }

 private:
  using Steady = std::chrono::steady_clock;
  struct PendingInput {
    Steady::time_point readyAt;
    std::vector<std::uint8_t> bytes;  // as UHID_INPUT2 carries them
  };

  bool create(std::uint16_t vendorId, std::uint16_t productId);
  void destroy();
  bool writeEvent(const void* event, std::size_t size);
  void serve();
  void handleEvent(const uhid_event& event);
  /// Sends the held-back inputs that are due; the time until the next one, or -1.
  int flushDueInputs();
  void wake();
  void setError(std::string text);

  Clock& clock_;
  const UhidDeviceOptions options_;
  const std::string phys_;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> present_{false};
  /// The id the present device's descriptor numbers its reports with; guarded by inputMutex_.
  std::optional<std::uint8_t> numbering_;

  mutable std::mutex mutex_;  // guards the ids, the model pointer, the error and the log
  std::uint16_t vendorId_ = 0;
  std::uint16_t productId_ = 0;
  std::shared_ptr<DeviceModel> model_;
  std::string error_;
  std::vector<std::vector<std::uint8_t>> outputs_;

  std::recursive_mutex modelMutex_;  // one report at a time into the model
  std::mutex inputMutex_;            // guards pending_ and the order of input writes
  std::deque<PendingInput> pending_;
};

}  // namespace vantix::sim

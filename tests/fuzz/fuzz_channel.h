// SPDX-License-Identifier: MIT
// The wire between the host and an emulated device, run by the fuzz input. The device model
// sees every report the host writes, exactly as written; what it answers reaches the host as
// the input says. A byte of the input decides each answer:
//
//   00-7F pass          90-9F delay it          B0-BF pass it, then an earlier answer again
//   80-8F drop it       A0-AF send it twice     C0-DF change one of its bytes
//                                               E0-FF a report of input bytes before it
//
// and after each report the host writes, one more byte: E0-EF an earlier answer again,
// F0-FF a report of input bytes; anything else nothing. Past the end of the input everything
// passes, so every run ends as the device leads it. A target may also let the device fall
// silent for good after a number of reports (it neither acts on nor answers any later one).
//
// Dropping and delaying answers, and falling silent, are what a real wire and a real device
// can do; the channel is then "honest", and a success must mean the device holds the image.
// Doubled and repeated answers, changed bytes and made-up reports are a device that says what
// it did not mean (the protocols carry no sequence numbers that would tell a repeated request
// from a new one): the channel counts as "forged", and only the checks that hold whatever the
// device says apply.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "sim/device_model.h"

namespace vantix::fuzz {

class FuzzChannel final : public sim::DeviceModel {
 public:
  /// What every channel of one run shares (a device that re-enumerates gets a new channel).
  struct Wire {
    Wire(Reader& script_, std::size_t maxHostWrites_, std::function<void()> onLimit_)
        : script(script_), maxHostWrites(maxHostWrites_), onLimit(std::move(onLimit_)) {}
    Reader& script;
    /// After this many host reports the device hears nothing more (it counts as silenced), and
    /// `onLimit` runs once: the bound of a run whose device falls silent for good.
    std::size_t maxHostWrites;
    std::function<void()> onLimit;
    /// The device falls silent after this many host reports.
    std::size_t silentAfter = static_cast<std::size_t>(-1);
    std::size_t hostWrites = 0;
    bool forged = false;
    /// The device has fallen silent: it missed a report the host wrote.
    bool silenced = false;
    std::vector<std::vector<std::uint8_t>> answers;  ///< every answer passed, for repeats
  };

  FuzzChannel(std::shared_ptr<sim::DeviceModel> device, std::shared_ptr<Wire> wire)
      : device_(std::move(device)), wire_(std::move(wire)) {}

  void onOutputReport(std::span<const std::uint8_t> report,
                      sim::DeviceEndpoint& endpoint) override {
    if (++wire_->hostWrites > wire_->maxHostWrites) {
      // Past the bound the device has fallen silent as much as after `silentAfter`: a command
      // that has no answer (a finish) may be the report it missed.
      wire_->silenced = true;
      if (wire_->hostWrites == wire_->maxHostWrites + 1 && wire_->onLimit) {
        wire_->onLimit();
      }
      return;
    }
    if (wire_->hostWrites > wire_->silentAfter) {
      wire_->silenced = true;
      return;
    }
    Tap tap(*this, endpoint);
    device_->onOutputReport(report, tap);
    const std::uint8_t op = wire_->script.byte();
    if (op >= 0xF0) {
      inject(endpoint);
    } else if (op >= 0xE0) {
      repeat(endpoint);
    }
  }

  bool onStringRequest(std::uint8_t index, std::size_t length,
                       sim::DeviceEndpoint& endpoint) override {
    Tap tap(*this, endpoint);
    return device_->onStringRequest(index, length, tap);
  }

 private:
  /// The endpoint the device answers through while it handles one report.
  class Tap final : public sim::DeviceEndpoint {
   public:
    Tap(FuzzChannel& channel, sim::DeviceEndpoint& endpoint)
        : channel_(channel), endpoint_(endpoint) {}
    void sendInput(std::span<const std::uint8_t> payload, std::uint8_t reportId,
                   std::chrono::milliseconds delay) override {
      channel_.answer(payload, reportId, delay, endpoint_);
    }
    void leave() override { endpoint_.leave(); }
    void reenumerate(std::uint16_t vendorId, std::uint16_t productId,
                     std::shared_ptr<sim::DeviceModel> next) override {
      endpoint_.reenumerate(vendorId, productId,
                            std::make_shared<FuzzChannel>(std::move(next), channel_.wire_));
    }
    Clock& clock() override { return endpoint_.clock(); }

   private:
    FuzzChannel& channel_;
    sim::DeviceEndpoint& endpoint_;
  };

  void answer(std::span<const std::uint8_t> payload, std::uint8_t reportId,
              std::chrono::milliseconds delay, sim::DeviceEndpoint& endpoint) {
    Reader& script = wire_->script;
    const std::uint8_t op = script.byte();
    std::vector<std::uint8_t> bytes(payload.begin(), payload.end());
    if (op < 0x80) {
      pass(bytes, reportId, delay, endpoint);
    } else if (op < 0x90) {
      // dropped
    } else if (op < 0xA0) {
      pass(bytes, reportId, delay + std::chrono::milliseconds(25 * ((op & 0x0F) + 1)), endpoint);
    } else if (op < 0xB0) {
      pass(bytes, reportId, delay, endpoint);
      endpoint.sendInput(bytes, reportId, delay);
      wire_->forged = true;
    } else if (op < 0xC0) {
      pass(bytes, reportId, delay, endpoint);
      repeat(endpoint);
    } else if (op < 0xE0) {
      if (!bytes.empty()) {
        const std::size_t at = script.byte() % bytes.size();
        bytes[at] ^= static_cast<std::uint8_t>(script.byte() | 1);
        wire_->forged = true;
      }
      pass(bytes, reportId, delay, endpoint);
    } else {
      inject(endpoint);
      pass(bytes, reportId, delay, endpoint);
    }
  }

  void pass(const std::vector<std::uint8_t>& bytes, std::uint8_t reportId,
            std::chrono::milliseconds delay, sim::DeviceEndpoint& endpoint) {
    constexpr std::size_t kRemembered = 64;
    if (wire_->answers.size() < kRemembered) {
      wire_->answers.push_back(bytes);
    }
    endpoint.sendInput(bytes, reportId, delay);
  }

  /// An answer the device gave earlier in the run, sent again.
  void repeat(sim::DeviceEndpoint& endpoint) {
    const std::uint8_t pick = wire_->script.byte();
    if (!wire_->answers.empty()) {
      endpoint.sendInput(wire_->answers[pick % wire_->answers.size()]);
      wire_->forged = true;
    }
  }

  /// A report made of the input's next bytes.
  void inject(sim::DeviceEndpoint& endpoint) {
    const std::size_t length = wire_->script.byte() % 65;
    const std::vector<std::uint8_t> bytes = wire_->script.bytes(length);
    wire_->forged = true;
    endpoint.sendInput(bytes);
  }

  std::shared_ptr<sim::DeviceModel> device_;
  std::shared_ptr<Wire> wire_;
};

}  // namespace vantix::fuzz

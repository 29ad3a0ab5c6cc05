// SPDX-License-Identifier: MIT
// A device model driven by a function: for tests that script the conversation themselves.
#pragma once

#include <functional>
#include <utility>

#include "sim/device_model.h"

namespace vantix::sim {

// Hands each output report and string request to a function given at construction, along with the
// endpoint that function can answer through. With no report handler a report is dropped silently,
// and with no string handler a string request fails.
class ScriptedModel final : public DeviceModel {
 public:
  using ReportHandler = std::function<void(std::span<const std::uint8_t>, DeviceEndpoint&)>;
  using StringHandler = std::function<bool(std::uint8_t, std::size_t, DeviceEndpoint&)>;

  explicit ScriptedModel(ReportHandler onReport = {}, StringHandler onString = {})
      : onReport_(std::move(onReport)), onString_(std::move(onString)) {}

  void onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) override {
    // Calling an empty std::function would throw std::bad_function_call.
    if (onReport_) {
      onReport_(report, endpoint);
    }
  }
  bool onStringRequest(std::uint8_t index, std::size_t length, DeviceEndpoint& endpoint) override {
    return onString_ ? onString_(index, length, endpoint) : false;
  }

 private:
  ReportHandler onReport_;
  StringHandler onString_;
};

}  // namespace vantix::sim

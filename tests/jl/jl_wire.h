// SPDX-License-Identifier: MIT
// Helpers for tests that read like a jl conversation on the wire: reports written as hex text,
// device replies, and the command frames the host sent.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "sim/sim_bus.h"

namespace vantix::test {

using Bytes = std::vector<std::uint8_t>;

/// Bytes from hex text: "05 03 00" (blanks between bytes are optional).
inline Bytes hex(std::string_view text) {
  Bytes bytes;
  std::string digits;
  for (const char c : text) {
    if (c != ' ') {
      digits += c;
    }
    if (digits.size() == 2) {
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return bytes;
}

/// Hex text of bytes, for failure messages.
inline std::string dump(const Bytes& bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x ", b);
    text += cell;
  }
  return text;
}

/// `bytes` followed by `fill` up to `size`.
inline Bytes padded(Bytes bytes, std::size_t size, std::uint8_t fill = 0) {
  bytes.resize(size, fill);
  return bytes;
}

/// The payload of a reply that answers `code`: 00 05 00 00 code, data from byte 18.
inline Bytes jlReply(std::uint16_t code, const Bytes& data = {}) {
  Bytes payload(64, 0);
  payload[1] = 0x05;
  writeLe16(payload, 4, code);
  for (std::size_t i = 0; i < data.size() && 18 + i < payload.size(); ++i) {
    payload[18 + i] = data[i];
  }
  return payload;
}

/// A command frame as the host wrote it (report id 0, then the frame).
struct SentFrame {
  std::uint16_t code = 0;
  std::uint16_t dataLength = 0;
  std::uint16_t crc = 0;
  std::uint32_t count = 0;
  std::uint32_t address = 0;
  Bytes data;  ///< dataLength bytes from frame byte 17
  std::size_t reportSize = 0;
};

inline std::optional<SentFrame> parseSent(const Bytes& report) {
  if (report.size() < 18 || report[0] != 0x00 || report[1] != 0x05) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> frame(report.data() + 1, report.size() - 1);
  SentFrame sent;
  sent.code = readLe16(frame, 1);
  sent.dataLength = readLe16(frame, 5);
  sent.crc = readLe16(frame, 7);
  sent.count = readLe32(frame, 9);
  sent.address = readLe32(frame, 13);
  const std::size_t length = std::min<std::size_t>(sent.dataLength, frame.size() - 17);
  sent.data.assign(frame.begin() + 17, frame.begin() + 17 + static_cast<std::ptrdiff_t>(length));
  sent.reportSize = report.size();
  return sent;
}

/// Every jl command frame the host sent, in order.
inline std::vector<SentFrame> sentFrames(const sim::SimBus& bus) {
  std::vector<SentFrame> frames;
  for (const Bytes& report : bus.hostReports()) {
    if (auto frame = parseSent(report)) {
      frames.push_back(*frame);
    }
  }
  return frames;
}

/// The frames of one command code (and, for code 8, one length).
inline std::vector<SentFrame> sentFrames(const sim::SimBus& bus, std::uint16_t code,
                                         std::optional<std::uint16_t> dataLength = {}) {
  std::vector<SentFrame> frames;
  for (const SentFrame& frame : sentFrames(bus)) {
    if (frame.code == code && (!dataLength || frame.dataLength == *dataLength)) {
      frames.push_back(frame);
    }
  }
  return frames;
}

}  // namespace vantix::test

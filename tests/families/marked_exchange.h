// SPDX-License-Identifier: MIT
// The exchange the test-only families speak: a report that starts with the family's mark and a
// command byte, answered by one with the same mark and the command with its high bit set.
// Header only, so that a test family's folder stays all it needs beside it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "device/hid_link.h"
#include "session/probe_steps.h"
#include "session/update_session.h"

namespace vantix::test_families {

/// How many reads an exchange waits for its answer.
inline constexpr int kAnswerReads = 20;

inline std::array<std::uint8_t, 64> markedReport(std::uint8_t mark, std::uint8_t command) {
  std::array<std::uint8_t, 64> bytes{};
  bytes[0] = mark;
  bytes[1] = command;
  return bytes;
}

/// Sends `query` and reads (a bounded number of times) until the answer to it comes.
inline std::optional<ProbeReply> markedExchange(UpdateSession& session,
                                                const std::array<std::uint8_t, 64>& query) {
  auto lock = session.link.exchangeLock();
  if (session.link.writeReport(query) == 0) {
    return std::nullopt;
  }
  for (int read = 0; read < kAnswerReads; ++read) {
    ProbeReply reply{};
    if (session.link.readReport(reply) == kReadOk && reply[0] == query[0] &&
        reply[1] == (query[1] | 0x80)) {
      return reply;
    }
  }
  return std::nullopt;
}

}  // namespace vantix::test_families

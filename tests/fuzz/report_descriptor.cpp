// SPDX-License-Identifier: MIT
// The hidraw report-descriptor parser that tells whether a device numbers its reports, and the
// shaping of what one hidraw read returns into the link's input report. The input is the
// descriptor; the same bytes are read as a report both numbered and bare.
#include <algorithm>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/linux/hidraw_report.h"

using namespace vantix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool numbered = descriptorUsesReportIds(bytes);
  // A Report ID item found in the first half stays found when the rest follows it.
  if (descriptorUsesReportIds(bytes.first(size / 2))) {
    fuzz::require(numbered, "bytes after a Report ID item hid it");
  }

  for (const bool asNumbered : {false, true}) {
    const InputReport report = normaliseInputReport(bytes, asNumbered);
    const bool idByte = asNumbered && size > 0;
    fuzz::require(report[0] == (idByte ? bytes[0] : 0), "the report id byte");
    const auto payload = bytes.subspan(idByte ? 1 : 0);
    const std::size_t count = std::min(payload.size(), kReportPayloadSize);
    fuzz::require(std::equal(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(count),
                             report.begin() + 1),
                  "the payload is not copied as read");
    fuzz::require(std::all_of(report.begin() + 1 + static_cast<std::ptrdiff_t>(count), report.end(),
                              [](std::uint8_t b) { return b == 0; }),
                  "a short report is not zero-filled");
  }
  return 0;
}

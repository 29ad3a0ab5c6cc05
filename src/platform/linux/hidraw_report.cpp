// SPDX-License-Identifier: MIT
#include "platform/linux/hidraw_report.h"

#include <algorithm>
#include <charconv>

namespace vantix {

// Turns what hidraw and udev deliver into the values the bus works with, holding no state and
// doing no I/O. The descriptor scan yields the flag that the input report step takes as its second
// argument, which decides whether the first byte read is an id or payload. The text parsers accept
// a field only when it is consumed to its end, and return an empty optional otherwise.
bool descriptorUsesReportIds(std::span<const std::uint8_t> descriptor) {
  constexpr std::uint8_t kLongItemPrefix = 0xFE;
  constexpr unsigned kTypeGlobal = 1;
  constexpr unsigned kTagReportId = 8;
  std::size_t at = 0;
  while (at < descriptor.size()) {
    const std::uint8_t prefix = descriptor[at];
    std::size_t itemSize = 0;
    if (prefix == kLongItemPrefix) {
      // Long item: prefix, data size, long tag, data.
      if (at + 1 >= descriptor.size()) {
        return false;
      }
      // The size byte counts the data alone, so the three header bytes are added: FE 02 10 and two
      // data bytes step over 5.
      itemSize = 3 + descriptor[at + 1];
    } else {
      static constexpr std::size_t kDataSizes[4] = {0, 1, 2, 4};
      // Size code 3 stands for four bytes, hence the table. For 0x85 the code is 1, the type 1 and
      // the tag 8, so it is a Report ID item of 2 bytes.
      itemSize = 1 + kDataSizes[prefix & 0x03];
      const unsigned type = (prefix >> 2) & 0x03;
      const unsigned tag = prefix >> 4;
      if (type == kTypeGlobal && tag == kTagReportId && at + itemSize <= descriptor.size()) {
        return true;
      }
    }
    // The step is at least 1, so the loop ends; an item cut short moves past the end and stops it.
    at += itemSize;
  }
  return false;
}

InputReport normaliseInputReport(std::span<const std::uint8_t> bytes, bool numberedReports) {
  InputReport report{};
  if (numberedReports && !bytes.empty()) {
    report[0] = bytes[0];
    bytes = bytes.subspan(1);
  }
  // The id is already off, so a numbered read of 65 bytes still keeps its 64 payload bytes. An
  // empty read leaves the report all zero.
  const std::size_t count = std::min(bytes.size(), kReportPayloadSize);
  std::copy_n(bytes.begin(), count, report.begin() + 1);
  return report;
}

namespace {

std::optional<std::uint32_t> parseHexField(std::string_view field) {
  std::uint32_t value = 0;
  const char* const end = field.data() + field.size();
  const auto [ptr, ec] = std::from_chars(field.data(), end, value, 16);
  // from_chars stops at the first character that is no hex digit, so "12g4" fails on ptr and a
  // value above 32 bits on ec.
  if (field.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<HidId> parseHidId(std::string_view text) {
  const std::size_t first = text.find(':');
  // A missing first colon is passed on as npos, because npos + 1 wraps to 0 and would search from
  // the start.
  const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
  if (second == std::string_view::npos) {
    return std::nullopt;
  }
  const auto bus = parseHexField(text.substr(0, first));
  const auto vendor = parseHexField(text.substr(first + 1, second - first - 1));
  // A third colon lands in this field and makes it fail to parse.
  const auto product = parseHexField(text.substr(second + 1));
  if (!bus || !vendor || !product || *bus > 0xFFFF || *vendor > 0xFFFF || *product > 0xFFFF) {
    return std::nullopt;
  }
  return HidId{static_cast<std::uint16_t>(*bus), static_cast<std::uint16_t>(*vendor),
               static_cast<std::uint16_t>(*product)};
}

std::optional<std::uint8_t> parseDecimalByte(const char* text) {
  if (text == nullptr) {
    return std::nullopt;
  }
  const std::string_view view(text);
  unsigned value = 0;
  const auto [ptr, ec] = std::from_chars(view.data(), view.data() + view.size(), value, 10);
  // An unsigned from_chars takes no sign or leading space, and a trailing newline fails the ptr
  // test, so "12\n" gives nothing.
  if (view.empty() || ec != std::errc{} || ptr != view.data() + view.size() || value > 0xFF) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace vantix

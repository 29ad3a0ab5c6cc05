// SPDX-License-Identifier: MIT
#include "platform/linux/hidraw_report.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A vendor-page device with one 64-byte input and one 64-byte output report.
const Bytes kUnnumbered = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x02,
                           0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x40,
                           0x81, 0x02, 0x09, 0x03, 0x91, 0x02, 0xC0};

// The parser has to walk item by item, because 0x85 can also be data. The low two bits of a prefix
// give the data size, where 3 means four bytes, so 0x27 skips the next four. 0xFE starts a long
// item whose next byte is its data size.
TEST(ReportDescriptorTest, FindsReportIdItemsOnly) {
  struct Case {
    const char* what;
    Bytes descriptor;
    bool numbered;
  };
  Bytes numbered = kUnnumbered;
  // Offset 7 follows the usage page (3 bytes), the usage (2) and the collection (2), so the report
  // id lands just inside the collection, on an item boundary.
  numbered.insert(numbered.begin() + 7, {0x85, 0x01});
  const Case cases[] = {
      {"empty", {}, false},
      {"no report id", kUnnumbered, false},
      {"report id inside the collection", numbered, true},
      {"0x85 as a usage's data byte", {0x09, 0x85, 0xC0}, false},
      {"0x85 inside four data bytes", {0x27, 0x85, 0x85, 0x85, 0x85}, false},
      {"0x85 inside a long item", {0xFE, 0x02, 0x10, 0x85, 0x01}, false},
      {"report id after a long item", {0xFE, 0x02, 0x10, 0x85, 0x01, 0x85, 0x02}, true},
      {"long item cut short, then nothing", {0xFE}, false},
      {"report id cut short at the end", {0x09, 0x01, 0x85}, false},
      {"local item with tag 8 (string minimum)", {0x89, 0x01}, false},
      {"main item with tag 8 (input)", {0x81, 0x02}, false},
      {"report id with a two-byte value", {0x86, 0x01, 0x00}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(descriptorUsesReportIds(c.descriptor), c.numbered) << c.what;
  }
}

TEST(ReportDescriptorTest, InputReportsBecomeTheLinksShape) {
  Bytes payload(64);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    // The values run from 0xA0 to 0xDF, distinct and never zero, so a shifted byte or zero fill
    // cannot pass for payload.
    payload[i] = static_cast<std::uint8_t>(0xA0 + i);
  }
  // A device without numbered reports: hidraw gives the bare payload, the id becomes 0.
  InputReport report = normaliseInputReport(payload, false);
  EXPECT_EQ(report[0], 0);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), report.begin() + 1));

  // A numbered device: the id byte comes first and stays.
  Bytes withId(1 + payload.size(), 0x05);
  std::copy(payload.begin(), payload.end(), withId.begin() + 1);
  report = normaliseInputReport(withId, true);
  EXPECT_EQ(report[0], 0x05);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), report.begin() + 1));

  // Short reports are zero-filled, long ones cut after 64 payload bytes.
  report = normaliseInputReport(Bytes{0x11, 0x22}, false);
  EXPECT_EQ(report[1], 0x11);
  EXPECT_EQ(report[2], 0x22);
  EXPECT_TRUE(std::all_of(report.begin() + 3, report.end(), [](auto b) { return b == 0; }));
  // 80 bytes exceed the 64 that fit after the id; the surplus is dropped.
  Bytes longReport(80, 0x77);
  report = normaliseInputReport(longReport, false);
  EXPECT_TRUE(std::all_of(report.begin() + 1, report.end(), [](auto b) { return b == 0x77; }));
  // An empty read has no id byte to take, even for a numbered device, and must give the all-zero
  // report.
  EXPECT_EQ(normaliseInputReport(Bytes{}, true), InputReport{});
}

TEST(HidIdTest, ParsesUdevHidIds) {
  struct Case {
    const char* text;
    bool valid;
    HidId id;
  };
  // Fields are hexadecimal in either letter case. Ids are written with eight digits but must fit
  // 16 bits, so 00011209 is refused rather than cut to 1209. Signs, a 0x prefix, empty fields and
  // trailing characters are refused too, though common number parsers would accept some of them.
  const Case cases[] = {
      {"0003:00001209:00003209", true, {3, 0x1209, 0x3209}},
      {"0005:0000045E:000002e0", true, {5, 0x045E, 0x02E0}},
      {"0003:00000483:00005750", true, {3, 0x0483, 0x5750}},
      {"0003:00001209", false, {}},
      {"0003:00011209:00003209", false, {}},
      {"0003::00003209", false, {}},
      {"0003:00001209:00003209x", false, {}},
      {"0003:-0001209:00003209", false, {}},
      {"0003:0x1209:00003209", false, {}},
      {"", false, {}},
  };
  for (const Case& c : cases) {
    const auto parsed = parseHidId(c.text);
    // Refused texts have no id to compare, so the fields are checked only when a value is present.
    ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->bus, c.id.bus) << c.text;
      EXPECT_EQ(parsed->vendorId, c.id.vendorId) << c.text;
      EXPECT_EQ(parsed->productId, c.id.productId) << c.text;
    }
  }
}

}  // namespace
}  // namespace vantix

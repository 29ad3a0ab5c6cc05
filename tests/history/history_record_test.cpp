// SPDX-License-Identifier: MIT
#include "history/history_record.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "common/printable_text.h"

namespace vantix::history {
namespace {

// Pins how a history record becomes text and comes back. A filled sample record is changed in a
// few fields, written with toJson or csvRow, and the result is compared with exact text or parsed
// again with parseRecord and compared as a whole. Hand-written JSON lines then show what the
// parser takes from other writers and from the older layout, and what makes it return no record.
// The last test covers the time stamps and the date check.
Record sampleRecord() {
  Record record;
  record.startedAt = "2026-05-04T13:02:59.123Z";
  record.endedAt = "2026-05-04T13:03:41.007Z";
  // The span between the two times above: 13:02:59.123 to 13:03:41.007 is 41.884 seconds.
  record.durationMs = 41884;
  record.frontEnd = "cli";
  record.family = "rom";
  record.productLine = "3209";
  record.vendor = "1209";
  record.product = "3209";
  record.portPath = "1-2.3";
  record.path = "/dev/hidraw4";
  record.kind = "rom_controller";
  record.versionBefore = "1.05";
  record.imageFile = "pad.dat";
  // Larger than 4294967295, so a size squeezed through 32 bits would not come back equal.
  record.imageSize = 5000000000ULL;
  record.imageSha256 = std::string(64, 'a');
  record.imageVersion = "1.10 beta2";
  record.outcome = "failed";
  record.reason = "device_error";
  record.message = "Error: Checksum error!";
  record.programVersion = "2.12.0";
  record.versionAfter = "1.10 beta2";
  record.verification = "version_differs";
  return record;
}

// Whatever a text holds (quotes, backslashes, line ends, control characters, Chinese), its
// record is one line of UTF-8 and reads back the same; bytes that are no UTF-8 (a file name's)
// are spelt out as "\xNN", in the JSON and the CSV alike, and read back so.
TEST(HistoryRecordTest, EveryTextSurvivesOneLine) {
  // Valid UTF-8 must come back as it went in, so text and back differ just in the rows with stray
  // bytes; the cut row ends in two bytes of a three-byte character. The row with a NUL passes its
  // length, 9, since a plain literal would end after "nul".
  const struct {
    std::string text;
    std::string back;
  } cases[] = {
      {"say \"hi\"\\", "say \"hi\"\\"},
      {"two\nlines\r\n", "two\nlines\r\n"},
      {std::string("nul\0and\x1f\x7f", 9), std::string("nul\0and\x1f\x7f", 9)},
      {"固件升级成功！", "固件升级成功！"},
      {"tab\there", "tab\there"},
      {"bad\xff\xfe bytes", "bad\\xFF\\xFE bytes"},
      {"cut \xe5\x9b", "cut \\xE5\\x9B"},
      {"C:\\Users\\a\\x.dat", "C:\\Users\\a\\x.dat"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Record record = sampleRecord();
    record.message = c.text;
    record.imageFile = c.text;
    record.path = c.text;
    const std::string line = toJson(record);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_TRUE(isUtf8(line)) << line;
    EXPECT_TRUE(isUtf8(csvRow(record)));
    const std::optional<Record> back = parseRecord(line);
    ASSERT_TRUE(back) << line;
    Record expected = record;
    expected.message = c.back;
    expected.imageFile = c.back;
    expected.path = c.back;
    // Whole records are compared, so a text that spilled into a neighbouring field would fail here
    // too.
    EXPECT_EQ(*back, expected);
  }
  Record spelt = sampleRecord();
  spelt.imageFile = "bad\xff.dat";
  // The commas on both sides of the needle show that a backslash alone does not get the field
  // quoted.
  EXPECT_NE(csvRow(spelt).find(",bad\\xFF.dat,"), std::string::npos) << csvRow(spelt);
}

TEST(HistoryRecordTest, ReadsStandardJsonAndLaterKeys) {
  // Another writer's spacing and escapes, keys in another order, a key of a later layout.
  const std::optional<Record> record = parseRecord(
      R"( { "outcome" : "succeeded", "schema":1, "started_at":"2026-05-04T13:02:59.123Z",)"
      R"( "ended_at":"x", "message":"\u56fa\u4ef6 \ud83d\ude00 \/", "image_size": 12,)"
      R"( "later": {"a": [1, 2.5e3, null, true]}, "version_before": null } )");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->outcome, "succeeded");
  // The surrogate pair d83d de00 joins to U+1F600, which is the four UTF-8 bytes F0 9F 98 80; two
  // separate three-byte sequences would be no valid UTF-8. The escaped slash comes back bare.
  EXPECT_EQ(record->message, "固件 \xF0\x9F\x98\x80 /");
  EXPECT_EQ(record->imageSize, 12u);
  // A null reads as an empty text, the same as a key that is absent.
  EXPECT_EQ(record->versionBefore, "");
  // A record written before the check's keys were kept reads with them empty.
  EXPECT_EQ(record->versionAfter, "");
  EXPECT_EQ(record->verification, "");
  // Layout 1 named the product line "family".
  const std::optional<Record> old =
      parseRecord(R"({"schema":1,"started_at":"a","ended_at":"b","outcome":"c","family":"3209"})");
  ASSERT_TRUE(old);
  // In layout 1 the value moves to productLine and family stays empty; in layout 2 below, both
  // keys keep their own values.
  EXPECT_EQ(old->productLine, "3209");
  EXPECT_EQ(old->family, "");
  const std::optional<Record> now = parseRecord(
      R"({"schema":2,"started_at":"a","ended_at":"b","outcome":"c","family":"rom","product_line":"3209"})");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->family, "rom");
  EXPECT_EQ(now->productLine, "3209");
}

TEST(HistoryRecordTest, RefusesWhatIsNoWholeRecord) {
  const std::string whole = toJson(sampleRecord());
  // The rows built from a good record show that it must fill its line: no array around it, nothing
  // after it, no second record.
  const std::string lines[] = {
      "",
      "{}",
      "hello",
      "[" + whole + "]",
      whole + "x",
      whole + whole,
      R"({"schema":3,"started_at":"a","ended_at":"b","outcome":"c"})",    // a layout to come
      R"({"schema":1,"started_at":"a","ended_at":"b"})",                  // no outcome
      R"({"schema":1,"started_at":"a","ended_at":"b","outcome":7})",      // a number for a text
      R"({"schema":1.5,"started_at":"a","ended_at":"b","outcome":"c"})",  // no integer
      R"({"schema":1,"schema":1,"started_at":"a","ended_at":"b","outcome":"c"})",
      R"({"schema":1,"started_at":"a","ended_at":"b","outcome":"c\ud800"})",   // half a pair
      R"({"schema":1,"started_at":"a","ended_at":"b","outcome":"c	"})",  // a raw tab
      R"({"schema":1,"started_at":"a","ended_at":"b","outcome":"c","image_size":-1})",
  };
  for (const std::string& line : lines) {
    EXPECT_FALSE(parseRecord(line)) << line;
  }
}

TEST(HistoryRecordTest, CsvQuotesWhatNeedsIt) {
  Record record = sampleRecord();
  record.message = "a, \"b\"\nc";
  const std::string row = csvRow(record);
  // The field is wrapped in quotes and its inner quotes are doubled, while the line feed stays
  // raw, so unlike the JSON a CSV row can span lines.
  const std::string end =
      "failed,device_error,\"a, \"\"b\"\"\nc\",2.12.0,1.10 beta2,version_differs,3209";
  // Without this guard a shorter row would wrap the subtraction below, and substr would throw
  // instead of failing with a message.
  ASSERT_GE(row.size(), end.size());
  EXPECT_EQ(row.substr(row.size() - end.size()), end);
  EXPECT_EQ(csvHeader(),
            "schema,started_at,ended_at,duration_ms,front_end,family,vendor,product,port_path,"
            "path,kind,version_before,image_file,image_size,image_sha256,image_version,outcome,"
            "reason,message,program_version,version_after,verification,product_line");
  // The sample sets no layout number; the row starts with 2, the current one.
  EXPECT_EQ(row.substr(0, 2), "2,");
}

TEST(HistoryRecordTest, TimesAndDates) {
  using namespace std::chrono;
  EXPECT_EQ(utcTimestamp(system_clock::time_point{}), "1970-01-01T00:00:00.000Z");
  // 2024-02-29 23:59:58.999 UTC, a leap day.
  EXPECT_EQ(utcTimestamp(system_clock::time_point{milliseconds(1709251198999)}),
            "2024-02-29T23:59:58.999Z");
  // A bare date passes, as does one with minutes or seconds after a T; an hour alone, a space for
  // the T, an unpadded month or month 13 does not.
  const struct {
    const char* text;
    bool valid;
  } dates[] = {{"2026-05-04", true}, {"2026-05-04T13:00", true}, {"2026-05-04T13:00:59", true},
               {"2026-5-4", false},  {"2026-13-01", false},      {"2026-05-04 13:00", false},
               {"yesterday", false}, {"2026-05-04T13", false}};
  for (const auto& date : dates) {
    EXPECT_EQ(validSinceDate(date.text), date.valid) << date.text;
  }
}

}  // namespace
}  // namespace vantix::history

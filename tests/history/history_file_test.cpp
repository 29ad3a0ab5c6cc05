// SPDX-License-Identifier: MIT
#include "history/history_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/portable/utf8_path.h"

namespace vantix::history {
namespace {

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantix-history-test-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::permissions(dir_ / "locked", std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return utf8FromPath(dir_ / name); }

  /// Every record of the file, in file order, and the count of skipped lines; read from the
  /// start and from the end back, which must agree.
  std::vector<Record> readAll(const std::string& file, std::size_t& skipped) const {
    std::vector<Record> records;
    Reader reader(file);
    reader.forEach([&](Record&& record, std::uint64_t) { records.push_back(std::move(record)); });
    skipped = reader.skipped();
    std::vector<Record> backwards;
    Reader newestFirst(file);
    newestFirst.forEachNewestFirst([&](Record&& record) {
      backwards.insert(backwards.begin(), std::move(record));
      return true;
    });
    EXPECT_EQ(backwards, records);
    EXPECT_EQ(newestFirst.skipped(), skipped);
    return records;
  }

  std::filesystem::path dir_;
};

Record numbered(int number, const std::string& writer = "a") {
  Record record;
  record.startedAt = "2026-05-04T13:02:59.123Z";
  record.endedAt = "2026-05-04T13:03:00.000Z";
  record.outcome = "succeeded";
  record.path = writer;
  record.durationMs = number;
  record.message = std::string(static_cast<std::size_t>(number % 7) * 100, 'm');
  return record;
}

// A crash while a record is written leaves its line cut anywhere: the reader shows every
// earlier record and counts one skipped line; cut before its end the record is whole.
TEST_F(HistoryFileTest, ALastLineCutAtEveryByte) {
  const std::string file = path("history.jsonl");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(appendRecord(file, numbered(i)), "");
  }
  std::string bytes;
  {
    std::ifstream in(pathFromUtf8(file), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t whole = bytes.size();
  const std::string last = toJson(numbered(2));
  const std::size_t lastStart = whole - last.size() - 1;
  for (std::size_t cut = lastStart; cut <= whole; ++cut) {
    SCOPED_TRACE(cut - lastStart);
    std::ofstream(pathFromUtf8(file), std::ios::binary) << bytes.substr(0, cut);
    std::size_t skipped = 0;
    const std::vector<Record> records = readAll(file, skipped);
    const bool torn = cut > lastStart && cut < lastStart + last.size();
    EXPECT_EQ(skipped, torn ? 1u : 0u);
    ASSERT_EQ(records.size(), cut >= lastStart + last.size() ? 3u : 2u);
    EXPECT_EQ(records[0], numbered(0));
    EXPECT_EQ(records[1], numbered(1));
  }
}

// Lines that hold no record are skipped wherever they are, long ones without being held, in
// either direction; a reading from the end stops when asked.
TEST_F(HistoryFileTest, SkipsStrayLinesInEitherDirection) {
  const std::string file = path("history.jsonl");
  {
    std::ofstream out(pathFromUtf8(file), std::ios::binary);
    out << std::string(2 << 20, 'y') << "\n"
        << toJson(numbered(1)) << "\n"
        << "garbage\n\n"
        << std::string(3 << 20, 'x') << "\n"
        << toJson(numbered(2)).substr(0, 50) << "\n"
        << toJson(numbered(3)) << "\r\n";
    for (int i = 4; i < 2500; ++i) {  // more than one of the blocks read from the end
      out << toJson(numbered(i)) << "\n";
    }
  }
  std::size_t skipped = 0;
  const std::vector<Record> records = readAll(file, skipped);
  EXPECT_EQ(skipped, 4u);
  ASSERT_EQ(records.size(), 2498u);
  EXPECT_EQ(records[0], numbered(1));
  EXPECT_EQ(records[1], numbered(3));
  EXPECT_EQ(records.back(), numbered(2499));

  Reader reader(file);
  std::vector<int> newest;
  reader.forEachNewestFirst([&](Record&& record) {
    newest.push_back(static_cast<int>(record.durationMs));
    return newest.size() < 2;
  });
  EXPECT_EQ(newest, (std::vector<int>{2499, 2498}));
  EXPECT_EQ(Reader(path("none.jsonl")).opened(), Reader::Opened::Missing);
  EXPECT_EQ(Reader(path("")).opened(), Reader::Opened::Unreadable);
}

// Writers at once (threads here; processes in the command line's tests) never interleave.
TEST_F(HistoryFileTest, WritersAtOnceLoseNothing) {
  const std::string file = path("new folder/deeper/history.jsonl");
  constexpr int kWriters = 8;
  constexpr int kEach = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_EQ(appendRecord(file, numbered(i, std::to_string(w))), "");
      }
    });
  }
  for (std::thread& writer : writers) {
    writer.join();
  }
  std::size_t skipped = 0;
  const std::vector<Record> records = readAll(file, skipped);
  EXPECT_EQ(skipped, 0u);
  ASSERT_EQ(records.size(), std::size_t{kWriters * kEach});
  std::vector<int> next(kWriters, 0);
  for (const Record& record : records) {
    const int w = std::stoi(record.path);
    EXPECT_EQ(record, numbered(next[w]++, record.path)) << "each writer's records in its order";
  }
}

// A history that cannot be written is told, never thrown; nothing is left half done.
TEST_F(HistoryFileTest, APlaceThatCannotBeWrittenIsTold) {
  std::ofstream(pathFromUtf8(path("file"))) << "x";
  std::filesystem::create_directories(dir_ / "folder.jsonl");
  std::vector<std::string> places{path("file/history.jsonl"), path("folder.jsonl")};
#ifndef _WIN32
  places.push_back("/dev/full");  // a full disk
  if (::geteuid() != 0) {         // the superuser writes into a read-only folder
    std::filesystem::create_directories(dir_ / "locked");
    std::filesystem::permissions(
        dir_ / "locked", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    places.push_back(path("locked/history.jsonl"));
  }
#endif
  for (const std::string& place : places) {
    const std::string problem = appendRecord(place, numbered(1));
    EXPECT_NE(problem, "") << place;
    EXPECT_EQ(problem.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace vantix::history

// SPDX-License-Identifier: MIT
// The update history and the bench report, from the command-line program run as a process
// against emulated devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/format.h"
#include "common/printable_text.h"
#include "common/sha256.h"
#include "device/device_table.h"
#include "families/registry.h"
#include "history/history_file.h"
#include "platform/portable/utf8_path.h"
#include "process_runner.h"
#include "sim/emulated_models.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"

namespace vantix {
namespace {

using history::Record;
using test::ProgramRun;

// Runs the command-line program as a separate process on emulated devices and checks what it
// leaves behind: exit code, output text, history file and report. A test writes image files with
// write(), starts the program with run(), then reads the history back with kept(). These meet in
// one folder per test, which holds the images, the reports and the history. The program has ended
// by the time its result is looked at, so what kept() finds is what reached the disk.
class HistoryProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock count in the name gives each test its own folder, so records left by one test
    // can't change the counts of the next.
    dir_ = std::filesystem::temp_directory_path() /
           ("vantix-history-cli-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The "state" folder is not made by SetUp: the program has to create it when it keeps its first
  // record. Tests that append to the file by hand must therefore run an update first.
  std::string historyFile() const { return utf8FromPath(dir_ / "state" / "history.jsonl"); }

  /// Runs the program with the test's history (or `historyPlace`) and `env` added.
  ProgramRun run(const std::vector<std::string>& args, const std::string& input = "",
                 std::vector<std::string> env = {}, const std::string& historyPlace = "") {
    // Looked up once. The static's initialization is thread-safe, which matters because
    // WritersAtOnceLoseNoRecord calls run() from two threads.
    static const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
    // The defaults go in front, so an entry from the caller, such as VANTIX_HISTORY=off, comes
    // after the default of the same name. `env` is a copy, so the caller's list does not grow.
    env.insert(env.begin(),
               {"VANTIX_HISTORY=on",
                "VANTIX_HISTORY_FILE=" + (historyPlace.empty() ? historyFile() : historyPlace)});
    return test::runProgram(program, args, input, env);
  }

  // Puts `bytes` under the test's folder, replacing a file of that name, and returns the path to
  // hand to the program. A name such as "images/rom.dat" needs its folder made beforehand, since
  // opening a stream creates no folders.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const auto path = dir_ / pathFromUtf8(name);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a program can be started on it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return utf8FromPath(path);
  }

  /// The records kept so far, in file order; no line may be torn.
  std::vector<Record> kept() const {
    std::vector<Record> records;
    history::Reader reader(historyFile());
    reader.forEach([&](Record&& record, std::uint64_t) { records.push_back(std::move(record)); });
    // The count of skipped lines is filled by the pass above, so it is read after it. EXPECT
    // rather than ASSERT, because ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(reader.skipped(), 0u);
    return records;
  }

  // Made by SetUp and removed with all its content by TearDown; paths the tests hand out point
  // into it.
  std::filesystem::path dir_;
};

// Hashes the bytes in memory, so a record's hash is compared with what the test built and not with
// a second reading of the file.
std::string sha256Of(const std::vector<std::uint8_t>& bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

// The program shows this header's version as a decimal number of hundredths: 0x0112 is 274 and
// reads "2.74", 0x0200 is 512 and reads "5.12". Tests call this again to get an expected size or
// hash, so equal arguments must give equal bytes.
std::vector<std::uint8_t> jlImage(std::uint16_t version = 0x0112, std::size_t size = 3000) {
  sim::JlImageRecipe recipe;
  recipe.version = version;
  recipe.payload = sim::patternPayload(size, 7);
  return sim::buildJlImage(sim::keepingItsVersion(recipe));
}

// Here the version's hex digits are shown as they stand: 0x0112 reads "1.12", where the same
// number in a jl header reads "2.74". Expected texts must follow the kind of image.
std::vector<std::uint8_t> romImage(std::uint16_t version = 0x0112) {
  sim::RomImageRecipe recipe;
  recipe.version = version;
  return sim::buildRomImage(recipe);
}

/// Whether `text` has the shape of `pattern`, in which each '9' stands for a digit.
bool hasShape(std::string_view text, std::string_view pattern) {
  // Equal lengths are needed before the loop, which indexes both texts with one counter. With the
  // pattern "9.99", "1.12" fits and "1.1" ends here.
  if (text.size() != pattern.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // Under a '9' any digit passes; under any other character of the pattern the text must match
    // exactly. A pattern therefore can't ask for a literal 9.
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

/// The times of a record: UTC to the millisecond, the end after the start by its duration.
void expectTimes(const Record& record) {
  constexpr std::string_view kStamp = "9999-99-99T99:99:99.999Z";
  EXPECT_TRUE(hasShape(record.startedAt, kStamp)) << record.startedAt;
  EXPECT_TRUE(hasShape(record.endedAt, kStamp)) << record.endedAt;
  // Comparing the stamps as text gives their order in time, because they have a fixed width and
  // run from the year down to the millisecond. Equal stamps pass, as a short run can start and end
  // within one millisecond.
  EXPECT_LE(record.startedAt, record.endedAt);
  EXPECT_GE(record.durationMs, 0);
}

// A real run of every family, and every way an attempt ends, leaves one record whose every
// field tells what happened.
TEST_F(HistoryProgramTest, EachRunLeavesItsRecord) {
  sim::JlImageRecipe jl;
  jl.payload = sim::patternPayload(10000, 4);
  jl = sim::keepingItsVersion(jl);
  const auto jlBytes = sim::buildJlImage(jl);
  const auto rom = romImage();
  const auto packet = jlImage(0x0200, 1000);
  jl.pid = 0x3012;
  const auto otherProduct = sim::buildJlImage(jl);
  const struct Case {
    const char* name;
    std::vector<std::string> args;  ///< after the image's path: the model is set apart
    const char* model;
    std::vector<std::uint8_t> image;
    std::vector<std::string> env;
    std::string input;
    // What the record says (its device's ids, family and kind are the device table's).
    const char* versionBefore;
    const char* imageVersion;
    const char* outcome;
    const char* reason;
    const char* message;
  } cases[] = {
      {"rom",
       {"--yes"},
       "rom",
       rom,
       {},
       "",
       "1.10",
       "1.12",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      {"rom-0183",
       {"--yes"},
       "rom-0183",
       sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40)),
       {},
       "",
       "1.10",
       "1.12",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      {"packet",
       {"--yes"},
       "packet",
       packet,
       {},
       "",
       "2.72",
       "5.12",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      // Recorded as the device that was chosen, though it restarts as a boot loader.
      {"handover",
       {"--yes"},
       "handover",
       packet,
       {},
       "",
       "2.72",
       "5.12",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      {"jl",
       {"--yes"},
       "jl",
       jlBytes,
       {},
       "",
       "2.72",
       "2.74",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      {"receiver",
       {"--yes"},
       "receiver",
       jlBytes,
       {},
       "",
       "2.72",
       "2.74",
       "succeeded",
       "none",
       "Vantix Update v2.12: Firmware upgraded!"},
      {"a silent device",
       {"--yes"},
       "rom",
       rom,
       {"VANTIX_EMULATE_SILENT_AFTER=20"},
       "",
       "1.10",
       "1.12",
       "failed",
       "device_silent",
       "Error: Checksum error!"},
      {"a device that leaves",
       {"--yes"},
       "packet",
       jlImage(),
       {"VANTIX_EMULATE_LEAVE_AFTER=12"},
       "",
       "2.72",
       "2.74",
       "failed",
       "device_left",
       "The device sim:hidraw0 (1209:5750) left during the update."},
      {"below the version floor",
       {"--yes", "--allow-older"},
       "packet",
       jlImage(100),
       {},
       "",
       "2.72",
       "1.00",
       "failed",
       "below_version_floor",
       "takes (1.37)."},
      {"an image for another jl product",
       {"--yes"},
       "jl",
       otherProduct,
       {},
       "",
       "2.72",
       "2.74",
       "failed",
       "wrong_image",
       "文件选择错误"},
      {"cancelled at the confirmation",
       {},
       "rom",
       rom,
       {},
       "n\n",
       "1.10",
       "1.12",
       "cancelled",
       "none",
       ""},
      {"refused under --yes",
       {"--yes"},
       "rom",
       romImage(0x0104),
       {},
       "",
       "1.10",
       "1.04",
       "failed",
       "refused",
       "Refused: the image's version 1.04 is older than the device's 1.10"},
      // The time-out bounds the wait for a device that says nothing once its transfer has
      // started (a slow one that makes progress goes on).
      {"timed out",
       {"--yes", "--timeout", "1"},
       "packet",
       jlImage(),
       {"VANTIX_EMULATE_SILENT_AFTER=5"},
       "",
       "2.72",
       "2.74",
       "timed_out",
       "none",
       "Timed out after 1 s waiting for the device."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pathFromUtf8(historyFile()));
    const std::string image = write(std::string(c.model) + ".dat", c.image);
    std::vector<std::string> args{"--emulate", c.model, "update", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun ran = run(args, c.input, c.env);
    const std::vector<Record> records = kept();
    ASSERT_EQ(records.size(), 1u) << ran.out << ran.err;
    const Record& record = records[0];
    EXPECT_EQ(record.schema, 2);
    expectTimes(record);
    EXPECT_EQ(record.frontEnd, "cli");
    const auto device = sim::makeEmulatedDevice(c.model);
    const auto row = findDeviceRow(device->vendorId, device->productId);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(record.productLine, row->productLine);
    EXPECT_EQ(record.family, familyOfDevice(device->vendorId, device->productId).name());
    EXPECT_EQ(record.vendor, formatText("%04x", device->vendorId));
    EXPECT_EQ(record.product, formatText("%04x", device->productId));
    EXPECT_EQ(record.portPath, "sim:port0");
    EXPECT_EQ(record.path, "sim:hidraw0");
    EXPECT_EQ(record.kind, row->kind);
    EXPECT_EQ(record.versionBefore, c.versionBefore);
    EXPECT_EQ(record.imageFile, std::string(c.model) + ".dat");
    EXPECT_EQ(record.imageSize, c.image.size());
    EXPECT_EQ(record.imageSha256, sha256Of(c.image));
    EXPECT_EQ(record.imageVersion, c.imageVersion);
    EXPECT_EQ(record.outcome, c.outcome);
    EXPECT_EQ(record.reason, c.reason);
    if (std::string(c.message).empty()) {
      EXPECT_EQ(record.message, "");
    } else {
      EXPECT_NE(record.message.find(c.message), std::string::npos) << record.message;
    }
    EXPECT_EQ(record.programVersion, VANTIX_VERSION);
  }
}

/// A ROM image of version 1.12 whose application keeps `appVersion` where the device reads it
/// once it runs the application.
std::vector<std::uint8_t> romImageKeeping(std::uint16_t appVersion) {
  sim::RomImageRecipe recipe;
  recipe.data = sim::patternPayload(std::size_t{recipe.blocks} * recipe.blockSize, 1);
  writeLe16(recipe.data, sim::kRomAppVersionOffset, appVersion);
  return sim::buildRomImage(recipe);
}

// What a technician reads of an attempt: the version the device told after it and the check's
// verdict, in the history's record, its text form (by the USB port) and the bench report.
TEST_F(HistoryProgramTest, TheRecordTellsTheCheckAfterTheUpdate) {
  const struct Case {
    const char* name;
    std::vector<std::uint8_t> image;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* outcome;
    const char* versionAfter;
    const char* verification;
    const char* lineEnd;  ///< the end of its line in `history`
  } cases[] = {
      {"verified",
       romImageKeeping(0x0112),
       {},
       {},
       "succeeded",
       "1.12",
       "verified",
       "updated, now 1.12 (verified)"},
      {"another version",
       romImageKeeping(0x0110),
       {},
       {},
       "failed",
       "1.10",
       "version_differs",
       "failed (version_differs), now 1.10 (version_differs)"},
      // The device takes the sample image's last report and is never found again.
      {"not found again",
       sim::sampleImageFor("rom").file,
       {"--timeout", "1"},
       {"VANTIX_EMULATE_LEAVE_AFTER=451"},
       "failed",
       "",
       "version_unread",
       "failed (version_unread) (version_unread)"},
      // No success, no check.
      {"left during it",
       romImage(),
       {},
       {"VANTIX_EMULATE_LEAVE_AFTER=12"},
       "failed",
       "",
       "",
       "failed (device_left)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(pathFromUtf8(historyFile()));
    const std::string report = utf8FromPath(dir_ / "report.json");
    std::vector<std::string> args{"--emulate", "rom",      "update", write("rom.dat", c.image),
                                  "--yes",     "--report", report};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun ran = run(args, "", c.env);
    const std::vector<Record> records = kept();
    ASSERT_EQ(records.size(), 1u) << ran.err;
    EXPECT_EQ(records[0].outcome, c.outcome);
    EXPECT_EQ(records[0].versionBefore, "1.10");
    EXPECT_EQ(records[0].versionAfter, c.versionAfter);
    EXPECT_EQ(records[0].verification, c.verification);
    EXPECT_EQ(records[0].portPath, "sim:port0");

    std::ifstream reportFile(pathFromUtf8(report));
    const nlohmann::json row = nlohmann::json::parse(reportFile).at(0);
    EXPECT_EQ(row["version_after"], c.versionAfter);
    EXPECT_EQ(row["verification"], c.verification);
    EXPECT_EQ(row["port_path"], "sim:port0");
    EXPECT_EQ(row["image_sha256"], sha256Of(c.image));

    const std::string line = run({"history"}).out;
    EXPECT_NE(
        line.find("  sim:port0 (1209:3209)  1.10 → rom.dat 1.12  " + std::string(c.lineEnd) + "\n"),
        std::string::npos)
        << line;
  }
}

// `history` shows the attempts newest first in the user's language, as JSON or CSV, and
// chosen by device, date and count; a missing history is no error.
TEST_F(HistoryProgramTest, HistoryShowsTheAttemptsNewestFirst) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"history"}, {"history", "--lang", "zh"}}) {
    const ProgramRun none = run(args);
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_TRUE(none.out == "No updates recorded yet.\n" || none.out == "尚无更新记录。\n")
        << none.out;
  }
  const ProgramRun noneJson = run({"history", "--json"});
  EXPECT_EQ(noneJson.out, "[]\n");

  const std::string rom = write("rom.dat", romImage());
  const std::string pad = write("pad.dat", jlImage());
  run({"--emulate", "rom", "update", rom, "--yes"});
  run({"--emulate", "packet", "update", pad, "--yes"}, "", {"VANTIX_EMULATE_LEAVE_AFTER=12"});
  run({"--emulate", "rom", "update", rom}, "n\n");

  const ProgramRun text = run({"history"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_EQ(text.err, "");
  // Newest first: the time (UTC, to the second), then the device by its USB port, the
  // versions, the end and what the check after a success found.
  const std::vector<std::string> expected{
      "  sim:port0 (1209:3209)  1.10 → rom.dat 1.12  cancelled",
      "  sim:port0 (1209:5750)  2.72 → pad.dat 2.74  failed (device_left)",
      "  sim:port0 (1209:3209)  1.10 → rom.dat 1.12  updated, now 1.12 (verified)"};
  constexpr std::string_view kTime = "9999-99-99 99:99:99 UTC";
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0; start < text.out.size(); start = end + 1) {
    end = text.out.find('\n', start);
    if (end == std::string::npos) {
      end = text.out.size();
    }
    lines.push_back(text.out.substr(start, end - start));
  }
  ASSERT_EQ(lines.size(), expected.size()) << text.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].size() > kTime.size() && hasShape(lines[i].substr(0, kTime.size()), kTime))
        << lines[i];
    EXPECT_EQ(lines[i].substr(std::min(lines[i].size(), kTime.size())), expected[i]);
  }
  EXPECT_EQ(text.out.back(), '\n');
  const ProgramRun chinese = run({"--lang", "zh", "history", "--limit", "1"});
  EXPECT_NE(chinese.out.find("1.10 → rom.dat 1.12  已取消\n"), std::string::npos) << chinese.out;

  const nlohmann::json json = nlohmann::json::parse(run({"history", "--json"}).out);
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0]["outcome"], "cancelled");
  EXPECT_EQ(json[2]["outcome"], "succeeded");
  EXPECT_EQ(json[1]["reason"], "device_left");
  EXPECT_EQ(json[1]["image_size"], jlImage().size());

  const ProgramRun csv = run({"history", "--csv"});
  EXPECT_EQ(csv.out.substr(0, csv.out.find('\n')), history::csvHeader());
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 4);

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> outcomes;  ///< newest first
  } choices[] = {
      {{"--device", "1209:5750"}, {"failed"}},
      {{"--device", "sim:port0", "--limit", "2"}, {"cancelled", "failed"}},
      {{"--device", "SIM:HIDRAW0"}, {}},
      {{"--device", "1209:3209"}, {"cancelled", "succeeded"}},
      {{"--since", "2000-01-01"}, {"cancelled", "failed", "succeeded"}},
      {{"--since", "2999-12-31T23:59"}, {}},
      {{"--limit", "1", "--since", "2000-01-01T00:00:00"}, {"cancelled"}},
  };
  for (const auto& c : choices) {
    std::vector<std::string> args{"history", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProgramRun chosen = run(args);
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
    std::vector<std::string> outcomes;
    for (const auto& record : nlohmann::json::parse(chosen.out)) {
      outcomes.push_back(record["outcome"]);
    }
    EXPECT_EQ(outcomes, c.outcomes) << c.args[0] << " " << c.args[1];
  }
  // On or after: a record started in the very second --since names is shown.
  const std::string newest = json[0]["started_at"];
  const ProgramRun sameSecond = run({"history", "--json", "--since", newest.substr(0, 19)});
  EXPECT_EQ(nlohmann::json::parse(sameSecond.out)[0]["outcome"], "cancelled") << sameSecond.out;
  EXPECT_EQ(run({"history", "--since", "yesterday"}).exitCode, 2);
  EXPECT_EQ(run({"history", "--limit", "0"}).exitCode, 2);
  EXPECT_EQ(run({"history", "--json", "--csv"}).exitCode, 2);

  // A torn line (a crash while writing) and a stray one: the rest is shown, with one warning.
  { std::ofstream(pathFromUtf8(historyFile()), std::ios::app) << "not a record\n{\"schema\":1,"; }
  const ProgramRun torn = run({"history"});
  EXPECT_EQ(torn.exitCode, 0);
  EXPECT_EQ(std::count(torn.out.begin(), torn.out.end(), '\n'), 3);
  EXPECT_EQ(torn.err,
            "Warning: 2 line(s) of the update history could not be read and were skipped.\n");
}

// `update --all` on 8 devices and another update at the same time, all keeping records in
// one history: every record whole, none lost.
TEST_F(HistoryProgramTest, WritersAtOnceLoseNoRecord) {
  // One image serves both models in the list, since packet and jl devices each accept it, so --all
  // skips none of the eight.
  const std::string pad = write("pad.dat", jlImage(0x0200));
  const std::string rom = write("rom.dat", romImage());
  std::vector<std::string> models;
  for (int i = 0; i < 8; ++i) {
    models.push_back(i % 2 == 0 ? "packet" : "jl");
  }
  std::string list;
  for (const std::string& model : models) {
    list += (list.empty() ? "" : ",") + model;
  }
  // Runs its three updates one after another while --all works in the main thread, so separate
  // processes append to the same history file.
  std::thread second([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(run({"--emulate", "rom", "update", rom, "--yes"}).exitCode, 0);
    }
  });
  const ProgramRun all = run({"--emulate", list, "update", pad, "--all", "--yes"});
  // Joined before the first check: the thread uses locals by reference, and the history is
  // complete only when both writers have ended.
  second.join();
  EXPECT_EQ(all.exitCode, 0) << all.err;
  const std::vector<Record> records = kept();
  // Eight records from --all and three from the other thread.
  ASSERT_EQ(records.size(), 11u);
  std::set<std::string> devices;
  for (const Record& record : records) {
    EXPECT_EQ(record.outcome, "succeeded");
    // The image's name is part of the key because sim:hidraw0 exists in both runs. The three rom
    // updates fall together into one entry, so 8 + 1 = 9 remain.
    devices.insert(record.path + " " + record.imageFile);
  }
  EXPECT_EQ(devices.size(), 9u) << "the 8 devices of --all, and the other run's device";
}

// A history that cannot be written never stops an update: it is told once, on one line.
TEST_F(HistoryProgramTest, AHistoryThatCannotBeWrittenIsOneWarning) {
  const std::string pad = write("pad.dat", jlImage(0x0200));
  // A plain file where a folder is needed: no folder can be made at "file", so a history below it
  // can't be created.
  write("file", {1});
  // The opposite case: the history's own path is taken by a folder, so it can't be opened as a
  // file.
  std::filesystem::create_directories(dir_ / "folder.jsonl");
  std::vector<std::string> places{utf8FromPath(dir_ / "file" / "history.jsonl"),
                                  utf8FromPath(dir_ / "folder.jsonl")};
#ifndef _WIN32
  // This device can be opened, but writes to it fail as if the disk were full. It covers a failure
  // that shows only when the record is written.
  places.push_back("/dev/full");
#endif
  for (const std::string& place : places) {
    SCOPED_TRACE(place);
    // One device, then three in one run: three records that can't be kept must still give a single
    // warning.
    for (const char* models : {"packet", "packet,jl,packet"}) {
      std::vector<std::string> args{"--emulate", models, "update", pad, "--yes"};
      if (std::string(models).find(',') != std::string::npos) {
        args.push_back("--all");
      }
      const ProgramRun ran = run(args, "", {}, place);
      EXPECT_EQ(ran.exitCode, 0) << ran.err;
      const auto warning = ran.err.find("Warning: the update history could not be kept (");
      // ASSERT, because the next search starts at `warning + 1`, which would wrap round to 0 if
      // nothing had been found.
      ASSERT_NE(warning, std::string::npos) << ran.err;
      EXPECT_EQ(ran.err.find("Warning", warning + 1), std::string::npos) << ran.err;
      EXPECT_NE(ran.err.find("); the update goes on.\n", warning), std::string::npos) << ran.err;
    }
  }
  // A missing folder is made; --no-history and VANTIX_HISTORY=off keep nothing.
  const std::string deep = utf8FromPath(dir_ / "a" / "b" / "history.jsonl");
  EXPECT_EQ(run({"--emulate", "packet", "update", pad, "--yes"}, "", {}, deep).err.find("Warning"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(pathFromUtf8(deep)));
  // The earlier runs in this test were all given another place, so the default history file does
  // not exist yet. If either of these two runs kept a record, the check below would find the file.
  run({"--emulate", "packet", "update", pad, "--yes", "--no-history"});
  run({"--emulate", "packet", "update", pad, "--yes"}, "", {"VANTIX_HISTORY=off"});
  EXPECT_FALSE(std::filesystem::exists(pathFromUtf8(historyFile())));
}

// An emulated device's updates stay out of the user's own history (the state folder's); they
// are kept only where VANTIX_HISTORY_FILE names a file for them, as this test's other runs do.
TEST_F(HistoryProgramTest, AnEmulatedRunStaysOutOfTheUsersHistory) {
  static const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  const std::string pad = write("pad.dat", jlImage(0x0200));
  const std::vector<std::string> user{"VANTIX_HISTORY=on",
                                      "VANTIX_HISTORY_FILE=", "HOME=" + utf8FromPath(dir_ / "home"),
                                      "XDG_STATE_HOME=" + utf8FromPath(dir_ / "home" / "state"),
                                      "LOCALAPPDATA=" + utf8FromPath(dir_ / "home" / "local")};
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--emulate", "packet", "update", pad, "--yes"},
        {"--emulate", "packet,jl", "update", pad, "--all", "--yes"}}) {
    const ProgramRun ran = test::runProgram(program, args, "", user);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    EXPECT_EQ(ran.err.find("Warning"), std::string::npos) << ran.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home")) << "no state folder made, no record kept";
  EXPECT_EQ(test::runProgram(program, {"history"}, "", user).out, "No updates recorded yet.\n");
  // Named for it, the history keeps it.
  EXPECT_EQ(run({"--emulate", "packet", "update", pad, "--yes"}).exitCode, 0);
  EXPECT_EQ(kept().size(), 1u);
}

// The bench report: the run's records, skipped devices and why included, as CSV or JSON.
TEST_F(HistoryProgramTest, TheBenchReportHoldsEveryDevice) {
  const std::string pad = write("pad.dat", jlImage(0x0200));
  const std::string csvPath = utf8FromPath(dir_ / "report.csv");
  const std::string jsonPath = utf8FromPath(dir_ / "report.json");
  for (const std::string& report : {csvPath, jsonPath}) {
    const ProgramRun ran =
        run({"--emulate", "packet,rom,packet", "update", pad, "--all", "--yes", "--report", report},
            "", {"VANTIX_EMULATE_LEAVE_AFTER=12", "VANTIX_EMULATE_FAULTY=2"});
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
  }
  std::ifstream csvFile(pathFromUtf8(csvPath), std::ios::binary);
  const std::string csv{std::istreambuf_iterator<char>(csvFile), std::istreambuf_iterator<char>()};
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")), history::csvHeader());
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 4) << csv;
  EXPECT_NE(csv.find(",sim:hidraw1,rom_controller,1.10,pad.dat,"), std::string::npos) << csv;

  std::ifstream jsonFile(pathFromUtf8(jsonPath));
  const nlohmann::json json = nlohmann::json::parse(jsonFile);
  ASSERT_EQ(json.size(), 3u);
  const struct {
    const char* outcome;
    const char* reason;
  } expected[] = {{"succeeded", "none"}, {"skipped", "not_for_image"}, {"failed", "device_left"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(json[i]["path"], "sim:hidraw" + std::to_string(i));
    EXPECT_EQ(json[i]["outcome"], expected[i].outcome);
    EXPECT_EQ(json[i]["reason"], expected[i].reason);
    EXPECT_EQ(json[i]["image_sha256"], sha256Of(jlImage(0x0200)));
  }
  // The skipped device is only in the report, not in the history.
  EXPECT_EQ(kept().size(), 4u);

  const ProgramRun unwritable =
      run({"--emulate", "packet", "update", pad, "--yes", "--report", utf8FromPath(dir_)});
  EXPECT_EQ(unwritable.exitCode, 0);
  EXPECT_NE(unwritable.err.find("The report could not be written: "), std::string::npos);
}

// A device skipped keeps in its row what `list` knew of it: its version before, and the times
// of the run that skipped it.
TEST_F(HistoryProgramTest, ASkippedRowKeepsTheVersionBefore) {
  const std::string pad = write("pad.dat", jlImage(0x0200));
  std::filesystem::create_directories(dir_ / "roms");
  write("roms/rom.dat", romImage(0x0120));
  const std::string roms = utf8FromPath(dir_ / "roms");
  const struct Case {
    const char* name;
    std::vector<std::string> args;  ///< after --emulate
    std::size_t row;
    const char* reason;
    const char* versionBefore;  ///< as `list` tells it
  } cases[] = {
      {"not for the image, on a bench",
       {"packet,rom", "update", pad, "--all", "--yes"},
       1,
       "not_for_image",
       "1.10"},
      {"not for the image, alone", {"rom", "update", pad, "--yes"}, 0, "not_for_image", "1.10"},
      {"up to date",
       {"rom,rom", "update", write("same.dat", romImage(0x0110)), "--all", "--yes"},
       1,
       "up_to_date",
       "1.10"},
      {"no image of the folder for it",
       {"packet,rom", "update", "--images", roms, "--all", "--yes"},
       0,
       "no_image_for_it",
       "2.72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string report = utf8FromPath(dir_ / "skipped.json");
    std::vector<std::string> args{"--emulate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--report", report});
    const ProgramRun ran = run(args);
    std::ifstream reportFile(pathFromUtf8(report));
    const nlohmann::json rows = nlohmann::json::parse(reportFile);
    ASSERT_GT(rows.size(), c.row) << ran.err;
    const nlohmann::json& row = rows[c.row];
    EXPECT_EQ(row["outcome"], "skipped");
    EXPECT_EQ(row["reason"], c.reason);
    EXPECT_EQ(row["version_before"], c.versionBefore);
    const nlohmann::json listed =
        nlohmann::json::parse(run({"--emulate", c.args[0], "list", "--json"}).out)[c.row];
    EXPECT_EQ(row["version_before"], listed["version"]);
    EXPECT_TRUE(hasShape(row["started_at"].get<std::string>(), "9999-99-99T99:99:99.999Z")) << row;
  }
}

// Like jlImage(), but with a product id to choose. The default 0x3013 suits both the jl and the
// receiver device; another id lets a test make an image that those two must pass over.
std::vector<std::uint8_t> headerImage(std::uint16_t version, std::uint32_t pid = 0x3013) {
  sim::JlImageRecipe recipe;
  recipe.version = version;
  recipe.pid = pid;
  recipe.payload = sim::patternPayload(2000, 9);
  return sim::buildJlImage(sim::keepingItsVersion(recipe));
}

// --images DIR: each device gets the image of the folder made for it with the highest version,
// and says which; a device no image is for is skipped, two best images are no choice.
TEST_F(HistoryProgramTest, ImagesFromAFolderGoToTheDevicesTheyAreFor) {
  std::filesystem::create_directories(dir_ / "images");
  write("images/rom_112.dat", romImage(0x0112));
  write("images/rom_120.dat", romImage(0x0120));
  write("images/pad_200.dat", headerImage(0x0200));
  write("images/pad_274.dat", headerImage(0x0274));
  write("images/other_300.dat", headerImage(0x0300, 0x3012));  // another jl product's
  write("images/notes.txt", {'h', 'i', '\n'});
  std::filesystem::create_directories(dir_ / "images" / "sub.dat");
  const std::string folder = utf8FromPath(dir_ / "images");

  const ProgramRun all =
      run({"--emulate", "rom,receiver,packet", "update", "--images", folder, "--all", "--yes"});
  EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
  EXPECT_NE(all.out.find("sim:hidraw0: Using " + utf8FromPath(dir_ / "images" / "rom_120.dat") +
                         " (version 1.20) for the device sim:hidraw0 (1209:3209)."),
            std::string::npos)
      << all.out;
  std::map<std::string, std::string> chosen;
  for (const Record& record : kept()) {
    EXPECT_EQ(record.outcome, "succeeded") << record.path;
    chosen[record.path] = record.imageFile + " " + record.imageVersion;
  }
  const std::map<std::string, std::string> expected{
      {"sim:hidraw0", "rom_120.dat 1.20"},
      {"sim:hidraw1", "pad_274.dat 6.28"},   // the receiver is jl product 0x3013
      {"sim:hidraw2", "other_300.dat 7.68"}  // a packet device takes any header image
  };
  EXPECT_EQ(chosen, expected);

  // Two best images, and a device no image is for.
  write("images/rom_120_copy.dat", romImage(0x0120));
  const ProgramRun tie = run({"--emulate", "rom", "update", "--images", folder, "--yes"});
  EXPECT_EQ(tie.exitCode, 1);
  EXPECT_NE(tie.err.find("rom_120.dat and rom_120_copy.dat are both the highest version (1.20) "
                         "for the device sim:hidraw0 (1209:3209): no choice can be made"),
            std::string::npos)
      << tie.err;
  std::filesystem::create_directories(dir_ / "roms");
  write("roms/rom.dat", romImage(0x0120));
  const std::string roms = utf8FromPath(dir_ / "roms");
  const std::string report = utf8FromPath(dir_ / "report.json");
  const ProgramRun skipped = run({"--emulate", "packet,rom", "update", "--images", roms, "--all",
                                  "--yes", "--report", report});
  EXPECT_EQ(skipped.exitCode, 0) << skipped.err;
  EXPECT_NE(skipped.out.find("sim:hidraw0: skipped, no image is for it\n"
                             "sim:hidraw1: updated\n"),
            std::string::npos)
      << skipped.out;
  std::ifstream reportFile(pathFromUtf8(report));
  const nlohmann::json json = nlohmann::json::parse(reportFile);
  ASSERT_EQ(json.size(), 2u);
  EXPECT_EQ(json[0]["reason"], "no_image_for_it");
  EXPECT_EQ(json[1]["image_file"], "rom.dat");
  const ProgramRun none = run({"--emulate", "packet", "update", "--images", roms, "--yes"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_NE(none.err.find("No image in " + roms + " is for the device sim:hidraw0"),
            std::string::npos)
      << none.err;

  const struct {
    std::vector<std::string> args;
    int exitCode;
  } usage[] = {
      {{"--emulate", "rom", "update", "--yes"}, 2},
      {{"--emulate", "rom", "update", write("x.dat", romImage()), "--images", roms}, 2},
      {{"--emulate", "rom", "update", "--images", utf8FromPath(dir_ / "none")}, 1},
  };
  for (const auto& c : usage) {
    EXPECT_EQ(run(c.args).exitCode, c.exitCode);
  }
}

#ifndef _WIN32

std::string contentOf(const std::string& path) {
  std::ifstream file(pathFromUtf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An image whose file name is no UTF-8: every writer of the run (the JSON on standard output,
// the history, the bench report) spells the name's other bytes out as `info --json` does, and
// the exit status is the device's: flashed and verified is a success.
TEST_F(HistoryProgramTest, AFileNameThatIsNotUtf8IsSpeltOutByEveryWriter) {
  const std::string image = write("bad\xff.dat", romImage());
  const std::string spelt = "bad\\xFF.dat";
  const std::string jsonReport = utf8FromPath(dir_ / "report.json");
  const std::string csvReport = utf8FromPath(dir_ / "report.csv");
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::size_t devices;
  } cases[] = {
      {"one device", {"--emulate", "rom", "update", image, "--yes", "--json"}, 1},
      {"all of them", {"--emulate", "rom,rom", "update", image, "--yes", "--all", "--json"}, 2},
      {"a JSON report", {"--emulate", "rom", "update", image, "--yes", "--report", jsonReport}, 1},
      {"a CSV report", {"--emulate", "rom", "update", image, "--yes", "--report", csvReport}, 1},
  };
  std::size_t records = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramRun ran = run(c.args);
    EXPECT_EQ(ran.exitCode, 0) << ran.err;
    records += c.devices;
    EXPECT_TRUE(isUtf8(ran.out));
    if (!ran.out.empty() && ran.out.front() == '{') {
      const nlohmann::json json = nlohmann::json::parse(ran.out);
      const nlohmann::json& first = json.contains("devices") ? json["devices"][0] : json;
      EXPECT_EQ(first["image_file"], spelt);
      EXPECT_EQ(first["outcome"], "succeeded");
      EXPECT_EQ(json["exit_code"], 0);
    }
  }
  const std::string history = contentOf(historyFile());
  EXPECT_TRUE(isUtf8(history));
  const std::vector<Record> kept = this->kept();
  ASSERT_EQ(kept.size(), records);
  for (const Record& record : kept) {
    EXPECT_EQ(record.imageFile, spelt);
    EXPECT_EQ(record.outcome, "succeeded");
  }
  const std::string json = contentOf(jsonReport);
  EXPECT_TRUE(isUtf8(json));
  EXPECT_EQ(nlohmann::json::parse(json)[0]["image_file"], spelt);
  const std::string csv = contentOf(csvReport);
  EXPECT_TRUE(isUtf8(csv));
  EXPECT_NE(csv.find("," + spelt + ","), std::string::npos) << csv;
}
#endif

// A jl controller that has not told its product (one in its boot loader, one whose update
// goes the normal way) takes an image of any product: `update IMAGE` flashes it, and so
// `info IMAGE --device` says it fits and `update --images` chooses it. A receiver, which
// tells its product when probed, is still held to it.
TEST_F(HistoryProgramTest, TheProductIsComparedOnlyWhereTheUpdateComparesIt) {
  std::filesystem::create_directories(dir_ / "boot");
  const std::string image = write("boot/other_product.dat", headerImage(0x0300, 0x1234));
  const std::string folder = utf8FromPath(dir_ / "boot");
  const struct {
    const char* model;
    bool fits;
  } cases[] = {{"jl-boot", true}, {"jl-normal", true}, {"receiver", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const ProgramRun info =
        run({"--emulate", c.model, "info", image, "--device", "sim:hidraw0", "--json"});
    EXPECT_EQ(info.exitCode, c.fits ? 0 : 1) << info.err;
    const nlohmann::json verdict = nlohmann::json::parse(info.out)["device"];
    EXPECT_EQ(verdict["fits"], c.fits);
    EXPECT_EQ(verdict["reason"], c.fits ? "fits" : "another_product");

    const ProgramRun chosen = run({"--emulate", c.model, "update", "--images", folder, "--yes"});
    EXPECT_EQ(chosen.exitCode, c.fits ? 0 : 1) << chosen.err;
    // By its name: the command line spells the folder with the platform's separators.
    EXPECT_EQ(
        chosen.out.find("other_product.dat (version 7.68) for the device") != std::string::npos,
        c.fits)
        << chosen.out;
    if (c.fits) {
      EXPECT_NE(chosen.out.find("now 7.68, verified"), std::string::npos) << chosen.out;
      // The same file given by name: the update and the fit check agree.
      EXPECT_EQ(run({"--emulate", c.model, "update", image, "--yes"}).exitCode, 0);
    }
  }
}

// `info DIR` tells what each file of the folder is for.
TEST_F(HistoryProgramTest, InfoOnAFolderTellsWhatEachImageIsFor) {
  std::filesystem::create_directories(dir_ / "images");
  write("images/rom.dat", romImage(0x0120));
  // Also a ROM image, but with another layout. The listing must give it to rom_controller_0183 and
  // not to rom_controller.
  write("images/rom0183.dat", sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 40)));
  write("images/pad.dat", headerImage(0x0200));
  write("images/other.dat", headerImage(0x0300, 0x1234));  // no jl product's
  write("images/notes.txt", {'h', 'i', '\n'});
  const std::string folder = utf8FromPath(dir_ / "images");
  const ProgramRun text = run({"info", folder});
  EXPECT_EQ(text.exitCode, 0);
  // The whole output is compared, so the order counts: files are sorted by name, and "rom.dat"
  // precedes "rom0183.dat" because '.' sorts before '0'. An image that suits several kinds lists
  // them all on one line, and a file that suits none is still named.
  EXPECT_EQ(text.out,
            "notes.txt: not an image for any device\n"
            "other.dat: packet_boot_loader 7.68\n"
            "pad.dat: jl_controller 5.12 (jl product 3013), receiver 5.12 (jl product 3013), "
            "packet_boot_loader 5.12\n"
            "rom.dat: rom_controller 1.20\n"
            "rom0183.dat: rom_controller_0183 1.12\n");
  const nlohmann::json json = nlohmann::json::parse(run({"info", folder, "--json"}).out);
  ASSERT_EQ(json.size(), 5u);
  // The JSON keeps the order of the text: notes, other, pad, then rom at index 3.
  EXPECT_EQ(json[3]["file"], "rom.dat");
  EXPECT_EQ(json[3]["sha256"], sha256Of(romImage(0x0120)));
  EXPECT_EQ(json[3]["for"][0]["kind"], "rom_controller");
}

}  // namespace
}  // namespace vantix

// SPDX-License-Identifier: MIT
// --record FILE and --emulate replay:FILE: an update recorded on each emulated model replays to
// the same end, a recording that differs from what the host sends stops the replay there, and a
// recording holds nothing of the person who made it but the devices' ids and ports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "platform/portable/utf8_path.h"
#include "process_runner.h"
#include "sim/emulated_models.h"

namespace vantix {
namespace {

using test::ProgramRun;

ProgramRun runCli(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  static const std::string program = test::besideThisProgram(VANTIX_CLI_PROGRAM);
  return test::runProgram(program, args, "", env);
}

class RecordReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("vantix-replay-test-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string at(const std::string& name) { return utf8FromPath(dir_ / pathFromUtf8(name)); }

  /// The sample image of `model` at `image`, and a recorded update of `model` with it to FILE.
  ProgramRun recordUpdate(const std::string& model, const std::string& image,
                          const std::string& recording) {
    const ProgramRun sample = runCli({"--emulate", model, "sample-image", image});
    EXPECT_EQ(sample.exitCode, 0) << sample.err;
    return runCli({"--emulate", model, "--record", recording, "update", image, "--yes"},
                  {"VANTIX_EMULATE_READBACK=" + at("readback.bin")});
  }

  std::vector<std::string> lines(const std::string& file) {
    std::ifstream in(pathFromUtf8(file), std::ios::binary);
    std::vector<std::string> all;
    for (std::string line; std::getline(in, line);) {
      all.push_back(line);
    }
    return all;
  }
  void writeLines(const std::string& file, const std::vector<std::string>& all) {
    std::ofstream out(pathFromUtf8(file), std::ios::binary | std::ios::trunc);
    for (const std::string& line : all) {
      out << line << '\n';
    }
  }

  /// Records an update of `model`, edits its `nth` host report that is no poll, and
  /// replays it: the replay stops there.
  void expectTheEditStopsTheReplay(const std::string& model, unsigned nth);

  std::filesystem::path dir_;
};

TEST_F(RecordReplayTest, AnUpdateOfEveryModelRecordedToSuccessReplaysToTheSameEnd) {
  for (const sim::EmulatedModel& model : sim::emulatedModels()) {
    SCOPED_TRACE(model.name);
    const std::string image = at(std::string(model.name) + ".dat");
    const std::string recording = at(std::string(model.name) + ".jsonl");
    const ProgramRun recorded = recordUpdate(model.name, image, recording);
    ASSERT_EQ(recorded.exitCode, 0) << recorded.out << recorded.err;

    const std::vector<std::string> all = lines(recording);
    ASSERT_GT(all.size(), 2u);
    const nlohmann::json header = nlohmann::json::parse(all.front());
    EXPECT_EQ(header["version"], VANTIX_VERSION);
    bool outAndIn[2] = {false, false};
    for (std::size_t i = 1; i < all.size(); ++i) {
      const nlohmann::json event = nlohmann::json::parse(all[i]);
      EXPECT_TRUE(event["t"].is_number_integer() && event["vendorId"].is_number() &&
                  event["productId"].is_number() && event["port"].is_string())
          << all[i];
      outAndIn[0] = outAndIn[0] || event["event"] == "out";
      outAndIn[1] = outAndIn[1] || event["event"] == "in";
    }
    EXPECT_TRUE(outAndIn[0] && outAndIn[1]) << "reports both ways";

    const ProgramRun replayed =
        runCli({"--emulate", "replay:" + recording, "update", image, "--yes"});
    EXPECT_EQ(replayed.exitCode, 0) << replayed.err;
    EXPECT_EQ(replayed.out, recorded.out) << "the same versions, the same end";
  }
}

// A report edited in the recording stops the replay there, by its place among the recording's
// host reports: a jl exchange's third report, and a packet transfer's tenth that is no poll (the
// host's polls, which the replay passes over where the recording has none, do not hide it).
TEST_F(RecordReplayTest, ARecordingThatDiffersFromTheHostStopsTheReplayAtThatReport) {
  for (const auto& [model, place] : {std::pair{"jl", 3u}, std::pair{"packet", 10u}}) {
    SCOPED_TRACE(model);
    expectTheEditStopsTheReplay(model, place);
  }
}

void RecordReplayTest::expectTheEditStopsTheReplay(const std::string& model, unsigned nth) {
  const std::string image = at(model + ".dat");
  const std::string recording = at(model + ".jsonl");
  ASSERT_EQ(recordUpdate(model, image, recording).exitCode, 0);
  const std::vector<std::string> all = lines(recording);
  // The line of the `nth` host report that is no poll, and its place among all of them.
  std::size_t editedLine = 0;
  std::size_t place = 0;
  for (std::size_t i = 1, outs = 0, chosen = 0; i < all.size() && editedLine == 0; ++i) {
    const nlohmann::json event = nlohmann::json::parse(all[i]);
    if (event["event"] != "out") {
      continue;
    }
    ++outs;
    const bool poll = event["report"].get<std::string>().rfind("0005001d010000", 0) == 0;
    chosen += poll ? 0 : 1;
    if (chosen == nth && !poll) {
      editedLine = i;
      place = outs;
    }
  }
  ASSERT_NE(editedLine, 0u);
  nlohmann::json edited = nlohmann::json::parse(all[editedLine]);
  const std::string sent = edited["report"];
  std::string other = sent;
  other[5] = other[5] == '0' ? '1' : '0';
  edited["report"] = other;

  struct Case {
    const char* name;
    std::vector<std::string> recording;
    std::string line;
  };
  std::vector<std::string> changed = all;
  changed[editedLine] = edited.dump();
  const std::vector<std::string> cut(all.begin(), all.begin() + static_cast<long>(editedLine));
  const std::string lineNumber = std::to_string(editedLine + 1);
  const std::string report = std::to_string(place);
  for (const Case& c :
       {Case{"a changed report", changed,
             "Replay failed: the host's report " + report + " differs from the recording (line " +
                 lineNumber + "): recorded " + other + ", sent " + sent + "\n"},
        Case{"a recording cut short", cut,
             "Replay failed: the host sent report " + report +
                 " after the recording's end: " + sent + "\n"}}) {
    SCOPED_TRACE(c.name);
    const std::string file = at("edited.jsonl");
    writeLines(file, c.recording);
    const ProgramRun replayed =
        runCli({"--emulate", "replay-fast:" + file, "update", image, "--yes"});
    EXPECT_EQ(replayed.exitCode, 1);
    EXPECT_NE(replayed.err.find(c.line), std::string::npos) << replayed.err;
    EXPECT_EQ(replayed.out.find("Firmware upgraded!"), std::string::npos) << replayed.out;
  }
}

// A recording goes to a public issue: it names no file, folder, device path or user.
TEST_F(RecordReplayTest, ARecordingHoldsNoPathOrName) {
  const std::string image = at("Jane Doe's firmware/controller-update.dat");
  std::filesystem::create_directories(pathFromUtf8(image).parent_path());
  const std::string recording = at("problem.jsonl");
  ASSERT_EQ(recordUpdate("jl", image, recording).exitCode, 0);
  std::ifstream in(pathFromUtf8(recording), std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_NE(text.find("\"report\""), std::string::npos);
  std::vector<std::string> personal{"Jane Doe", "controller-update", ".dat", "hidraw",
                                    dir_.filename().string()};
  // The user's names, where a report's hex digits could not spell them by chance.
  for (const char* variable : {"USER", "USERNAME", "HOME", "USERPROFILE", "COMPUTERNAME"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr &&
        std::string(value).find_first_not_of("0123456789abcdef") != std::string::npos) {
      personal.emplace_back(value);
    }
  }
  for (const std::string& word : personal) {
    EXPECT_EQ(text.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "cli/progress_board.h"
#include "support/temporary_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vantix::cli {
namespace {

std::string contents(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    text.push_back(static_cast<char>(c));
  }
  return text;
}

// On a terminal the bars stand below the messages: each change takes the cursor back up over
// the bars drawn, clears them, and draws them again; a message is written in their place.
TEST(ProgressBoardTest, OnATerminalMessagesStandAboveTheBarsDrawnInPlace) {
  std::FILE* out = test::temporaryStream();
  ProgressBoard board(out, true);
  board.progress("a", 50);
  board.progress("bb", 100);
  board.line(out, "a: done");
  board.end();
  board.progress("a", 60);  // after the end nothing is redrawn

  const std::string half = "a  [###############...............]  50%\n";
  const std::string full = "bb [##############################] 100%\n";
  // The ids line up: their column is as wide as the longest id drawn.
  const std::string alone = "a [###############...............]  50%\n";
  EXPECT_EQ(contents(out),
            alone + "\x1b[1F\x1b[J" + half + full + "\x1b[2F\x1b[J" + "a: done\n" + half + full);
  std::fclose(out);
}

// A bar only goes forward; a narrow terminal gets shorter bars, or the percentages alone, and
// no line as wide as the terminal (it would wrap, and the redraw would climb too few lines).
TEST(ProgressBoardTest, BarsGoForwardAndFitANarrowTerminal) {
  const struct {
    int columns;
    const char* drawn;
  } cases[] = {
      {30, "sim:hidraw0 [#####.....]  50%\n"},
      {16, "im:hidraw0  50%\n"},
      {10, "raw0  50%\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    std::FILE* out = test::temporaryStream();
    ProgressBoard board(out, true, c.columns);
    board.progress("sim:hidraw0", 50);
    board.progress("sim:hidraw0", 0);
    EXPECT_EQ(contents(out), c.drawn);
    EXPECT_LT(std::string(c.drawn).size() - 1, static_cast<std::size_t>(c.columns));
    std::fclose(out);
  }
}

// The bars stand in the order given (the hub's ports), whichever device starts first.
TEST(ProgressBoardTest, BarsKeepTheOrderGiven) {
  std::FILE* out = test::temporaryStream();
  ProgressBoard board(out, true, 40);
  board.setOrder({"a", "b", "c"});
  board.progress("c", 10);
  board.progress("a", 20);
  board.progress("x", 30);
  board.progress("b", 40);
  const std::string text = contents(out);
  const std::string last = text.substr(text.rfind("\x1b[J") + 3);
  EXPECT_EQ(last.substr(0, 1) + last.substr(last.find('\n') + 1, 1) +
                last.substr(last.find('\n', last.find('\n') + 1) + 1, 1),
            "abc")
      << last;
  EXPECT_EQ(last.back(), '\n');
  EXPECT_NE(last.find("x ["), std::string::npos);
  EXPECT_GT(last.find("x ["), last.find("c ["));
  std::fclose(out);
}

TEST(ProgressBoardTest, ElsewhereEveryChangeIsALineNamingItsDevice) {
  std::FILE* progress = test::temporaryStream();
  std::FILE* out = test::temporaryStream();
  ProgressBoard board(progress, false);
  board.progress("sim:hidraw1", 7);
  board.line(out, "sim:hidraw1: done");
  board.progress("sim:hidraw0", 130);

  EXPECT_EQ(contents(progress), "progress sim:hidraw1 7\nprogress sim:hidraw0 100\n");
  EXPECT_EQ(contents(out), "sim:hidraw1: done\n");
  std::fclose(progress);
  std::fclose(out);
}

}  // namespace
}  // namespace vantix::cli

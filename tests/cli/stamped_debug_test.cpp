// SPDX-License-Identifier: MIT
#include "cli/stamped_debug.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantix::cli {
namespace {

class Lines final : public DebugOutput {
 public:
  void write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Each line the updater writes gets the time since the start in front; a text of several
// lines becomes several, and empty lines are dropped.
TEST(StampedDebugTest, EveryLineIsStampedAndNoneIsEmpty) {
  Lines lines;
  std::chrono::nanoseconds now = std::chrono::seconds(100);
  StampedDebugOutput debug(lines, [&now] { return now; });
  debug.write("first\n");
  now += std::chrono::milliseconds(1234);
  debug.write("\nsecond\r\n\r\nthird");
  debug.write("\n");
  debug.write("   \n");
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"[   0.000] first\n", "[   1.234] second\n",
                                                   "[   1.234] third\n"}));
}

}  // namespace
}  // namespace vantix::cli

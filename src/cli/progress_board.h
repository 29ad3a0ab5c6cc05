// SPDX-License-Identifier: MIT
// The progress of several updates at once (`update --all`): one line per device. On a
// terminal each device has a bar of its own below the messages, redrawn in place; otherwise
// every change is a line "progress ID N". Messages of the runs go through the board, so that
// on a terminal they stand above the bars instead of inside one.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vantix::cli {

/// A bar as wide as fits in `columns` beside `besides` other characters, at most `widest`;
/// 0 when not even a short one fits (the percentage is then shown alone). A line one column
/// short of the width never makes the terminal wrap, so a redraw never starts a new line.
int barWidthFor(int columns, int besides, int widest);

class ProgressBoard {
 public:
  /// Bars go to `progress`; `terminal` says whether it is one (bars drawn in place), and
  /// `columns` how wide it is (0: asked of the terminal at each redraw).
  ProgressBoard(std::FILE* progress, bool terminal, int columns = 0);

  /// The bars stand in this order of their ids, whatever order their devices start in (ids not
  /// named come last, in the order they come).
  void setOrder(std::vector<std::string> ids);

  /// The device `id` has reached `percent` (0 to 100). A bar only goes forward: a lower
  /// percentage than the one shown is left out.
  void progress(const std::string& id, int percent);
  /// Prints `text` as a line of its own on `stream`.
  void line(std::FILE* stream, const std::string& text);
  /// The runs are over: the bars stay as they stand, and later output starts below them.
  void end();

 private:
  void eraseBars();
  void drawBars();

  std::mutex mutex_;
  std::FILE* progress_;
  bool terminal_;
  int columns_;
  std::vector<std::string> order_;
  std::vector<std::pair<std::string, int>> bars_;
  int drawnLines_ = 0;
  bool ended_ = false;
};

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "cli/progress_board.h"

#include <algorithm>

#include "platform/terminal.h"

namespace vantix::cli {

int barWidthFor(int columns, int besides, int widest) {
  constexpr int kNarrowest = 8;
  // With 18 other characters and a widest of 30, 80 columns leave 61 and give 30, 30 columns give
  // 11, and 26 columns leave 7, too few, so 0.
  const int room = columns - 1 - besides;
  return room < kNarrowest ? 0 : std::min(room, widest);
}

ProgressBoard::ProgressBoard(std::FILE* progress, bool terminal, int columns)
    : progress_(progress), terminal_(terminal), columns_(columns) {}

void ProgressBoard::progress(const std::string& id, int percent) {
  std::lock_guard lock(mutex_);
  percent = std::clamp(percent, 0, 100);
  auto bar = std::find_if(bars_.begin(), bars_.end(), [&](const auto& b) { return b.first == id; });
  if (bar == bars_.end()) {
    const auto rank = [this](const std::string& of) {
      // An id missing from order_ ranks as order_.size(), behind every named one.
      return std::find(order_.begin(), order_.end(), of) - order_.begin();
    };
    // The strict comparison puts a new bar behind those of equal rank, so unnamed ids keep their
    // order of arrival.
    const auto after = std::find_if(bars_.begin(), bars_.end(),
                                    [&](const auto& b) { return rank(b.first) > rank(id); });
    bars_.emplace(after, id, percent);
  } else if (percent <= bar->second) {
    // An equal percentage stops here too, so a repeated report prints no second line.
    return;
  } else {
    bar->second = percent;
  }
  if (!terminal_) {
    std::fprintf(progress_, "progress %s %d\n", id.c_str(), percent);
    std::fflush(progress_);
    return;
  }
  if (ended_) {
    return;
  }
  eraseBars();
  drawBars();
}

void ProgressBoard::setOrder(std::vector<std::string> ids) {
  std::lock_guard lock(mutex_);
  order_ = std::move(ids);
}

void ProgressBoard::line(std::FILE* stream, const std::string& text) {
  std::lock_guard lock(mutex_);
  if (!terminal_ || ended_) {
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
    return;
  }
  eraseBars();
  std::fprintf(stream, "%s\n", text.c_str());
  std::fflush(stream);
  drawBars();
}

void ProgressBoard::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

void ProgressBoard::eraseBars() {
  // Terminals take a count of 0 as 1, so without this check the first drawing would wipe the line
  // above it.
  if (drawnLines_ > 0) {
    // Up to the first bar's line, and everything from there on cleared.
    std::fprintf(progress_, "\x1b[%dF\x1b[J", drawnLines_);
    drawnLines_ = 0;
  }
}

void ProgressBoard::drawBars() {
  constexpr int kWidest = 30;
  const int columns = columns_ > 0 ? columns_ : platform::terminalColumns(progress_);
  // " 100%" beside the id; an id too long for the line keeps its end, which tells the devices
  // apart.
  const int idRoom = std::max(1, columns - 1 - 5);
  std::size_t idWidth = 0;
  for (const auto& bar : bars_) {
    idWidth = std::max(idWidth, std::min(bar.first.size(), static_cast<std::size_t>(idRoom)));
  }
  // "ID [" and "] 100%" beside the bar.
  const int width = barWidthFor(columns, static_cast<int>(idWidth) + 8, kWidest);
  for (const auto& [fullId, percent] : bars_) {
    const std::string id =
        fullId.size() > idWidth ? fullId.substr(fullId.size() - idWidth) : fullId;
    if (width == 0) {
      std::fprintf(progress_, "%-*s %3d%%\n", static_cast<int>(idWidth), id.c_str(), percent);
      continue;
    }
    std::string filled(static_cast<std::size_t>(percent * width / 100), '#');
    filled.resize(static_cast<std::size_t>(width), '.');
    std::fprintf(progress_, "%-*s [%s] %3d%%\n", static_cast<int>(idWidth), id.c_str(),
                 filled.c_str(), percent);
  }
  drawnLines_ = static_cast<int>(bars_.size());
  std::fflush(progress_);
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "history/history_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>

#include "platform/portable/binary_file.h"
#include "platform/portable/utf8_path.h"
#include "platform/user_files.h"

namespace vantix::history {
namespace {

/// A line longer than this holds no record; it is skipped without being held.
constexpr std::size_t kLongestLine = 1 << 20;
constexpr std::size_t kChunk = 1 << 16;
/// What forEachNewestFirst() reads at once.
constexpr std::size_t kWindow = 1 << 20;

/// Creates the folder `file` is to be in. Returns why it could not, or an empty string.
std::string makeFolderFor(const std::filesystem::path& file) {
  const std::filesystem::path folder = file.parent_path();
  if (folder.empty()) {
    return {};
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return utf8FromPath(folder) + ": " + error.message();
  }
  return {};
}

/// Writes `bytes` to `path` with one call. `append` adds them at the file's end (the system
/// places each write there whole); otherwise the file is replaced.
std::string writeOnce(const std::string& path, const std::string& bytes, bool append) {
  const std::filesystem::path file = pathFromUtf8(path);
  if (std::string problem = makeFolderFor(file); !problem.empty()) {
    return problem;
  }
  return platform::writeFileOnce(file, path, bytes, append);
}

}  // namespace

Location historyLocation(bool disabled) {
  Location location;
  const std::string setting = platform::environmentText("VANTIX_HISTORY");
  location.enabled = !disabled && setting != "off" && setting != "0";
  location.path = platform::environmentText("VANTIX_HISTORY_FILE");
  if (!location.path.empty()) {
    location.named = true;
    return location;
  }
  const platform::StateFolder folder = platform::userStateFolder();
  if (folder.path.empty()) {
    location.problem = folder.problem;
    return location;
  }
  location.path = utf8FromPath(folder.path / "history.jsonl");
  return location;
}

std::string appendRecord(const std::string& path, const Record& record) {
  // Writers of one process take turns here; writers of other processes are kept apart by the
  // system's append (Linux) or the byte lock (Windows). Wine does not set one handle's lock
  // against another handle of the same process, so threads need their own turn.
  static std::mutex turn;
  const std::string line = toJson(record) + "\n";
  const std::lock_guard<std::mutex> hold(turn);
  return writeOnce(path, line, true);
}

std::string writeWholeFile(const std::string& path, const std::string& text) {
  return writeOnce(path, text, false);
}

Reader::Reader(const std::string& path) {
  const std::filesystem::path file = pathFromUtf8(path);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    opened_ = error && error != std::errc::no_such_file_or_directory ? Opened::Unreadable
                                                                     : Opened::Missing;
    problem_ = error ? error.message() : std::string();
    return;
  }
  if (std::filesystem::is_directory(file, error)) {
    opened_ = Opened::Unreadable;
    problem_ = std::make_error_code(std::errc::is_a_directory).message();
    return;
  }
  file_ = openBinaryForReading(file);
  if (file_ == nullptr) {
    opened_ = Opened::Unreadable;
    problem_ = std::strerror(errno);
    return;
  }
  opened_ = Opened::Yes;
  buffer_.resize(kChunk);
}

Reader::~Reader() {
  if (file_ != nullptr) {
    std::fclose(file_);
  }
}

void Reader::forEach(const std::function<void(Record&&, std::uint64_t offset)>& each) {
  if (file_ == nullptr || !seekTo(file_, 0)) {
    return;
  }
  std::string pending;    // the start of a line that goes on in the next chunk
  bool overlong = false;  // the line in `pending` is too long to hold a record
  std::uint64_t lineStart = 0;
  std::uint64_t position = 0;
  const auto endLine = [&](std::string_view line) {
    if (!overlong && !line.empty()) {
      if (std::optional<Record> record = parseRecord(line)) {
        each(std::move(*record), lineStart);
      } else {
        ++skipped_;
      }
    } else if (overlong) {
      ++skipped_;
    }
    overlong = false;
  };
  for (;;) {
    const std::size_t count = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    if (count == 0) {
      break;
    }
    std::string_view chunk(buffer_.data(), count);
    std::size_t from = 0;
    while (from < chunk.size()) {
      const std::size_t newline = chunk.find('\n', from);
      if (newline == std::string_view::npos) {
        if (!overlong) {
          pending.append(chunk.substr(from));
          if (pending.size() > kLongestLine) {
            overlong = true;
            pending.clear();
          }
        }
        break;
      }
      const std::string_view piece = chunk.substr(from, newline - from);
      if (pending.empty()) {
        endLine(piece);
      } else {
        if (!overlong) {
          pending.append(piece);
        }
        endLine(pending);
        pending.clear();
      }
      lineStart = position + newline + 1;
      from = newline + 1;
    }
    position += count;
  }
  // A last line without its end: whole if it parses, torn if not.
  if (!pending.empty() || overlong) {
    endLine(pending);
  }
}

void Reader::forEachNewestFirst(const std::function<bool(Record&&)>& each) {
  if (file_ == nullptr || std::fseek(file_, 0, SEEK_END) != 0) {
    return;
  }
  const std::int64_t size = platform::openFileLength(file_);
  if (size < 0) {
    return;
  }
  // Blocks from the end back. `data` is a block with the start of the line that went on into
  // the block after it (`tail`); every line but its first is whole.
  std::uint64_t position = static_cast<std::uint64_t>(size);
  std::string tail;
  bool overlong = false;  // the line in `tail` is too long to hold a record
  std::string data;
  std::vector<std::size_t> newlines;  // where the block's lines end
  const auto line = [&](std::string_view text) {
    if (text.empty()) {
      return true;
    }
    std::optional<Record> record = parseRecord(text);
    if (!record) {
      ++skipped_;
      return true;
    }
    return each(std::move(*record));
  };
  while (position > 0) {
    const std::uint64_t start = position > kWindow ? position - kWindow : 0;
    data.resize(static_cast<std::size_t>(position - start));
    if (!seekTo(file_, start) || std::fread(data.data(), 1, data.size(), file_) != data.size()) {
      return;
    }
    position = start;
    data += tail;
    newlines.clear();
    const char* const first = data.data();
    const char* const last = first + data.size();
    for (const char* at = first; at < last;) {
      const auto* found =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(last - at)));
      if (found == nullptr) {
        break;
      }
      newlines.push_back(static_cast<std::size_t>(found - first));
      at = found + 1;
    }
    std::size_t end = data.size();
    for (auto newline = newlines.rbegin(); newline != newlines.rend(); ++newline) {
      if (overlong) {
        ++skipped_;
        overlong = false;
      } else if (!line(std::string_view(data).substr(*newline + 1, end - *newline - 1))) {
        return;
      }
      end = *newline;
    }
    tail.assign(data, 0, end);
    if (tail.size() > kLongestLine) {
      overlong = true;
      tail.clear();
    }
  }
  if (overlong) {
    ++skipped_;
  } else {
    line(tail);
  }
}

}  // namespace vantix::history

// SPDX-License-Identifier: MIT
#include "platform/user_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantix::platform {

std::string environmentText(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

StateFolder userStateFolder() {
  const std::string state = environmentText("XDG_STATE_HOME");
  const std::string home = environmentText("HOME");
  // XDG_STATE_HOME counts only when it is an absolute path; a relative one is ignored.
  if (!state.empty() && state.front() == '/') {
    return {std::filesystem::path(state) / "vantix-update", {}};
  }
  if (!home.empty()) {
    return {std::filesystem::path(home) / ".local" / "state" / "vantix-update", {}};
  }
  return {{}, "neither XDG_STATE_HOME nor HOME is set"};
}

std::string writeFileOnce(const std::filesystem::path& file, const std::string& shownPath,
                          const std::string& bytes, bool append) {
  // The system places each append at the end whole: writers of other processes need no turn.
  const int fd =
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) {
    return shownPath + ": " + std::strerror(errno);
  }
  std::string problem;
  const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written < 0) {
    problem = shownPath + ": " + std::strerror(errno);
  } else if (static_cast<std::size_t>(written) != bytes.size()) {
    problem = shownPath + ": " + std::strerror(ENOSPC);
  } else if (::fdatasync(fd) != 0) {
    problem = shownPath + ": " + std::strerror(errno);
  }
  ::close(fd);
  return problem;
}

std::int64_t openFileLength(std::FILE* file) {
  return static_cast<std::int64_t>(::ftello(file));
}

}  // namespace vantix::platform

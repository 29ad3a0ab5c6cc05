// SPDX-License-Identifier: MIT
#include "vm_processes.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace vantix::vmtest {

using namespace std::chrono_literals;

// Runs programs under test as child processes and collects what they print. A child's standard
// streams are pipes; every read goes through one poll step that appends to its two text buffers,
// and the draining and line-waiting calls repeat that step until a deadline. Reaping clears the
// pid and keeps the exit code for later callers. The device host wrapper searches its child's
// output with one shared cursor, so lines passed over by one wait are not seen by the next. The
// remaining helpers compare byte images and read logs back.
Child::Child(const std::string& program, const std::vector<std::string>& args,
             std::optional<uid_t> asUser) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; an inherited write end
  // would hold the pipe open and delay end of file. The dup2 copies on 0, 1 and 2 lack the flag
  // and survive execv.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    return;
  }
  // Built before the fork, because allocating in the child of a threaded process could hang on a
  // lock another thread held.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only system calls from here: this is a fork of a process with threads.
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Groups go first and the user id last: once setuid has given up root, the other two calls
    // would be refused.
    if (asUser &&
        (::setgroups(0, nullptr) != 0 || ::setgid(*asUser) != 0 || ::setuid(*asUser) != 0)) {
      ::_exit(126);
    }
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

Child::~Child() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    wait(5s);
  }
  closeInput();
  for (int fd : {out_, err_}) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

bool Child::send(const std::string& text) {
  return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Child::closeInput() {
  if (in_ >= 0) {
    ::close(in_);
    // Marks the end as closed, so a second call, such as the destructor's, does nothing.
    in_ = -1;
  }
}

bool Child::drain(Steady::time_point deadline) {
  while (out_ >= 0 || err_ >= 0) {
    if (!readSome(deadline)) {
      return false;
    }
  }
  return true;
}

// Unlike drain, this also ends when the program has exited but a process it started still holds
// its pipes open.
bool Child::drainUntilExit(Steady::time_point deadline) {
  while ((out_ >= 0 || err_ >= 0) && running()) {
    if (Steady::now() >= deadline) {
      return false;
    }
    // Short slices let the loop notice an exit even when no output arrives.
    readSome(std::min(deadline, Steady::now() + 100ms));
  }
  // What the program wrote before it ended is in the pipes already.
  while ((out_ >= 0 || err_ >= 0) && readSome(Steady::now() + 10ms)) {
  }
  return true;
}

// Moves `from` past each complete line it examines, matching or not; an unfinished line stays for
// later. With "node none\nrep" and `from` 0, the cursor stops at 10.
std::optional<std::string> Child::waitForLine(const std::string& prefix, std::size_t& from,
                                              Steady::time_point deadline) {
  for (;;) {
    for (std::size_t end; (end = output.find('\n', from)) != std::string::npos;) {
      const std::string line = output.substr(from, end - from);
      from = end + 1;
      if (line.rfind(prefix, 0) == 0) {
        return line;
      }
    }
    if (out_ < 0 || !readSome(deadline)) {
      return std::nullopt;
    }
  }
}

bool Child::running() {
  if (pid_ <= 0) {
    return false;
  }
  int status = 0;
  const pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // The pid is forgotten once reaped, since the system may reuse it and a later kill would hit a
    // stranger.
    pid_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return done == 0;
}

// If running() has already reaped the child, the loop is skipped and the stored code returned. A
// timeout, a failed waitpid and death by a signal all give -1.
int Child::wait(std::chrono::milliseconds bound) {
  const auto deadline = Steady::now() + bound;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    if (done < 0 || Steady::now() >= deadline) {
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return exitCode_;
}

void Child::stop(int signal) {
  if (pid_ > 0) {
    ::kill(pid_, signal);
    wait(10s);
  }
}

bool Child::readSome(Steady::time_point deadline) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  // Rounded up, so 0.3 ms left polls for 1 ms rather than counting as expired.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Steady::now());
  if (left <= 0ms || ::poll(fds, 2, static_cast<int>(left.count())) <= 0) {
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    int& fd = i == 0 ? out_ : err_;
    // poll ignores negative descriptors, so a closed stream costs nothing. A hang-up without data
    // also sets revents, and the read below then finds the end of file.
    if (fd < 0 || fds[i].revents == 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fd);
      fd = -1;
      continue;
    }
    (i == 0 ? output : errors).append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Output is drained before waiting, because a program blocked on a full pipe would never exit.
ProgramRun finishProgram(Child& child, std::chrono::seconds bound, bool untilExit) {
  child.closeInput();
  const auto deadline = Steady::now() + bound;
  const bool ended = untilExit ? child.drainUntilExit(deadline) : child.drain(deadline);
  EXPECT_TRUE(ended) << "the program did not end within " << bound.count() << " s";
  ProgramRun run;
  run.exitCode = ended ? child.wait(10s) : -1;
  run.out = child.output;
  run.err = child.errors;
  return run;
}

namespace {

std::vector<std::string> hostArguments(const std::string& model,
                                       std::optional<std::uint8_t> reportId,
                                       const std::string& readback,
                                       const std::vector<std::string>& options) {
  std::vector<std::string> args{"--readback", readback};
  if (reportId) {
    args.insert(args.end(), {"--report-id", std::to_string(*reportId)});
  }
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(model);
  return args;
}

}  // namespace

DeviceHost::DeviceHost(const std::string& model, std::optional<std::uint8_t> reportId,
                       const std::filesystem::path& readback,
                       const std::vector<std::string>& options)
    : readback_(readback),
      child_(VANTIX_UHID_DEVICE_HOST, hostArguments(model, reportId, readback.string(), options)) {}

std::optional<std::string> DeviceHost::waitForNode(const std::string& ids) {
  const auto deadline = Steady::now() + kNodeWait;
  while (auto line = child_.waitForLine("node ", seen_, deadline)) {
    const std::string tail = " " + ids;
    if (line->size() > tail.size() && line->ends_with(tail)) {
      // For "node /dev/hidraw3 1234:5678" the line has 27 characters and the tail 10, so 12 are
      // taken from position 5: "/dev/hidraw3".
      return line->substr(5, line->size() - 5 - tail.size());
    }
  }
  ADD_FAILURE() << "no node for " << ids << "; the device host said:\n"
                << child_.output << child_.errors;
  return std::nullopt;
}

bool DeviceHost::waitForLine(const std::string& line, std::chrono::seconds bound) {
  const auto deadline = Steady::now() + bound;
  while (auto said = child_.waitForLine(line, seen_, deadline)) {
    // The child matches prefixes only, so "reports 1" would also accept "reports 10" without this
    // check.
    if (*said == line) {
      return true;
    }
  }
  return false;
}

// Closing standard input tells the host to stop. It writes the readback file before exiting, so
// the file is opened only after the wait.
Bytes DeviceHost::finish() {
  child_.closeInput();
  EXPECT_TRUE(child_.drain(Steady::now() + 10s));
  EXPECT_EQ(child_.wait(10s), 0) << child_.errors;
  std::ifstream file(readback_, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool startsWith(const Bytes& bytes, const Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

std::string firstDifference(const Bytes& actual, const Bytes& expected) {
  // The second range is cut to the shorter length. If expected has 4 bytes and actual only the
  // first 2, the offset is 2 and the short-image message is returned.
  const auto at = std::mismatch(
      expected.begin(), expected.end(), actual.begin(),
      actual.begin() + static_cast<std::ptrdiff_t>(std::min(actual.size(), expected.size())));
  const auto offset = static_cast<std::size_t>(at.first - expected.begin());
  if (offset >= actual.size()) {
    return "the device holds only " + std::to_string(actual.size()) + " bytes";
  }
  char text[96];
  std::snprintf(text, sizeof text, "first difference at byte %zu: expected %02x, device has %02x",
                offset, expected[offset], actual[offset]);
  return text;
}

std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t at = text.size();
  // A final newline counts too, so the scan goes back through count + 1 newlines.
  for (std::size_t lines = 0; at > 0 && lines <= count; --at) {
    lines += text[at - 1] == '\n' ? 1 : 0;
  }
  return text.substr(at);
}

std::vector<Bytes> loggedReports(const std::filesystem::path& log) {
  std::vector<Bytes> reports;
  std::ifstream file(log);
  for (std::string line; std::getline(file, line);) {
    Bytes report;
    // Two hex digits make one byte: "0102ff" gives 01, 02, ff. An empty line gives an empty
    // report.
    for (std::size_t i = 0; i + 1 < line.size(); i += 2) {
      report.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
    }
    reports.push_back(std::move(report));
  }
  return reports;
}

}  // namespace vantix::vmtest

// SPDX-License-Identifier: MIT
// The terminal on Linux: isatty and TIOCGWINSZ; the signals through sigaction.
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>

namespace vantix::platform {
namespace {

std::atomic<TerminalSignalHandler> gHandler{nullptr};

void onSignal(int signal) {
  const int savedErrno = errno;
  if (const TerminalSignalHandler handler = gHandler.load()) {
    handler(signal == SIGINT    ? TerminalSignal::Interrupt
            : signal == SIGHUP  ? TerminalSignal::HangUp
            : signal == SIGTSTP ? TerminalSignal::Suspend
                                : TerminalSignal::Terminate);
  }
  errno = savedErrno;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Reads and writes of the device and the terminal go on after a handler has run.
  action.sa_flags = SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

bool isTerminal(std::FILE* stream) {
  return isatty(fileno(stream)) != 0;
}

bool canRedrawIn(std::FILE* stream) {
  return isTerminal(stream);
}

int terminalColumns(std::FILE* stream) {
  constexpr int kUsual = 80;
  winsize size{};
  if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return kUsual;
}

void takeTerminalSignals(TerminalSignalHandler handler) {
  gHandler = handler;
  handle(SIGINT, onSignal);
  handle(SIGTERM, onSignal);
  handle(SIGHUP, onSignal);
  // A reader that went away (a closed pipe, a terminal hung up) must not end the program:
  // writes then fail and are left.
  handle(SIGPIPE, SIG_IGN);
}

void releaseTerminalSignals() {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP}) {
    handle(signal, SIG_DFL);
  }
}

void holdSuspension(bool held) {
  handle(SIGTSTP, held ? onSignal : SIG_DFL);
}

namespace {

void writeAllNow(int descriptor, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(descriptor, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void writeErrorNow(std::string_view text) {
  writeAllNow(2, text);
}

void writeOutputNow(std::string_view text) {
  writeAllNow(1, text);
}

}  // namespace vantix::platform

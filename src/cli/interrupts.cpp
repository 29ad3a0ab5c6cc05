// SPDX-License-Identifier: MIT
#include "cli/interrupts.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#include <csignal>
#endif

#include "cli/cli_loop.h"
#include "cli/commands.h"

namespace vantix::cli::interrupts {
namespace {

enum Phase : int {
  kBeforeTransfer = 0,
  kQuitting = 1,  ///< the process is ending before the transfer
  kTransfer = 2,
  kWaiting = 3,    ///< --wait: no transfer runs; an interrupt ends the wait
  kWaitEnded = 4,  ///< --wait: an interrupt ended the wait
};

enum class Kind { Interrupt, Terminate, HangUp };

// Read by the handlers, which run in a signal context (POSIX) or on a thread of the system's
// (Windows): the texts are set before the handlers are installed and never change while they
// are.
std::atomic<int> gPhase{kBeforeTransfer};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gStop{false};
std::atomic<bool> gTouched{false};
std::atomic<bool> gToldNotSuspended{false};
std::atomic<CliLoop*> gLoop{nullptr};
Texts gTexts;

/// Writes `text` to standard error without taking any lock.
void writeError(const std::string& text) {
#ifdef _WIN32
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
#else
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(2, text.data() + done, text.size() - done);
    if (n <= 0) {
      return;
    }
    done += static_cast<std::size_t>(n);
  }
#endif
}

[[noreturn]] void endProcess(int exitCode) {
  std::_Exit(exitCode);
}

void onInterrupt(Kind kind) {
  int phase = kBeforeTransfer;
  if (gPhase.compare_exchange_strong(phase, kQuitting)) {
    writeError(gTexts.cancelled);
    endProcess(kExitCancelled);
  }
  if (phase == kWaiting) {
    if (kind != Kind::HangUp && gPhase.compare_exchange_strong(phase, kWaitEnded)) {
      if (CliLoop* loop = gLoop.load()) {
        loop->wake();
      }
    }
    return;
  }
  if (phase == kQuitting || phase == kWaitEnded || kind == Kind::HangUp) {
    return;
  }
  if (kind == Kind::Interrupt && gInterrupts.fetch_add(1) == 0) {
    writeError(gTouched ? gTexts.warning : gTexts.warningUntouched);
    if (CliLoop* loop = gLoop.load()) {
      loop->wake();
    }
    return;
  }
  gStop = true;
  if (CliLoop* loop = gLoop.load()) {
    loop->wake();
  }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      onInterrupt(Kind::Interrupt);
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      onInterrupt(Kind::Terminate);
      return TRUE;
    default:
      return FALSE;
  }
}
#else
void onSignal(int signal) {
  const int savedErrno = errno;
  onInterrupt(signal == SIGINT ? Kind::Interrupt
              : signal == SIGHUP ? Kind::HangUp
                                 : Kind::Terminate);
  errno = savedErrno;
}

// Ctrl-Z during the transfer: the job goes on, and the first one says why.
void onSuspend(int /*signal*/) {
  const int savedErrno = errno;
  if (!gToldNotSuspended.exchange(true)) {
    writeError(gTexts.notSuspended);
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
#endif

}  // namespace

void install(CliLoop& loop, Texts texts) {
  gTexts = std::move(texts);
  gLoop = &loop;
#ifdef _WIN32
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  handle(SIGINT, onSignal);
  handle(SIGTERM, onSignal);
  handle(SIGHUP, onSignal);
  // A reader that went away (a closed pipe, a terminal hung up) must not end a transfer:
  // writes then fail and are left.
  handle(SIGPIPE, SIG_IGN);
#endif
}

void uninstall() {
#ifdef _WIN32
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#else
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTSTP}) {
    handle(signal, SIG_DFL);
  }
#endif
  gLoop = nullptr;
}

bool beginTransfer() {
  int phase = gPhase.load();
  if ((phase == kBeforeTransfer || phase == kWaiting) &&
      gPhase.compare_exchange_strong(phase, kTransfer)) {
#ifndef _WIN32
    // A transfer held by Ctrl-Z would leave the device waiting for its next block until it
    // gives up: the job is not suspended while it runs, and the person is told so.
    handle(SIGTSTP, onSuspend);
#endif
    return true;
  }
  return phase == kTransfer;
}

bool quitBeforeTransfer(int exitCode, const std::string& message) {
  int phase = kBeforeTransfer;
  if (!gPhase.compare_exchange_strong(phase, kQuitting)) {
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  writeError(message);
  endProcess(exitCode);
}

bool stopRequested() {
  return gStop;
}

void noteFirmwareTouched() {
  gTouched = true;
}

bool firmwareTouched() {
  return gTouched;
}

bool enterWait() {
  int phase = gPhase.load();
  while (phase == kBeforeTransfer || phase == kTransfer) {
    if (gPhase.compare_exchange_weak(phase, kWaiting)) {
      // The warning of the last transfer's first Ctrl-C is spent: the next transfer warns anew.
      gInterrupts = 0;
      gTouched = false;
      gToldNotSuspended = false;
#ifndef _WIN32
      // No transfer runs while the run waits for devices: Ctrl-Z suspends it again.
      handle(SIGTSTP, SIG_DFL);
#endif
      return true;
    }
  }
  return phase == kWaiting;
}

bool waitEnded() {
  return gPhase.load() == kWaitEnded;
}

bool warned() {
  return gInterrupts.load() > 0;
}

}  // namespace vantix::cli::interrupts

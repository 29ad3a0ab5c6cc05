// SPDX-License-Identifier: MIT
#include "cli/interrupts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "cli/cli_loop.h"
#include "cli/commands.h"
#include "platform/terminal.h"

namespace vantix::cli::interrupts {
namespace {

enum Phase : int {
  kBeforeTransfer = 0,
  kQuitting = 1,  ///< the process is ending before the transfer
  kTransfer = 2,
  kWaiting = 3,    ///< --wait: no transfer runs; an interrupt ends the wait
  kWaitEnded = 4,  ///< --wait: an interrupt ended the wait
};

using platform::TerminalSignal;

// Read by the handler, which runs in a signal context (POSIX) or on a thread of the system's
// (Windows): the texts are set before the handler is installed and never change while it is.
std::atomic<int> gPhase{kBeforeTransfer};
std::atomic<int> gInterrupts{0};
std::atomic<bool> gStop{false};
std::atomic<bool> gTouched{false};
/// Runs that touched their device and have not sent their whole image yet, and runs in their
/// check after success.
std::atomic<int> gTouching{0};
std::atomic<int> gChecking{0};
std::atomic<bool> gToldNotSuspended{false};
std::atomic<CliLoop*> gLoop{nullptr};
Texts gTexts;

[[noreturn]] void endProcess(int exitCode) {
  std::_Exit(exitCode);
}

void onInterrupt(TerminalSignal kind) {
  int phase = kBeforeTransfer;
  if (gPhase.compare_exchange_strong(phase, kQuitting)) {
    platform::writeErrorNow(gTexts.cancelled);
    platform::writeOutputNow(gTexts.cancelledJson);
    endProcess(kExitCancelled);
  }
  if (phase == kWaiting) {
    if (kind != TerminalSignal::HangUp && gPhase.compare_exchange_strong(phase, kWaitEnded)) {
      if (CliLoop* loop = gLoop.load()) {
        loop->wake();
      }
    }
    return;
  }
  if (phase == kQuitting || phase == kWaitEnded || kind == TerminalSignal::HangUp) {
    return;
  }
  if (kind == TerminalSignal::Interrupt && gInterrupts.fetch_add(1) == 0) {
    const Warning due = dueWarning();
    platform::writeErrorNow(due == Warning::Untouched  ? gTexts.warningUntouched
                            : due == Warning::Checking ? gTexts.warningChecking
                                                       : gTexts.warning);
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

// Ctrl-Z comes only during the transfer (holdSuspension): the job goes on, and the first one
// says why.
void onSignal(TerminalSignal signal) {
  if (signal != TerminalSignal::Suspend) {
    onInterrupt(signal);
  } else if (!gToldNotSuspended.exchange(true)) {
    platform::writeErrorNow(gTexts.notSuspended);
  }
}

}  // namespace

void install(CliLoop& loop, Texts texts) {
  gTexts = std::move(texts);
  gLoop = &loop;
  // A reader that went away (a closed pipe, a terminal hung up) does not end a transfer
  // either: writes then fail and are left.
  platform::takeTerminalSignals(onSignal);
}

void uninstall() {
  platform::releaseTerminalSignals();
  gLoop = nullptr;
}

bool beginTransfer() {
  int phase = gPhase.load();
  if ((phase == kBeforeTransfer || phase == kWaiting) &&
      gPhase.compare_exchange_strong(phase, kTransfer)) {
    // A transfer held by Ctrl-Z would leave the device waiting for its next block until it
    // gives up: the job is not suspended while it runs, and the person is told so.
    platform::holdSuspension(true);
    return true;
  }
  return phase == kTransfer;
}

bool quitBeforeTransfer(int exitCode, const std::string& message, const std::string& json) {
  int phase = kBeforeTransfer;
  if (!gPhase.compare_exchange_strong(phase, kQuitting)) {
    return false;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  platform::writeErrorNow(message);
  platform::writeOutputNow(json);
  endProcess(exitCode);
}

bool stopRequested() {
  return gStop;
}

void noteFirmwareTouched() {
  gTouched = true;
  ++gTouching;
}

void noteCheckAfterSuccess(bool begun, bool touched) {
  if (touched) {
    gTouching += begun ? -1 : 0;
  }
  gChecking += begun ? 1 : -1;
}

Warning dueWarning() {
  if (!gTouched) {
    return Warning::Untouched;
  }
  return gTouching.load() <= 0 && gChecking.load() > 0 ? Warning::Checking : Warning::Touched;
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
      gTouching = 0;
      gChecking = 0;
      gToldNotSuspended = false;
      // No transfer runs while the run waits for devices: Ctrl-Z suspends it again.
      platform::holdSuspension(false);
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

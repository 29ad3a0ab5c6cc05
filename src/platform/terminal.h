// SPDX-License-Identifier: MIT
// What a console program asks of its terminal and of the signals it gets through it, one
// implementation per platform (platform/linux/terminal.cpp: isatty, TIOCGWINSZ, POSIX
// signals; platform/windows/terminal.cpp: the console's mode and buffer, its control
// handler).
#pragma once

#include <cstdio>
#include <string_view>

namespace vantix::platform {

/// Whether `stream` writes to (or reads from) a terminal.
bool isTerminal(std::FILE* stream);
/// Whether lines can be redrawn in place on `stream`: a terminal that takes cursor movements
/// (on Windows, a console that could be switched to them).
bool canRedrawIn(std::FILE* stream);
/// The width of the terminal `stream` writes to, in columns; 80 when it cannot be told.
int terminalColumns(std::FILE* stream);

/// What the person or the system asks of a running console program.
enum class TerminalSignal {
  Interrupt,  ///< Ctrl-C
  Terminate,  ///< SIGTERM; Windows: Ctrl-Break, the console closed
  HangUp,     ///< SIGHUP (POSIX)
  Suspend,    ///< Ctrl-Z while suspension is held (POSIX)
};
/// Runs in a signal handler (POSIX) or on a thread of the system's (Windows): it may only
/// touch atomics, wake a loop and write with writeErrorNow().
using TerminalSignalHandler = void (*)(TerminalSignal);

/// From now on Ctrl-C, a termination and a hang-up go to `handler` instead of ending the
/// program, and a reader that went away (a closed pipe, a terminal hung up) makes writes fail
/// instead of ending it. Reads and writes go on after the handler has run.
void takeTerminalSignals(TerminalSignalHandler handler);
/// Gives every signal above, and Ctrl-Z, back to the system's default handling.
void releaseTerminalSignals();
/// `held`: Ctrl-Z no longer suspends the program but goes to the handler as Suspend; otherwise
/// it suspends the program again. Nothing where the system has no job control (Windows).
void holdSuspension(bool held);

/// Writes `text` to standard error at once, without taking any lock: safe in the handler.
void writeErrorNow(std::string_view text);
/// The same on standard output (a command's JSON object as it ends in the handler).
void writeOutputNow(std::string_view text);

}  // namespace vantix::platform

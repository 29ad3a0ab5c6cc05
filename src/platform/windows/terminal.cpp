// SPDX-License-Identifier: MIT
// The terminal on Windows: the console's mode and screen buffer; Ctrl-C, Ctrl-Break and the
// console's close through its control handler, which the system runs on a thread of its own.
#include "platform/terminal.h"

#include <io.h>
#include <windows.h>

#include <atomic>

namespace vantix::platform {
namespace {

std::atomic<TerminalSignalHandler> gHandler{nullptr};

BOOL WINAPI onConsoleEvent(DWORD event) {
  const TerminalSignalHandler handler = gHandler.load();
  switch (event) {
    case CTRL_C_EVENT:
      if (handler != nullptr) {
        handler(TerminalSignal::Interrupt);
      }
      return TRUE;
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      if (handler != nullptr) {
        handler(TerminalSignal::Terminate);
      }
      return TRUE;
    default:
      return FALSE;
  }
}

HANDLE consoleOf(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

}  // namespace

bool isTerminal(std::FILE* stream) {
  return _isatty(_fileno(stream)) != 0;
}

bool canRedrawIn(std::FILE* stream) {
  if (!isTerminal(stream)) {
    return false;
  }
  const HANDLE console = consoleOf(stream);
  DWORD mode = 0;
  return ::GetConsoleMode(console, &mode) != 0 &&
         ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
          ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0);
}

int terminalColumns(std::FILE* stream) {
  constexpr int kUsual = 80;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(consoleOf(stream), &info) != 0) {
    return info.srWindow.Right - info.srWindow.Left + 1;
  }
  return kUsual;
}

void takeTerminalSignals(TerminalSignalHandler handler) {
  gHandler = handler;
  ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void releaseTerminalSignals() {
  ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void holdSuspension(bool /*held*/) {}

void writeErrorNow(std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

void writeOutputNow(std::string_view text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

}  // namespace vantix::platform

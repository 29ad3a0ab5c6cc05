// SPDX-License-Identifier: MIT
// A console program's entry on Windows: the arguments as Windows gives them, in UTF-16, turned
// into UTF-8; the console shows the UTF-8 the program prints.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/console_main.h"
#include "platform/windows/win_text.h"

int wmain(int argc, wchar_t** argv) {
  // The code page belongs to the console, which outlives the program: it gets its own back.
  const UINT consoleCodePage = ::GetConsoleOutputCP();
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(vantix::win::narrow(argv[i]));
  }
  std::vector<char*> pointers;
  for (std::string& arg : args) {
    pointers.push_back(arg.data());
  }
  pointers.push_back(nullptr);
  const int exitCode = vantix::platform::consoleMain(argc, pointers.data());
  if (consoleCodePage != 0) {
    ::SetConsoleOutputCP(consoleCodePage);
  }
  return exitCode;
}

// SPDX-License-Identifier: MIT
// A console program's start on every platform. The program defines consoleMain; the
// platform's entry point (platform/linux/console_main.cpp: main; platform/windows/
// console_main.cpp: wmain, which takes the arguments in UTF-16 and sets the console to UTF-8
// for the run), linked into the program as vantix_console_main, calls it.
#pragma once

namespace vantix::platform {

/// The program itself, with its arguments in UTF-8; what it returns is its exit status.
int consoleMain(int argc, char** argv);

}  // namespace vantix::platform

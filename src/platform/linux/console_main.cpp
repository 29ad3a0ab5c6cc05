// SPDX-License-Identifier: MIT
// A console program's entry on Linux: the arguments are UTF-8 as they come.
#include "platform/console_main.h"

int main(int argc, char** argv) {
  return vantix::platform::consoleMain(argc, argv);
}

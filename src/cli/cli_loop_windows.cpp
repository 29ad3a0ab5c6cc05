// SPDX-License-Identifier: MIT
// The loop's wait on Windows: WaitForMultipleObjects on an auto-reset event that post() sets
// and the watched handle.
#include <windows.h>

#include "cli/cli_loop.h"

namespace vantix::cli {

CliLoop::CliLoop() : wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CliLoop::~CliLoop() {
  if (wake_ != nullptr) {
    ::CloseHandle(wake_);
  }
}

void CliLoop::wake() {
  ::SetEvent(wake_);
}

bool CliLoop::waitForWork(std::chrono::milliseconds timeout) {
  const HANDLE handles[2] = {wake_, watched_};
  const DWORD count = watched_ != nullptr ? 2 : 1;
  const DWORD result =
      ::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeout.count()));
  return count == 2 && result == WAIT_OBJECT_0 + 1;
}

}  // namespace vantix::cli

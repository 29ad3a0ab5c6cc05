// SPDX-License-Identifier: MIT
// The wait on Windows: WaitForMultipleObjects on an auto-reset event that wake() sets and the
// watched handle.
#include "platform/loop_wait.h"

#include <windows.h>

namespace vantix::platform {
namespace {

HANDLE handleOf(LoopWait::Waitable waitable) {
  return waitable == LoopWait::kNothing ? nullptr : reinterpret_cast<HANDLE>(waitable);
}

}  // namespace

LoopWait::LoopWait() {
  if (const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr); event != nullptr) {
    wake_ = reinterpret_cast<Waitable>(event);
  }
}

LoopWait::~LoopWait() {
  if (const HANDLE event = handleOf(wake_); event != nullptr) {
    ::CloseHandle(event);
  }
}

void LoopWait::wake() {
  ::SetEvent(handleOf(wake_));
}

bool LoopWait::wait(Waitable watched, std::chrono::milliseconds timeout) {
  const HANDLE handles[2] = {handleOf(wake_), handleOf(watched)};
  const DWORD count = handles[1] != nullptr ? 2 : 1;
  const DWORD result =
      ::WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(timeout.count()));
  return count == 2 && result == WAIT_OBJECT_0 + 1;
}

}  // namespace vantix::platform

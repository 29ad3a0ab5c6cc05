// SPDX-License-Identifier: MIT
#include "platform/user_files.h"

#include <windows.h>

#include <cstdlib>
#include <limits>
#include <system_error>

#include "platform/portable/utf8_path.h"

namespace vantix::platform {
namespace {

std::string systemMessage(DWORD code) {
  return std::system_category().message(static_cast<int>(code));
}

/// How long a writer waits for another one's turn before it gives up its record.
constexpr DWORD kTurnWaitMs = 2000;

/// Appends `bytes` at the end of the file of `handle` (opened for appending, overlapped) while
/// holding a lock on a byte no record reaches: the writers take turns, so that no record is
/// mixed with another's where the file system does not place each append whole by itself
/// (wine, some network shares). The wait for a turn is bounded.
std::string appendInTurn(HANDLE handle, const std::string& bytes, const std::string& path) {
  const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    return path + ": " + systemMessage(::GetLastError());
  }
  std::string problem;
  OVERLAPPED turn{};
  turn.hEvent = event;
  turn.Offset = 0xFFFFFFFE;
  turn.OffsetHigh = 0x7FFFFFFF;
  DWORD ignored = 0;
  bool locked = ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &turn) != FALSE;
  if (!locked && ::GetLastError() == ERROR_IO_PENDING) {
    if (::WaitForSingleObject(event, kTurnWaitMs) == WAIT_OBJECT_0) {
      locked = ::GetOverlappedResult(handle, &turn, &ignored, FALSE) != FALSE;
    } else {
      ::CancelIoEx(handle, &turn);
      locked = ::GetOverlappedResult(handle, &turn, &ignored, TRUE) != FALSE;
    }
  }
  if (!locked) {
    problem = path + ": " + systemMessage(ERROR_LOCK_VIOLATION);
  } else {
    ::ResetEvent(event);
    OVERLAPPED write{};
    write.hEvent = event;
    write.Offset = 0xFFFFFFFF;  // at the end of the file
    write.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const bool started = ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                                     nullptr, &write) != FALSE ||
                         ::GetLastError() == ERROR_IO_PENDING;
    if (!started || ::GetOverlappedResult(handle, &write, &written, TRUE) == FALSE ||
        written != bytes.size()) {
      problem = path + ": " + systemMessage(::GetLastError());
    } else if (!::FlushFileBuffers(handle)) {
      problem = path + ": " + systemMessage(::GetLastError());
    }
    OVERLAPPED unlock{};
    unlock.Offset = turn.Offset;
    unlock.OffsetHigh = turn.OffsetHigh;
    ::UnlockFileEx(handle, 0, 1, 0, &unlock);
  }
  ::CloseHandle(event);
  return problem;
}

}  // namespace

std::string environmentText(const char* name) {
  const wchar_t* value = ::_wgetenv(std::filesystem::path(name).c_str());
  return value != nullptr ? utf8FromPath(std::filesystem::path(value)) : std::string();
}

StateFolder userStateFolder() {
  const std::string base = environmentText("LOCALAPPDATA");
  if (base.empty()) {
    return {{}, "%LOCALAPPDATA% is not set"};
  }
  return {pathFromUtf8(base) / pathFromUtf8("Vantix Update"), {}};
}

std::string writeFileOnce(const std::filesystem::path& file, const std::string& shownPath,
                          const std::string& bytes, bool append) {
  const std::string& path = shownPath;
  const HANDLE handle =
      ::CreateFileW(file.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    append ? OPEN_ALWAYS : CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | (append ? FILE_FLAG_OVERLAPPED : 0), nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return path + ": " + systemMessage(::GetLastError());
  }
  std::string problem;
  if (bytes.size() > std::numeric_limits<DWORD>::max()) {
    problem = path + ": " + systemMessage(ERROR_INVALID_PARAMETER);
  } else if (append) {
    problem = appendInTurn(handle, bytes, path);
  } else {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
      problem = path + ": " + systemMessage(::GetLastError());
    } else if (!::FlushFileBuffers(handle)) {
      problem = path + ": " + systemMessage(::GetLastError());
    }
  }
  ::CloseHandle(handle);
  return problem;
}

std::int64_t openFileLength(std::FILE* file) {
  return static_cast<std::int64_t>(::_ftelli64(file));
}

}  // namespace vantix::platform

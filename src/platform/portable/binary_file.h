// SPDX-License-Identifier: MIT
// Binary files by their platform path: opened by the wide name on Windows (a narrow one would
// be read in the ANSI code page) and positioned with 64-bit offsets (`long`, which fseek takes,
// has 32 bits on Windows).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>

namespace vantix {

/// Opens the file at `path` for reading in binary mode; nullptr when it cannot be opened.
inline std::FILE* openBinaryForReading(const std::filesystem::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"rb");
#else
  return std::fopen(path.c_str(), "rb");
#endif
}

/// Moves `file` to `offset` from its start; false when that cannot be done.
inline bool seekTo(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return false;
  }
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
  static_assert(sizeof(off_t) == 8, "64-bit file offsets");
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

}  // namespace vantix

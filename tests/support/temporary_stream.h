// SPDX-License-Identifier: MIT
// A scratch file as a stdio stream, for tests that give the program a stream to write to.
#pragma once

#include <cstdio>

namespace vantix::test {

/// A new empty file, opened for reading and writing, gone once it is closed. Never null: a test
/// that cannot have one fails at once. (The Windows C runtime's tmpfile() makes its files in
/// the drive's root under names that two test programs running side by side can both pick;
/// it then gives null, and a write to it crashes the test.)
std::FILE* temporaryStream();

}  // namespace vantix::test

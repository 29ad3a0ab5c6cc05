// SPDX-License-Identifier: MIT
// --json also when a command ends in an error: a command that prints no JSON of its own (no
// device, several devices, a file that cannot be read, a usage error found after parsing)
// prints one object on standard output all the same,
//   {"error": WORD, "exit_code": N, "message": TEXT}
// WORD a stable snake_case reason, N the exit status, TEXT the first line said on standard
// error. Where the error is found, its word is noted; the program prints the object as the
// command ends.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vantix::cli::json_failure {

/// The command was given --json.
void requested(bool json);
/// Why the command fails (the first word noted stands).
void note(std::string_view reason);
/// The command has printed its own JSON on standard output: no error object follows.
void printed();
/// A line said on standard error; the first one is the object's message. Any thread.
void said(std::string_view line);
/// The object for a command that ended with `exitCode`, or empty when none is due (no
/// --json, a success, or a command that printed its own JSON).
std::string objectFor(int exitCode);
/// The object a command given --json prints when it ends now for `reason` with `exitCode`,
/// saying `message`, ended by a line break; empty without --json or once the command printed
/// its own JSON. For an end that cannot take a lock (an interrupt's handler), made before.
std::string objectNow(std::string_view reason, int exitCode, std::string_view message);
/// Prints objectFor(`exitCode`) on `out` when one is due; returns `exitCode`.
int finish(int exitCode, std::FILE* out = stdout);

}  // namespace vantix::cli::json_failure

// SPDX-License-Identifier: MIT
#include "cli/json_failure.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "common/printable_text.h"

namespace vantix::cli::json_failure {
namespace {

// Keeps one process-wide record from which a single JSON error object is built when a --json
// command ends without JSON of its own. The small functions fill it while the command runs: the
// first reason and the first line said stand, later ones are ignored. objectFor and objectNow read
// it under the same mutex, and finish prints what objectFor gives. The mutex is not recursive, so
// a function holding it must not call another one here that takes it.
struct State {
  std::mutex lock;
  bool json = false;
  bool printed = false;
  std::string reason;
  std::string message;
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

void requested(bool json) {
  State& s = state();
  const std::lock_guard hold(s.lock);
  s.json = json;
}

void note(std::string_view reason) {
  State& s = state();
  const std::lock_guard hold(s.lock);
  if (s.reason.empty()) {
    s.reason = reason;
  }
}

void printed() {
  State& s = state();
  const std::lock_guard hold(s.lock);
  s.printed = true;
}

void said(std::string_view line) {
  State& s = state();
  const std::lock_guard hold(s.lock);
  if (s.message.empty()) {
    s.message = line;
  }
}

std::string objectFor(int exitCode) {
  State& s = state();
  const std::lock_guard hold(s.lock);
  if (!s.json || s.printed || exitCode == 0) {
    return {};
  }
  const nlohmann::json object{{"error", s.reason.empty() ? std::string("failed") : s.reason},
                              {"exit_code", exitCode},
                              {"message", printableText(s.message)}};
  // The replace handler puts U+FFFD for invalid UTF-8; the default one would throw, here at the
  // very end of a failing command.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string objectNow(std::string_view reason, int exitCode, std::string_view message) {
  State& s = state();
  const std::lock_guard hold(s.lock);
  if (!s.json || s.printed) {
    return {};
  }
  const nlohmann::json object{{"error", std::string(reason)},
                              {"exit_code", exitCode},
                              {"message", printableText(std::string(message))}};
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

int finish(int exitCode, std::FILE* out) {
  const std::string object = objectFor(exitCode);
  if (!object.empty()) {
    std::fprintf(out, "%s\n", object.c_str());
    std::fflush(out);
  }
  return exitCode;
}

}  // namespace vantix::cli::json_failure

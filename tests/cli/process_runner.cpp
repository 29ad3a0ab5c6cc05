// SPDX-License-Identifier: MIT
#include "process_runner.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <algorithm>

#include "platform/windows/win_text.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/portable/utf8_path.h"

namespace vantix::test {

#ifdef _WIN32
namespace {

/// One argument quoted as the C runtime splits a command line: in quotes, with each run of
/// backslashes before a quote (or the closing quote) doubled.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument must be quoted or it would vanish from the command line. Backslashes alone
  // need no quotes, since they are special only in front of a quote.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes three: two stand for the backslash, the third escapes
    // the quote. Before another character the run is written back unchanged.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  // The closing quote follows, so a trailing run is doubled too; otherwise an argument ending in a
  // backslash would escape that quote and swallow the next argument.
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

/// The parent's environment with `env` added, as a block for CreateProcessW.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    // The block is a run of null-terminated strings ended by an empty one; the + 1 steps over the
    // terminator.
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      entries.emplace_back(entry);
    }
    ::FreeEnvironmentStringsW(block);
  }
  // Yields the upper-cased name, because Windows ignores case in variable names. The search for
  // '=' starts at index 1, so "=C:=C:\dir" gives "=C:" and not an empty name.
  auto nameOf = [](const std::wstring& entry) {
    // Names of drive folders ("=C:") start with '='.
    std::wstring name = entry.substr(0, entry.find(L'=', 1));
    std::transform(name.begin(), name.end(), name.begin(), ::towupper);
    return name;
  };
  for (const std::string& added : env) {
    const std::wstring entry = win::widen(added);
    // Erasing before adding makes "Path=x" replace an inherited "PATH", and lets a later entry of
    // `env` replace an earlier one of the same name.
    std::erase_if(entries, [&](const std::wstring& e) { return nameOf(e) == nameOf(entry); });
    entries.push_back(entry);
  }
  // Windows expects the block sorted by name without regard to case, which comparing the
  // upper-cased names gives.
  std::sort(entries.begin(), entries.end(),
            [&](const std::wstring& a, const std::wstring& b) { return nameOf(a) < nameOf(b); });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

// Reads until ReadFile fails, which happens once no write handle to the pipe is left open. The
// caller must therefore close its own copy of the write end first, or this never returns.
void readAll(HANDLE pipe, std::string& into) {
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    into.append(buffer, got);
  }
}

// Drops a '\r' only when '\n' follows: "a\r\nb\rc" becomes "a\nb\rc".
std::string unixLineEnds(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env) {
  ProgramRun run;
  // TRUE makes both ends of the pipes inheritable, so the parent's ends are taken back below. A
  // child that inherited in[1] would hold its own standard input open and never see its end.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in[2], out[2], err[2];  // read end, write end
  if (!::CreatePipe(&in[0], &in[1], &inherit, 0) || !::CreatePipe(&out[0], &out[1], &inherit, 0) ||
      !::CreatePipe(&err[0], &err[1], &inherit, 0)) {
    return run;
  }
  // The parent's ends stay in the parent.
  ::SetHandleInformation(in[1], HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out[0], HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err[0], HANDLE_FLAG_INHERIT, 0);

  std::wstring commandLine = quoted(win::widen(program));
  for (const std::string& arg : args) {
    commandLine += L" " + quoted(win::widen(arg));
  }
  std::wstring environment = environmentBlock(env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in[0];
  startup.hStdOutput = out[1];
  startup.hStdError = err[1];
  PROCESS_INFORMATION process{};
  // Under wine on a busy machine a start can fail now and then before the program runs: that
  // start is tried again, and said on standard error, never a program that ran.
  constexpr int kStartAttempts = 3;
  bool started = false;
  for (int attempt = 1; !started && attempt <= kStartAttempts; ++attempt) {
    started = ::CreateProcessW(win::widen(program).c_str(), commandLine.data(), nullptr, nullptr,
                               TRUE, CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW,
                               environment.data(), nullptr, &startup, &process) != FALSE;
    if (!started) {
      std::fprintf(stderr, "process runner: %s did not start (attempt %d of %d): error %lu\n",
                   program.c_str(), attempt, kStartAttempts, ::GetLastError());
      // The pause grows with the attempt: 500 ms after the first failure, 1000 ms after the
      // second.
      std::this_thread::sleep_for(std::chrono::milliseconds(500 * attempt));
    }
  }
  ::CloseHandle(in[0]);
  ::CloseHandle(out[1]);
  ::CloseHandle(err[1]);
  if (started) {
    // Both outputs are drained while the input is written. Read one after the other, a child that
    // fills the pipe not being read would block, and the parent would wait on it for ever.
    std::thread outReader([&] { readAll(out[0], run.out); });
    std::thread errReader([&] { readAll(err[0], run.err); });
    DWORD written = 0;
    if (!input.empty()) {
      ::WriteFile(in[1], input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    ::CloseHandle(in[1]);
    // Null marks the handle as closed, so the check further down closes it only when the program
    // never started.
    in[1] = nullptr;
    outReader.join();
    errReader.join();
    DWORD code = 0;
    // If the process has not ended within 120 seconds of its outputs closing, exitCode keeps its
    // initial -1.
    if (::WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process.hProcess, &code)) {
      run.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  if (in[1] != nullptr) {
    ::CloseHandle(in[1]);
  }
  ::CloseHandle(out[0]);
  ::CloseHandle(err[0]);
  run.out = unixLineEnds(std::move(run.out));
  run.err = unixLineEnds(std::move(run.err));
  return run;
}

std::string besideThisProgram(const std::string& relative) {
  // Room for the longest path Windows allows; the resize then cuts the string to the length the
  // call reports.
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return utf8FromPath(
      (std::filesystem::path(self).parent_path() / pathFromUtf8(relative)).lexically_normal());
}

#else

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& input, const std::vector<std::string>& env) {
  // The input has to go before finish(), which closes the program's standard input. The destructor
  // then finds nothing left to kill.
  RunningProgram running(program, args, env);
  running.send(input);
  return running.finish();
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<std::string>& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes the original pipe ends when the child calls exec, while the copies made by
  // dup2 on 0, 1 and 2 stay open. Without it the child would keep in[1] and never see the end of
  // its input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // This runs after the fork, so the parent's environment is untouched. putenv keeps the pointer
    // it is given, and the strings in `env` stay alive until exec replaces the process.
    for (const std::string& e : env) {
      ::putenv(const_cast<char*>(e.c_str()));
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) {
      argv.push_back(const_cast<char*>(a.c_str()));
    }
    // execv needs the null to find the end of the list, and returns only on failure. _exit then
    // ends the child without flushing stdio buffers copied from the parent.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
}

RunningProgram::~RunningProgram() {
  // After finish() pid_ is -1 and nothing happens here. Otherwise the child is killed first, so
  // that finish() collects it without waiting for it to end by itself.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

void RunningProgram::send(const std::string& input) {
  if (in_ >= 0 && !input.empty()) {
    [[maybe_unused]] const auto n = ::write(in_, input.data(), input.size());
  }
}

RunningProgram::Read RunningProgram::readSome(int timeoutMs) {
  if (out_ < 0 && err_ < 0) {
    return Read::Closed;
  }
  // poll ignores a negative descriptor, so an output that is already closed can stay in the array.
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (::poll(fds, 2, timeoutMs) <= 0) {
    return Read::Idle;
  }
  for (int i = 0; i < 2; ++i) {
    // Any event counts, not just POLLIN: a hang-up may come alone, and the read below must run to
    // return 0 and close the descriptor.
    if (fds[i].fd < 0 || fds[i].revents == 0) {
      continue;
    }
    char buffer[4096];
    const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
    if (got <= 0) {
      ::close(fds[i].fd);
      (i == 0 ? out_ : err_) = -1;
      continue;
    }
    (i == 0 ? run_.out : run_.err).append(buffer, static_cast<std::size_t>(got));
  }
  // Also returned when the pass only closed an output; the next call reports Closed once both are
  // gone.
  return Read::Data;
}

bool RunningProgram::waitFor(const std::string& text, const std::string& in) {
  // Bounded: a minute at most for a program that never prints the text.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // `in` refers to run_.out or run_.err, which readSome appends to, so the search sees new text
  // after each pass. It starts from the beginning, so text that came earlier matches at once.
  while (in.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (readSome(100) == Read::Closed) {
      break;
    }
  }
  return in.find(text) != std::string::npos;
}

bool RunningProgram::waitForErr(const std::string& text) {
  return waitFor(text, run_.err);
}

bool RunningProgram::waitForOut(const std::string& text) {
  return waitFor(text, run_.out);
}

void RunningProgram::signal(int number) {
  // The guard matters because kill with a pid of -1 would signal all processes the user may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, number);
  }
}

ProgramRun RunningProgram::finish() {
  // Closing standard input comes first: a program that reads to the end of its input would
  // otherwise never finish.
  if (in_ >= 0) {
    ::close(in_);
    in_ = -1;
  }
  // Until both outputs are closed, or nothing came for a minute.
  while (readSome(60000) == Read::Data) {
  }
  if (pid_ > 0) {
    // A program that has closed its outputs ends within moments; one that does not within
    // ten seconds has hung, and is ended so the test fails instead of waiting for ever.
    int status = 0;
    pid_t ended = 0;
    // waitpid with WNOHANG returns 0 while the child runs; 1000 looks 10 ms apart make the ten
    // seconds.
    for (int look = 0; look < 1000 && (ended = ::waitpid(pid_, &status, WNOHANG)) == 0; ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      run_.err += "\n[the program did not end and was killed]\n";
    }
    // `ended` is still 0 after the kill above, so a hung program reports -1, as does one ended by
    // a signal.
    run_.exitCode = ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The pid may be reused once the child is collected, so it is forgotten here; a second
    // finish() then returns the same result.
    pid_ = -1;
  }
  // An output is still open here when the reading stopped because nothing came, not because it
  // closed.
  for (int* fd : {&out_, &err_}) {
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
  }
  return run_;
}

std::string besideThisProgram(const std::string& relative) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return utf8FromPath((self.parent_path() / pathFromUtf8(relative)).lexically_normal());
}

#endif

}  // namespace vantix::test

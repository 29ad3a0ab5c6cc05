// The programs as the user starts them: wall time from the start to the end of the process and
// its peak resident set (wait4's rusage), and for the window the time until it is shown and
// how often it wakes up while it waits for a device.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workspace.h"

extern char** environ;

namespace vantix::bench {
namespace {

struct ProcessRun {
  bool started = false;
  int status = -1;
  double wall = 0;  ///< seconds from the start to the end of the program
  long peakRssKb = 0;
};

/// Runs the launcher (this program with --launch) on `args` and reads back what it measured.
/// The program is started from the small launcher rather than from here: a child's peak
/// resident set starts from what its parent had mapped when it forked, and this process holds
/// the benchmarks' images and wire logs.
ProcessRun launch(const std::vector<std::string>& args) {
  std::vector<std::string> all{"/proc/self/exe", "--launch"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  ProcessRun run;
  int fds[2];
  if (pipe(fds) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string reply;
  char buffer[256];
  ssize_t got = 0;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  if (!spawned) {
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  long long wallNs = 0;
  if (std::sscanf(reply.c_str(), "%d %lld %ld", &run.status, &wallNs, &run.peakRssKb) == 3) {
    run.started = true;
    run.wall = static_cast<double>(wallNs) * 1e-9;
  }
  return run;
}

void runProgram(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state) {
    const ProcessRun run = launch(args);
    if (!run.started || run.status != 0) {
      state.SkipWithError(
          ("the program failed: " + args[0] + " exit " + std::to_string(run.status)).c_str());
      break;
    }
    state.SetIterationTime(run.wall);
    state.counters["peak_rss_kb"] = static_cast<double>(run.peakRssKb);
  }
}

}  // namespace

int launchMain(int argc, char** argv) {
  if (argc < 1) {
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv);
    _exit(127);
  }
  if (pid < 0) {
    return 1;
  }
  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) {
    return 1;
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  std::printf("%d %lld %ld\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1,
              static_cast<long long>(std::chrono::nanoseconds(wall).count()), usage.ru_maxrss);
  return 0;
}

void registerProcessBenchmarks(const std::string& cli, const std::string& demo) {
  (void)demo;
  // For scale: what starting the smallest program costs on this machine, the same way.
  if (access("/bin/true", X_OK) == 0) {
    repeated(benchmark::RegisterBenchmark(
                 "process/true",
                 [](benchmark::State& state) { runProgram(state, {"/bin/true"}); }),
             2 * repetitions())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!cli.empty()) {
    repeated(benchmark::RegisterBenchmark("cli/list",
                                          [cli](benchmark::State& state) {
                                            runProgram(state, {cli, "--emulate", "rom", "list"});
                                          }),
             2 * repetitions())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    repeated(benchmark::RegisterBenchmark(
                 "cli/update",
                 [cli](benchmark::State& state) {
                   const std::string image = writeScratchFile("cli-rom.dat", romBenchImage());
                   runProgram(state, {cli, "--emulate", "rom", "update", image, "--yes"});
                 }),
             repetitions())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace vantix::bench

// SPDX-License-Identifier: MIT
// The programs as the user starts them: wall time from the start to the end of the process and
// its peak resident set (wait4's rusage), and for the window the time until it is shown and
// how often it wakes up while it waits for a device.
//
// Every program is started by a launcher, this program run again with --launch: a child's peak
// resident set starts from what its parent had resident when it forked, and the benchmarks'
// own process holds images and wire logs, while the launcher holds next to nothing.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"
#include "sim/image_builder.h"

extern char** environ;

namespace vantix::bench {
namespace {

/// What the launcher tells about one run of a program.
struct ProcessRun {
  bool started = false;
  int status = -1;  ///< exit status; -1 when ended by a signal
  double wall = 0;  ///< seconds from the start to the end of the program
  long peakRssKb = 0;
  double cpu = 0;           ///< seconds of CPU, user and system, the program used
  long long switches = -1;  ///< context switches while watched; -1 when not watched
  double watched = 0;       ///< seconds watched
};

struct LaunchOptions {
  std::vector<std::string> env;        ///< NAME=value added to the program's environment
  std::chrono::milliseconds settle{};  ///< with watch: how long to let it start up
  std::chrono::milliseconds watch{};   ///< count its context switches this long, then end it
};

/// Runs the launcher on `args` and reads back what it measured.
ProcessRun launch(const std::vector<std::string>& args, const LaunchOptions& options = {}) {
  std::vector<std::string> all{"/proc/self/exe", "--launch"};
  for (const auto& entry : options.env) {
    all.push_back("--env=" + entry);
  }
  if (options.watch.count() > 0) {
    all.push_back("--settle-ms=" + std::to_string(options.settle.count()));
    all.push_back("--watch-ms=" + std::to_string(options.watch.count()));
  }
  all.push_back("--");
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
  long long watchedNs = 0;
  long long cpuUs = 0;
  if (std::sscanf(reply.c_str(), "%d %lld %ld %lld %lld %lld", &run.status, &wallNs, &run.peakRssKb,
                  &run.switches, &watchedNs, &cpuUs) == 6) {
    run.started = true;
    run.wall = static_cast<double>(wallNs) * 1e-9;
    run.watched = static_cast<double>(watchedNs) * 1e-9;
    run.cpu = static_cast<double>(cpuUs) * 1e-6;
  }
  return run;
}

void runProgram(benchmark::State& state, const std::vector<std::string>& args,
                const LaunchOptions& options = {}) {
  for (auto _ : state) {
    const ProcessRun run = launch(args, options);
    if (!run.started || run.status != 0) {
      state.SkipWithError(
          ("the program failed: " + args[0] + " exit " + std::to_string(run.status)).c_str());
      break;
    }
    state.SetIterationTime(run.wall);
    state.counters["peak_rss_kb"] = static_cast<double>(run.peakRssKb);
    state.counters["cpu_s"] = run.cpu;
  }
}

/// Voluntary and involuntary context switches of every thread of `pid`: each is a time the
/// process stopped running, so, for a process that waits, each wake-up costs one.
long long contextSwitches(pid_t pid) {
  long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) {
    return -1;
  }
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') {
      continue;
    }
    std::ifstream status(tasks + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.c_str() + line.find(':') + 1);
      }
    }
  }
  closedir(dir);
  return total;
}

std::string flagValue(const char* arg, const char* name) {
  const std::size_t length = std::strlen(name);
  return std::strncmp(arg, name, length) == 0 ? std::string(arg + length) : std::string();
}

}  // namespace

int launchMain(int argc, char** argv) {
  std::vector<std::string> env;
  long settleMs = 0;
  long watchMs = 0;
  int first = 0;
  for (; first < argc; ++first) {
    const char* arg = argv[first];
    if (std::strcmp(arg, "--") == 0) {
      ++first;
      break;
    }
    if (const std::string value = flagValue(arg, "--env="); !value.empty()) {
      env.push_back(value);
    } else if (const std::string settle = flagValue(arg, "--settle-ms="); !settle.empty()) {
      settleMs = std::atol(settle.c_str());
    } else if (const std::string watch = flagValue(arg, "--watch-ms="); !watch.empty()) {
      watchMs = std::atol(watch.c_str());
    } else {
      break;
    }
  }
  if (first >= argc) {
    return 2;
  }

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (auto& entry : env) {
      putenv(entry.data());
    }
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[first], argv + first);
    _exit(127);
  }
  if (pid < 0) {
    return 1;
  }

  long long switches = -1;
  std::chrono::nanoseconds watched{0};
  if (watchMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long long before = contextSwitches(pid);
    const auto watchStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(watchMs));
    const long long after = contextSwitches(pid);
    watched = std::chrono::steady_clock::now() - watchStart;
    if (before >= 0 && after >= 0) {
      switches = after - before;
    }
    kill(pid, SIGTERM);
  }

  rusage usage{};
  int status = 0;
  if (wait4(pid, &status, 0, &usage) != pid) {
    return 1;
  }
  const auto wall = std::chrono::steady_clock::now() - start;
  const bool endedByUs = watchMs > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
  const auto micros = [](const timeval& t) {
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
  };
  std::printf("%d %lld %ld %lld %lld %lld\n",
              WIFEXITED(status) ? WEXITSTATUS(status) : (endedByUs ? 0 : -1),
              static_cast<long long>(std::chrono::nanoseconds(wall).count()), usage.ru_maxrss,
              switches, static_cast<long long>(watched.count()),
              micros(usage.ru_utime) + micros(usage.ru_stime));
  return 0;
}

void registerProcessBenchmarks(const std::string& cli, const std::string& demo,
                               const std::string& window) {
  // For scale: what starting the smallest program costs on this machine, the same way.
  if (access("/bin/true", X_OK) == 0) {
    repeated(benchmark::RegisterBenchmark(
                 "process/true", [](benchmark::State& state) { runProgram(state, {"/bin/true"}); }),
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
    // A tray of devices: `update --all` on N packet devices that answer 1 ms late, a 200 KB
    // image each, for N up to a full USB bus.
    for (const int devices : {1, 8, 32, 127}) {
      const std::string name = "cli/tray_" + std::to_string(devices);
      repeated(benchmark::RegisterBenchmark(
                   name.c_str(),
                   [cli, devices](benchmark::State& state) {
                     sim::JlImageRecipe recipe;
                     recipe.version = 0x0200;
                     recipe.payload = sim::patternPayload(200 * 1024);
                     const std::string image =
                         writeScratchFile("cli-tray.dat", sim::buildJlImage(recipe));
                     std::string models = "packet";
                     for (int i = 1; i < devices; ++i) {
                       models += ",packet";
                     }
                     LaunchOptions late;
                     late.env = {"VANTIX_EMULATE_REPLY_DELAY_MS=1", "VANTIX_HISTORY=off"};
                     runProgram(state,
                                {cli, "--emulate", models, "update", image, "--all", "--yes"},
                                late);
                   }),
               3)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
    // The whole history printed, newest first, to /dev/null.
    repeated(
        benchmark::RegisterBenchmark("cli/history",
                                     [cli](benchmark::State& state) {
                                       LaunchOptions history;
                                       history.env = {"VANTIX_HISTORY_FILE=" + historyBenchFile()};
                                       runProgram(state, {cli, "history"}, history);
                                     }),
        repetitions())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }

  LaunchOptions offscreen;
  offscreen.env = {"QT_QPA_PLATFORM=offscreen"};
  if (!demo.empty()) {
    // The demo's --screenshot: it shows the window, plugs its device in, saves the picture
    // once the device is found and quits. The time to its end bounds the time to the window.
    repeated(benchmark::RegisterBenchmark(
                 "window/start",
                 [demo, offscreen](benchmark::State& state) {
                   const std::string picture = scratchDirectory() + "/window.png";
                   runProgram(state, {demo, "rom", "--screenshot", picture}, offscreen);
                 }),
             repetitions())
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (!window.empty()) {
    // The window on the machine's own devices, with none of them connected.
    LaunchOptions idle = offscreen;
    idle.settle = std::chrono::milliseconds(1000);
    idle.watch = std::chrono::milliseconds(10000);
    repeated(benchmark::RegisterBenchmark(
                 "window/idle",
                 [window, idle](benchmark::State& state) {
                   for (auto _ : state) {
                     const ProcessRun run = launch({window}, idle);
                     if (!run.started || run.status != 0 || run.switches < 0) {
                       state.SkipWithError("the window did not stay open to be watched");
                       break;
                     }
                     state.SetIterationTime(run.watched);
                     state.counters["wakeups_per_s"] =
                         static_cast<double>(run.switches) / run.watched;
                     state.counters["peak_rss_kb"] = static_cast<double>(run.peakRssKb);
                   }
                 }),
             3)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
}

}  // namespace vantix::bench

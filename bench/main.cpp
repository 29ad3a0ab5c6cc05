// SPDX-License-Identifier: MIT
// vantix-bench: the updater's benchmarks, summed up in one table.
//
//   vantix-bench [--reps=N] [--table=FILE] [--notes=FILE] [benchmark flags]
//
// Every figure is taken over N repeated runs (9 by default) and given as the median with the
// smallest and the largest value. The table goes to standard output and, with --table, to
// FILE as Markdown, followed by the text of --notes.
#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/workspace.h"

#ifndef VANTIX_BENCH_BUILD_TYPE
#define VANTIX_BENCH_BUILD_TYPE "unknown"
#endif
#ifndef VANTIX_BENCH_CLI
#define VANTIX_BENCH_CLI ""
#endif
#ifndef VANTIX_BENCH_DEMO
#define VANTIX_BENCH_DEMO ""
#endif
#ifndef VANTIX_BENCH_WINDOW
#define VANTIX_BENCH_WINDOW ""
#endif
#ifndef VANTIX_BENCH_VM
#define VANTIX_BENCH_VM ""
#endif
#ifndef VANTIX_BENCH_SOURCE_DIR
#define VANTIX_BENCH_SOURCE_DIR ""
#endif

namespace vantix::bench {
namespace {

/// What one benchmark measured: counter (or "time", in seconds) → its value in each run.
struct Collected {
  // Values stay in the order the runs came in. The measured time shares this map with the
  // counters, so a row of the table looks up either one in the same way.
  std::map<std::string, std::vector<double>> samples;
  // Set by a failed run and overwritten by a later failure. Once it is set, makeTable shows the
  // benchmark as failed, even if other runs left samples.
  std::string error;
};

// The library gives the time per iteration in the unit the benchmark was registered with, so it
// has to be brought back to seconds before rows can be compared: 20 under kMillisecond becomes
// 0.02.
double seconds(const benchmark::BenchmarkReporter::Run& run) {
  const double value = run.GetAdjustedRealTime();
  switch (run.time_unit) {
    case benchmark::kNanosecond:
      return value * 1e-9;
    case benchmark::kMicrosecond:
      return value * 1e-6;
    case benchmark::kMillisecond:
      return value * 1e-3;
    case benchmark::kSecond:
      return value;
  }
  return value;
}

/// Shows the aggregates (median, min, max, ...) as the console reporter does, and keeps every
/// run's values for the table.
class TableReporter final : public benchmark::ConsoleReporter {
 public:
  // The library calls this batch by batch while the benchmarks run, so results are added to
  // collected_ and never replace what is there.
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      // function_name is the name as registered, without the suffixes the library adds for
      // repetitions or minimum time, so it matches the names in tableRows. The entry is created
      // before the error check, which lets a failed benchmark be told from one that did not run.
      Collected& c = collected_[run.run_name.function_name];
      if (run.error_occurred) {
        c.error = run.error_message;
        shown.push_back(run);
        // A failed run has no usable time or counters, so none of its values may reach the
        // samples.
        continue;
      }
      // With several repetitions only the aggregates are printed. A single repetition is printed
      // itself.
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
        shown.push_back(run);
      }
      // Aggregates are kept out of the samples. Otherwise the library's own medians and deviations
      // would be counted as further runs in the median worked out by lookup.
      if (run.run_type != Run::RT_Iteration) {
        continue;
      }
      c.samples["time"].push_back(seconds(run));
      for (const auto& [name, counter] : run.counters) {
        c.samples[name].push_back(counter.value);
      }
    }
    if (!shown.empty()) {
      ConsoleReporter::ReportRuns(shown);
    }
  }

  const std::map<std::string, Collected>& collected() const { return collected_; }

 private:
  std::map<std::string, Collected> collected_;
};

// Each unit fixes the base its value must arrive in: seconds for Time, per second for Rate, kB for
// Megabytes. Ratio and Count are plain numbers.
enum class Unit { Time, Ratio, Rate, Megabytes, Count };

// Takes a value already in the base of its unit and picks the prefix from its size: as Time,
// 3.2e-6 gives "3.20 µs" and 0.0418 gives "41.8 ms".
std::string formatValue(double value, Unit unit) {
  char text[64];
  switch (unit) {
    case Unit::Time:
      if (value < 1e-6) {
        std::snprintf(text, sizeof text, "%.0f ns", value * 1e9);
      } else if (value < 1e-3) {
        std::snprintf(text, sizeof text, "%.2f µs", value * 1e6);
      } else if (value < 1) {
        std::snprintf(text, sizeof text, "%.1f ms", value * 1e3);
      } else {
        std::snprintf(text, sizeof text, "%.2f s", value);
      }
      break;
    case Unit::Ratio:
      std::snprintf(text, sizeof text, "%.3f", value);
      break;
    case Unit::Rate:
      // 1234567 gives "1.23 M/s", 45600 gives "46 k/s" and 0.4 gives "0.40 /s".
      if (value >= 1e6) {
        std::snprintf(text, sizeof text, "%.2f M/s", value / 1e6);
      } else if (value >= 1e3) {
        std::snprintf(text, sizeof text, "%.0f k/s", value / 1e3);
      } else {
        std::snprintf(text, sizeof text, "%.2f /s", value);
      }
      break;
    case Unit::Megabytes:
      // The value is in kB, as the peak memory counters are: 7680 gives "7.5 MB".
      std::snprintf(text, sizeof text, "%.1f MB", value / 1024.0);
      break;
    case Unit::Count:
      std::snprintf(text, sizeof text, "%.0f", value);
      break;
  }
  return text;
}

/// One line of the table.
struct Row {
  std::string figure;
  std::string what;
  std::string benchmark;
  std::string counter;  ///< "time" for the measured time
  // For example, 4200 in ns_per_exchange times 1e-9 is 4.2e-6 s, shown as "4.20 µs".
  double scale = 1;     ///< counter value × scale is in the unit's base (seconds, kB, ...)
  Unit unit = Unit::Time;
  // Only printed. The check itself is in meets, so a changed limit has to be changed in both.
  std::string goal;
  // Receives the median after scaling, so its limit is in the unit's base too.
  std::function<bool(double)> meets;  ///< empty: no goal
  std::string absent;                 ///< what the line says when the benchmark did not run
};

// The rows appear in the table in the order they are added here. Each benchmark name must equal
// the registered one and each counter the name its run sets, or the row reads as not measured. The
// fields are filled by position, so a new field in Row shifts the values here.
std::vector<Row> tableRows() {
  // A value equal to the limit meets atMost but not below. The inner lambda copies the limit, so
  // it stays valid after the outer call has returned.
  const auto atMost = [](double limit) { return [limit](double v) { return v <= limit; }; };
  const auto below = [](double limit) { return [limit](double v) { return v < limit; }; };
  std::vector<Row> rows;
  // The first of each pair completes the benchmark name, as in "update/rom". The detail table in
  // makeTable lists the same four names again.
  const std::vector<std::pair<std::string, std::string>> updates{
      {"rom", "ROM, 255 blocks × 512 B"},
      {"packet", "packet, 256 KiB"},
      {"jl", "jl procedure, 256 KiB"},
      {"jl-boot", "boot path, 256 KiB"},
  };
  // One loop for each figure, rather than one loop over the models, keeps the rows of a figure
  // together.
  for (const auto& [model, what] : updates) {
    rows.push_back({"1. Host cost per exchange", what, "update/" + model, "ns_per_exchange", 1e-9,
                    Unit::Time, "≤ 5 µs", atMost(5e-6), ""});
  }
  for (const auto& [model, what] : updates) {
    rows.push_back({"1. Reports sent + received per second of host time",
                    what,
                    "update/" + model,
                    "reports_per_s",
                    1,
                    Unit::Rate,
                    "",
                    {},
                    ""});
  }
  for (const auto& [model, what] : updates) {
    rows.push_back({"2. Wall time / (host time + required waits)", what, "update/" + model,
                    "wait_ratio", 1, Unit::Ratio, "≤ 1.05", atMost(1.05), ""});
  }
  for (const auto& [model, what] : updates) {
    rows.push_back({"2. The same, each required pause at the length it took",
                    what,
                    "update/" + model,
                    "wait_ratio_taken",
                    1,
                    Unit::Ratio,
                    "",
                    {},
                    ""});
  }
  rows.push_back({"3. Discovery", "`findDevice`, 64 interfaces, the served one last",
                  "discovery/find_device_64", "time", 1, Unit::Time, "≤ 1 ms", atMost(1e-3), ""});
  // Shared by the rows that run the command line. If its path is set but the benchmark left no
  // samples, for instance because a filter excluded it, makeTable writes a plain "not measured".
  const std::string noCli =
      std::strlen(VANTIX_BENCH_CLI) > 0 ? "" : "not measured: command line not built";
  rows.push_back({"4. Start-up", "`vantix-update-cli --emulate rom list`, wall time", "cli/list",
                  "time", 1, Unit::Time, "≤ 20 ms", atMost(20e-3), noCli});
  rows.push_back({"4. Start-up, for scale",
                  "`/bin/true`, started the same way",
                  "process/true",
                  "time",
                  1,
                  Unit::Time,
                  "",
                  {},
                  ""});
  // Comes from the same runs as the start-up row above, through another counter. The limit is in
  // kB: 8 * 1024 stands for 8 MB.
  rows.push_back({"4. Memory", "`vantix-update-cli --emulate rom list`, peak RSS", "cli/list",
                  "peak_rss_kb", 1, Unit::Megabytes, "≤ 8 MB", atMost(8 * 1024), noCli});
  rows.push_back({"4. Memory", "`vantix-update-cli --emulate rom update IMAGE --yes`, peak RSS",
                  "cli/update", "peak_rss_kb", 1, Unit::Megabytes, "≤ 8 MB", atMost(8 * 1024),
                  noCli});
  // The start-up benchmark runs the demo program and the idle benchmark the real window, so each
  // has its own path to test and its own reason.
  const std::string noWindow =
      std::strlen(VANTIX_BENCH_DEMO) > 0 ? "" : "not measured: window not built yet";
  rows.push_back({"4. Start-up", "`vantix-update-demo rom`, until the window is shown",
                  "window/start", "time", 1, Unit::Time, "≤ 200 ms", atMost(0.2), noWindow});
  rows.push_back({"4. Memory", "`vantix-update-demo rom`, peak RSS", "window/start", "peak_rss_kb",
                  1, Unit::Megabytes, "≤ 45 MB", atMost(45 * 1024), noWindow});
  const std::string noIdleWindow =
      std::strlen(VANTIX_BENCH_WINDOW) > 0 ? "" : "not measured: window not built yet";
  // The time of this benchmark is just the period watched, so the row reads the counter that
  // divides the context switches by that period.
  rows.push_back({"5. Idle wake-ups",
                  "`vantix-update` open without a device for 10 s, wake-ups per second",
                  "window/idle", "wakeups_per_s", 1, Unit::Rate, "< 1 /s", below(1), noIdleWindow});
  rows.push_back({"6. History", "appending a record (one write in append mode, flushed)",
                  "history/append", "time", 1, Unit::Time, "≤ 2 ms", atMost(2e-3), ""});
  rows.push_back({"6. History", "`vantix-update-cli history` over 100 000 records, wall time",
                  "cli/history", "time", 1, Unit::Time, "≤ 300 ms", atMost(0.3), noCli});
  rows.push_back({"6. History", "`vantix-update-cli history` over 100 000 records, peak RSS",
                  "cli/history", "peak_rss_kb", 1, Unit::Megabytes, "≤ 30 MB", atMost(30 * 1024),
                  noCli});
  // These counts must match the ones registerProcessBenchmarks uses, because the benchmark name is
  // built from them. Only the memory row for 127 devices has a goal.
  for (const int devices : {1, 8, 32, 127}) {
    const std::string tray = "cli/tray_" + std::to_string(devices);
    const std::string what = "`update --all`, " + std::to_string(devices) +
                             (devices == 1 ? " packet device" : " packet devices") +
                             " answering 1 ms late, 200 KB each";
    rows.push_back(
        {"7. A tray of devices", what + ", wall time", tray, "time", 1, Unit::Time, "", {}, noCli});
    rows.push_back(
        {"7. A tray of devices", what + ", CPU time", tray, "cpu_s", 1, Unit::Time, "", {}, noCli});
    // Both arms of the conditional are spelled out as std::function because a bare {} cannot be an
    // operand there. The empty one means no goal.
    rows.push_back({"7. A tray of devices", what + ", peak RSS", tray, "peak_rss_kb", 1,
                    Unit::Megabytes, devices == 127 ? "≤ 150 MB" : "",
                    devices == 127 ? std::function<bool(double)>(atMost(150 * 1024))
                                   : std::function<bool(double)>{},
                    noCli});
  }
  rows.push_back({"8. The kernel's HID stack (in the VM)",
                  "a 1.5 s read whose device leaves after 200 ms, then a 0.4 s read, CPU time of "
                  "the reading thread",
                  "vm/removal_read", "cpu_s", 1, Unit::Time, "< 300 ms", below(0.3),
                  std::strlen(VANTIX_BENCH_VM) > 0 ? "not measured: no hidvm VM tool"
                                                   : "not measured: vantix-bench-vm not built"});
  return rows;
}

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

/// The median, min and max of a row's values over the runs, scaled to the row's unit.
std::optional<Spread> lookup(const std::map<std::string, Collected>& all, const Row& row) {
  // Nothing is returned if the benchmark did not run or never reported this counter. The caller
  // chooses the words for that.
  const auto bench = all.find(row.benchmark);
  if (bench == all.end()) {
    return std::nullopt;
  }
  const auto found = bench->second.samples.find(row.counter);
  if (found == bench->second.samples.end() || found->second.empty()) {
    return std::nullopt;
  }
  // Sorted as a copy, since the collected values are const here and other rows read them again.
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  // Nine runs give the value at index 4. An even number averages the middle two: 4, 6, 8, 20 gives
  // 7.
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return Spread{median * row.scale, values.front() * row.scale, values.back() * row.scale};
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  // If the file cannot be read, the strings stay empty and the answer is "unknown".
  return one.empty() ? "unknown" : one + " " + five + " " + fifteen;
}

std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M %Z", std::localtime(&now));
  return text;
}

// Call this after the benchmarks have run: it reads the load average again and takes the date for
// the end of the session, while loadBefore was read before they started.
std::string makeTable(const std::map<std::string, Collected>& all, const std::string& loadBefore) {
  std::ostringstream out;
  // Zeroed first, so that a failing uname leaves empty names to print.
  utsname system{};
  uname(&system);
  out << "# Benchmarks\n\n";
  out << "Machine: " << std::thread::hardware_concurrency() << " cores, " << system.sysname << ' '
      << system.release << " " << system.machine << "; load average " << loadBefore
      << " at the start, " << loadAverage()
      << " at the end. Build type: " << VANTIX_BENCH_BUILD_TYPE << ". Date: " << today() << ".\n\n";
  out << "Each figure is the median over " << repetitions()
      << " runs (the command line's start-up over " << 2 * repetitions()
      << "), with the smallest and the largest value. Taken by `bench/run`.\n\n";
  out << "| Figure | What | Median | Min | Max | Goal | Met |\n";
  out << "|---|---|---|---|---|---|---|\n";
  for (const Row& row : tableRows()) {
    out << "| " << row.figure << " | " << row.what << " | ";
    const auto bench = all.find(row.benchmark);
    // The error is tested before the samples, so values from the runs that did succeed are not
    // shown as a result. Such a row reads "no" whether or not it has a goal.
    if (bench != all.end() && !bench->second.error.empty()) {
      out << "failed: " << bench->second.error << " | | | " << row.goal << " | no |\n";
      continue;
    }
    const auto spread = lookup(all, row);
    if (!spread) {
      out << (row.absent.empty() ? "not measured" : row.absent) << " | | | " << row.goal
          << " | |\n";
      continue;
    }
    out << formatValue(spread->median, row.unit) << " | " << formatValue(spread->min, row.unit)
        << " | " << formatValue(spread->max, row.unit) << " | " << row.goal << " | ";
    // The median alone is judged: a maximum above the limit can still stand beside a "yes".
    // Without a goal the cell stays blank.
    if (row.meets) {
      out << (row.meets(spread->median) ? "yes" : "**no**");
    }
    out << " |\n";
  }

  out << "\nThe update runs in detail (medians):\n\n";
  out << "| Update | Reports sent | Received | Wall time | Required waits | Waits taken | Host "
         "time | CPU time | Waiting for a CPU | Median pause overrun |\n";
  out << "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const char* model : {"rom", "packet", "jl", "jl-boot"}) {
    const auto bench = all.find(std::string("update/") + model);
    // The main table already says why such a model has no figures, so it is left out here.
    if (bench == all.end() || !bench->second.error.empty()) {
      continue;
    }
    // lookup wants a Row, so a temporary one carries the benchmark, counter and scale. lookup
    // ignores its unit.
    const auto spread = [&](const char* counter, double scale) {
      const Row row{"", "", std::string("update/") + model, counter, scale, Unit::Count, "",
                    {}, ""};
      return lookup(all, row);
    };
    // The counters in ms are scaled by 1e-3 to the seconds formatValue expects: 1500 becomes 1.5
    // and prints as "1.50 s". A missing counter prints a dash.
    const auto median = [&](const char* counter, double scale, Unit unit) {
      const auto found = spread(counter, scale);
      return found ? formatValue(found->median, unit) : std::string("—");
    };
    // Decides whether the last column has a meaning: with no time spent waiting there is no pause
    // to overrun, and a dash is printed.
    const auto waited = spread("waited_ms", 1e-3);
    out << "| " << model << " | " << median("sent", 1, Unit::Count) << " | "
        << median("received", 1, Unit::Count) << " | " << median("wall_ms", 1e-3, Unit::Time)
        << " | " << median("required_ms", 1e-3, Unit::Time) << " | "
        << median("waited_ms", 1e-3, Unit::Time) << " | " << median("busy_ms", 1e-3, Unit::Time)
        << " | " << median("cpu_ms", 1e-3, Unit::Time) << " | "
        << median("runqueue_ms", 1e-3, Unit::Time) << " | "
        << (waited && waited->median > 0 ? median("overshoot_us", 1e-6, Unit::Time) : "—")
        << " |\n";
  }
  return out.str();
}

/// Takes our own flags out of argv; the rest goes to the benchmark library.
std::string takeFlag(int& argc, char** argv, const char* name) {
  // The equals sign is part of the match, so "--reps" without one stays in argv for the library to
  // judge.
  const std::string prefix = std::string("--") + name + "=";
  std::string value;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      // A flag given twice is removed both times and the last value counts.
      value = argv[i] + prefix.size();
    } else {
      // Closes the gaps in place. kept never exceeds i, so an argument not yet read is not
      // overwritten.
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // Keeps the list null-terminated at its new length, as argv is by convention.
  argv[argc] = nullptr;
  return value;
}

}  // namespace
}  // namespace vantix::bench

int main(int argc, char** argv) {
  using namespace vantix::bench;
  // Comes before everything else because launch() runs this same program for each measurement: the
  // launcher must neither parse benchmark flags nor register benchmarks. It gets the arguments
  // after "--launch".
  if (argc > 1 && std::strcmp(argv[1], "--launch") == 0) {
    return launchMain(argc - 2, argv + 2);
  }
  // Our flags have to be gone before the library looks at argv, or it would report them as
  // unrecognized.
  const std::string reps = takeFlag(argc, argv, "reps");
  const std::string tablePath = takeFlag(argc, argv, "table");
  const std::string notesPath = takeFlag(argc, argv, "notes");
  if (!reps.empty()) {
    // Text that is not a number becomes 0 and is raised to 1. It must be set before the register
    // calls, which read it as they set up their repetitions.
    repetitions() = std::max(1, std::atoi(reps.c_str()));
  }
  // Removes the flags the library knows, so whatever is left after the program name is a mistake
  // and ends the program with 2.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 2;
  }
  // Read before the first benchmark, so that it shows how busy the machine was without them.
  const std::string loadBefore = loadAverage();

  // These calls only register. The work starts in RunSpecifiedBenchmarks, which also applies the
  // library's filter flag.
  registerUpdateBenchmarks();
  registerDiscoveryBenchmarks();
  registerHistoryBenchmarks();
  registerProcessBenchmarks(VANTIX_BENCH_CLI, VANTIX_BENCH_DEMO, VANTIX_BENCH_WINDOW);
  registerVmBenchmarks(VANTIX_BENCH_VM, VANTIX_BENCH_SOURCE_DIR);

  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::string table = makeTable(reporter.collected(), loadBefore);
  // Printed before the file is tried, so the results are not lost if the file cannot be written.
  std::cout << '\n' << table << std::flush;
  if (!tablePath.empty()) {
    std::ofstream out(tablePath, std::ios::trunc);
    out << table;
    // The notes go only into the file, not to standard output. Notes that cannot be opened are
    // passed over without an error.
    if (!notesPath.empty()) {
      std::ifstream notes(notesPath);
      if (notes) {
        out << '\n' << notes.rdbuf();
      }
    }
    // A file that could not be opened also ends up here, because the stream keeps its failed state
    // through the writes.
    if (!out) {
      std::cerr << "Could not write " << tablePath << '\n';
      return 1;
    }
  }
  // Missed goals and failed benchmarks show in the table but do not change the exit status.
  return 0;
}

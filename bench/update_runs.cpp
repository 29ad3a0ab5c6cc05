// SPDX-License-Identifier: MIT
// Whole updates against the emulated devices, on the machine's real clock: the dialog starts
// up (discovery and probe) as it does in the window, then the worker the update button would
// start runs one full update on this thread, and the run is taken apart afterwards.
//
// Host cost: the run's wall time less every wait it took through the clock (the pauses of the
// protocols and any read time-out waited out), per report the host sent. It includes the
// emulated device and the bus's wire log, so it is an upper bound of the updater's own; on a
// busy machine it also holds the time other processes had the CPU, which the run's scheduler
// statistics show beside it.
//
// Added waits: the waits a run may take are the pauses the protocols require for the reports
// it sent (found in the run's wire log) and the time a device takes to answer (none here, the
// devices answer at once). wall / (host cost + required pauses) is 1 for a host that waits for
// nothing else; a read time-out waited out while the answer was there, or a sleep where no
// pause is specified, adds to the numerator only.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "app/dialog_loop.h"
#include "app/update_dialog.h"
#include "app/update_run.h"
#include "bench/bench_ui.h"
#include "bench/recording_clock.h"
#include "bench/workspace.h"
#include "common/bytes.h"
#include "jl/jl_exchange.h"
#include "platform/portable/real_clock.h"
#include "platform/portable/std_files.h"
#include "rom/rom_commands.h"
#include "session/update_state.h"
#include "sim/emulated_models.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"

namespace vantix::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

class NullDebugOutput final : public DebugOutput {
 public:
  void write(std::string_view) override {}
};

struct UpdateCase {
  std::string model;  ///< the emulated device, by its name
  std::string imageName;
  std::function<Bytes()> image;
  /// Where the image's payload starts in the file, and how long it is.
  std::function<std::pair<std::size_t, std::size_t>(const Bytes&)> payload;
};

std::pair<std::size_t, std::size_t> romPayload(const Bytes& image) {
  const std::size_t blocks = readLe32(image, 8) / readLe32(image, 12);
  return {64 + 4 * blocks, readLe32(image, 8)};
}

std::pair<std::size_t, std::size_t> jlPayload(const Bytes& image) {
  return {28, readLe32(image, 8)};
}

// The pauses the protocols require, as the reports the host sent call for them.

bool isRomChecksumRead(const Bytes& report) {
  return report.size() == 65 && report[0] == 0 && readLe32(report, 1) == RomChecksumRead;
}

/// A jl erase-range frame: marker 05, code 4, no CRC (the block erase carries 0xFFFF).
bool isJlEraseRange(const Bytes& report) {
  return report.size() == 65 && report[0] == 0 && report[1] == 0x05 &&
         readLe16(report, 2) == kJlErase && readLe16(report, 8) == 0;
}

/// The pause the protocol requires after `report`: 1 ms before each ROM checksum reply is
/// read; 100 ms after an erase range, 200 ms after each of its resends.
milliseconds requiredPauseAfter(const Bytes& report, const Bytes* previous) {
  if (isRomChecksumRead(report)) {
    return milliseconds{1};
  }
  if (isJlEraseRange(report)) {
    const bool resend = previous != nullptr && *previous == report;
    return milliseconds{resend ? 200 : 100};
  }
  return milliseconds{0};
}

struct RunFigures {
  double wall = 0;           ///< seconds
  double waited = 0;         ///< seconds spent in the clock's waits
  double required = 0;       ///< seconds the protocols and the device require, at their length
  double requiredTaken = 0;  ///< the same waits at the length they took
  double overshoot = 0;      ///< seconds the median pause lasted past its end
  std::size_t sent = 0;
  std::size_t received = 0;
};

RunFigures analyse(nanoseconds wall, const std::vector<sim::WireRecord>& wire,
                   const std::vector<WaitRecord>& hostWaits,
                   const std::vector<WaitRecord>& busWaits) {
  using Seconds = duration<double>;
  RunFigures figures;
  figures.wall = Seconds(wall).count();

  // The pause each report the host sent calls for, in the order sent.
  struct Sent {
    nanoseconds time;
    milliseconds pause;
    bool paused = false;
  };
  std::vector<Sent> sent;
  const Bytes* previous = nullptr;
  for (const auto& record : wire) {
    if (record.direction == sim::WireRecord::Direction::HostToDevice) {
      sent.push_back({record.time, requiredPauseAfter(record.bytes, previous)});
      figures.required += Seconds(sent.back().pause).count();
      previous = &record.bytes;
    } else {
      ++figures.received;
    }
  }
  figures.sent = sent.size();

  std::vector<double> overshoots;
  for (const auto& wait : hostWaits) {
    figures.waited += Seconds(wait.taken()).count();
    if (wait.kind != WaitRecord::Kind::Sleep) {
      continue;
    }
    overshoots.push_back(Seconds(wait.taken() - wait.requested).count());
    // The pause after the last report sent counts if that report calls for one, and as far
    // as it asked for no more than that.
    const auto after = std::upper_bound(sent.begin(), sent.end(), wait.start,
                                        [](nanoseconds t, const Sent& s) { return t < s.time; });
    if (after == sent.begin()) {
      continue;
    }
    Sent& report = *std::prev(after);
    if (report.pause.count() > 0 && !report.paused && wait.requested.count() > 0) {
      report.paused = true;
      const double share =
          std::min(1.0, static_cast<double>(report.pause.count()) / wait.requested.count());
      figures.requiredTaken += Seconds(wait.taken()).count() * share;
    }
  }
  if (!overshoots.empty()) {
    std::nth_element(overshoots.begin(), overshoots.begin() + overshoots.size() / 2,
                     overshoots.end());
    figures.overshoot = overshoots[overshoots.size() / 2];
  }
  for (const auto& wait : busWaits) {
    figures.waited += Seconds(wait.taken()).count();
    // A read that waited for a reply the device delays, and got it: the device's time.
    const auto next = std::find_if(wire.begin(), wire.end(),
                                   [&](const sim::WireRecord& r) { return r.time >= wait.end; });
    if (wait.kind == WaitRecord::Kind::Sleep && next != wire.end() &&
        next->direction == sim::WireRecord::Direction::DeviceToHost) {
      figures.required += Seconds(wait.requested).count();
      figures.requiredTaken += Seconds(wait.taken()).count();
    }
  }
  return figures;
}

/// This thread's (which runs the worker and, synchronously, the emulated device) time on a
/// CPU and time spent ready to run while other processes held the CPUs.
struct SchedulerTimes {
  nanoseconds onCpu{};
  nanoseconds waitingForCpu{};
};

SchedulerTimes schedulerTimes() {
  SchedulerTimes times;
  long long onCpu = 0;
  long long waiting = 0;
  if (std::FILE* in = std::fopen("/proc/thread-self/schedstat", "r")) {
    if (std::fscanf(in, "%lld %lld", &onCpu, &waiting) == 2) {
      times.onCpu = nanoseconds(onCpu);
      times.waitingForCpu = nanoseconds(waiting);
    }
    std::fclose(in);
  }
  return times;
}

void runUpdate(benchmark::State& state, const UpdateCase& updateCase) {
  const Bytes image = updateCase.image();
  const std::string imagePath = writeScratchFile(updateCase.imageName, image);
  const auto [payloadStart, payloadLength] = updateCase.payload(image);
  const Bytes payload(image.begin() + static_cast<std::ptrdiff_t>(payloadStart),
                      image.begin() + static_cast<std::ptrdiff_t>(payloadStart + payloadLength));

  for (auto _ : state) {
    RealClock realClock;
    RecordingClock hostClock(realClock);
    RecordingClock busClock(realClock);
    sim::SimBus bus(busClock);
    auto device = sim::makeEmulatedDevice(updateCase.model);
    bus.plug(device->vendorId, device->productId, device->model);

    BenchFrontEnd frontEnd(imagePath);
    StdFileSystem files;
    NullDebugOutput debug;
    test::FixedUiLanguage language;
    Ports ports{bus, bus, hostClock, debug, language, frontEnd, files};
    UpdateState shared;
    QueueDialogLoop loop;
    UpdateDialog dlg(ports, shared);
    UpdateRun run(dlg, loop);

    // Start-up as every front end does it: discovery, the probe, the readiness.
    run.start();
    if (dlg.readiness() != Readiness::Ready) {
      state.SkipWithError("the device was not ready after start-up");
      break;
    }
    // What the click does before it starts the worker of the family; the worker then runs on
    // this thread, so that its time on a CPU is this thread's (an update run would start it
    // on a thread of its own).
    const WorkerRoutine worker = dlg.chooseWorker();
    if (dlg.link.openDevice() == 0) {
      state.SkipWithError("the device could not be opened");
      break;
    }
    shared.idleFlag = 0;
    dlg.setReadiness(Readiness::Busy);
    frontEnd.progress(0);
    bus.clearWireLog();
    hostClock.clear();
    busClock.clear();

    const SchedulerTimes before = schedulerTimes();
    const auto start = realClock.now();
    worker(dlg);
    const auto wall = realClock.now() - start;
    const SchedulerTimes after = schedulerTimes();

    state.SetIterationTime(duration<double>(wall).count());
    if (!frontEnd.succeeded()) {
      state.SkipWithError(("the update did not succeed: " + frontEnd.lastNotice()).c_str());
      break;
    }
    const Bytes received = device->received();
    if (received.size() < payload.size() ||
        !std::equal(payload.begin(), payload.end(), received.begin())) {
      state.SkipWithError("the device does not hold the image");
      break;
    }

    const RunFigures f = analyse(wall, bus.wireLog(), hostClock.records(), busClock.records());
    const double busy = f.wall - f.waited;
    state.counters["ns_per_exchange"] = busy * 1e9 / static_cast<double>(f.sent);
    state.counters["cpu_ms"] = duration<double>(after.onCpu - before.onCpu).count() * 1e3;
    state.counters["runqueue_ms"] =
        duration<double>(after.waitingForCpu - before.waitingForCpu).count() * 1e3;
    state.counters["overshoot_us"] = f.overshoot * 1e6;
    state.counters["reports_per_s"] = static_cast<double>(f.sent + f.received) / busy;
    state.counters["wait_ratio"] = f.wall / (busy + f.required);
    state.counters["wait_ratio_taken"] = f.wall / (busy + f.requiredTaken);
    state.counters["wall_ms"] = f.wall * 1e3;
    state.counters["required_ms"] = f.required * 1e3;
    state.counters["waited_ms"] = f.waited * 1e3;
    state.counters["busy_ms"] = busy * 1e3;
    state.counters["sent"] = static_cast<double>(f.sent);
    state.counters["received"] = static_cast<double>(f.received);
  }
}

}  // namespace

void registerUpdateBenchmarks() {
  static const std::vector<UpdateCase> cases{
      {"rom", "rom.dat", romBenchImage, romPayload},
      {"packet", "packet.dat", jlBenchImage, jlPayload},
      {"jl", "jl.dat", jlBenchImage, jlPayload},
      {"jl-boot", "jl-boot.dat", jlBenchImage, jlPayload},
  };
  for (const UpdateCase& updateCase : cases) {
    auto* b = benchmark::RegisterBenchmark(
        ("update/" + updateCase.model).c_str(),
        [&updateCase](benchmark::State& state) { runUpdate(state, updateCase); });
    repeated(b, repetitions())->UseManualTime()->Unit(benchmark::kMillisecond);
  }
}

}  // namespace vantix::bench

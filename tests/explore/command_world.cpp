// SPDX-License-Identifier: MIT
// The explorer's command-line world: one `update IMAGE --device PORT` run by the command
// line's own code (its interrupts, its time-out, its exit status, its history record) on an
// emulated machine on the virtual clock, in a process of its own, so that a Ctrl-C before the
// transfer ends that process as it ends the program. The person's Ctrl-C is a real SIGINT,
// raised as our unit takes a chosen report. What the process did is checked from what it left:
// the units' memories (checked in the process, before it ends), its exit status, its standard
// streams and the history file.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/machine.h"
#include "common/sha256.h"
#include "explore/explorer.h"
#include "history/history_file.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/sim_bus.h"
#include "support/fixed_language.h"
#include "support/memory_files.h"
#include "support/virtual_clock.h"

namespace vantix::explore {
namespace {

/// The command's --timeout, on the virtual clock: the time before the transfer, and the time a
/// started run may say nothing (a device that never comes back) before it gives up.
constexpr int kTimeoutSeconds = 4;
/// No run takes this long on the virtual clock, nor this long in real time (the process is
/// ended by SIGALRM then).
constexpr auto kVirtualLimit = std::chrono::minutes(30);
constexpr unsigned kRealLimitSeconds = 30;

class UnrelatedDevice final : public sim::DeviceModel {
 public:
  void onOutputReport(std::span<const std::uint8_t>, sim::DeviceEndpoint&) override {}
};

class Discard final : public DebugOutput {
 public:
  void write(std::string_view text) override {
    if (echo_) {
      std::fwrite(text.data(), 1, text.size(), stderr);
    }
  }
  bool echo_ = std::getenv("VANTIX_EXPLORE_TRACE") != nullptr;
};

/// The emulated machine the command runs on.
class CommandMachine final : public cli::Machine {
 public:
  HidBus& bus() override { return bus_; }
  DeviceNotices& notices() override { return bus_; }
  Clock& clock() override { return clock_; }
  FileSystem& files() override { return files_; }
  void attach(cli::CliLoop&) override {}

  test::VirtualClock clock_;
  sim::SimBus bus_{clock_};
  test::MemoryFileSystem files_;
};

struct Unit {
  std::string model;  ///< empty: not a served device
  std::string path;
  std::string port;
  std::optional<sim::EmulatedDevice> device;
  std::vector<std::uint8_t> initial;
  sim::SampleImage good;
  bool plugged = true;
};

/// Where the command's IMAGE is, for a file of `kind`.
std::string imagePathFor(FileKind kind) {
  switch (kind) {
    case FileKind::Good:
      return "/images/unit0-good.dat";
    case FileKind::OtherFamily:
      return "/images/unit0-other.dat";
    case FileKind::Short:
      return "/images/unit0-short.dat";
    case FileKind::Empty:
      return "/images/unit0-empty.dat";
    case FileKind::NotAnImage:
      return "/images/unit0-text.dat";
    case FileKind::Missing:
    case FileKind::Cancel:
    case FileKind::Older:  // the command line's world draws none of these
    case FileKind::Same:
      break;
  }
  return "/images/missing.dat";
}

/// The bytes of the file of `kind` for a unit of `model`; nothing for a file that is not there.
std::optional<std::vector<std::uint8_t>> imageFor(const std::string& model, FileKind kind) {
  const std::vector<std::uint8_t> good = sim::sampleImageFor(model).file;
  switch (kind) {
    case FileKind::Good:
      return good;
    case FileKind::OtherFamily:
      return sim::sampleImageFor(model.rfind("rom", 0) == 0 ? "jl" : "rom").file;
    case FileKind::Short:
      return std::vector<std::uint8_t>(good.begin(),
                                       good.begin() + std::min<std::ptrdiff_t>(10, good.size()));
    case FileKind::Empty:
      return std::vector<std::uint8_t>{};
    case FileKind::NotAnImage: {
      const std::string text = "firmware notes\n";
      return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    case FileKind::Missing:
    case FileKind::Cancel:
    case FileKind::Older:
    case FileKind::Same:
      break;
  }
  return std::nullopt;
}

std::string sha256Of(const std::vector<std::uint8_t>& bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finishHex();
}

std::string readWhole(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The lines of `text` that are more than the progress of the transfer.
bool saysSomething(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.rfind("progress ", 0) != 0) {
      return true;
    }
  }
  return false;
}

/// The files a run leaves behind, in a folder of its own.
struct RunFiles {
  RunFiles() {
    char pattern[] = "/tmp/vantix-explore-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    dir = made != nullptr ? made : "/tmp";
  }
  ~RunFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  std::string dir;
};

/// The world inside the command's process.
class CommandWorld {
 public:
  CommandWorld(const Command& command, const RunFiles& files) : command_(command), files_(files) {
    plan_ = std::make_shared<sim::FaultPlan>(sim::DeviceFault::None, std::nullopt);
    notes_ = ::open(files_.path("notes").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    addServed(modelNames()[command.ours % modelNames().size()], true, false);
  }

  /// Runs the command and writes what it found to the result file; ends the process.
  [[noreturn]] void run() {
    for (const Event& e : command_.events) {
      if (e.moment == Moment::BeforeCommand) {
        apply(e);
      }
    }
    armNextReportEvent(0);
    cli::UpdateOptions options;
    options.imagePath = imagePathFor(command_.file);
    options.assumeYes = command_.answer == Answer::Yes;
    options.timeoutSeconds = kTimeoutSeconds;
    options.device = units_[0].port;
    test::FixedUiLanguage language;
    Discard debug;
    const int exitCode = cli::runUpdate(machine_, language, debug, options);
    std::fflush(stdout);
    std::fflush(stderr);
    std::lock_guard lock(mutex_);
    std::ofstream result(files_.path("result"));
    result << "exit " << exitCode << "\n";
    result << "virtual " << (machine_.clock_.now() > kVirtualLimit ? "over" : "within") << "\n";
    for (const std::string& line : checkUnits(exitCode)) {
      result << "broken " << line << "\n";
    }
    result << "port " << units_[0].port << "\n";
    result << "path " << units_[0].path << "\n";
    result.close();
    std::_Exit(0);
  }

 private:
  void addServed(const std::string& model, bool ours, bool first) {
    Unit unit;
    unit.model = model;
    unit.device = sim::makeEmulatedDevice(model);
    unit.initial = unit.device->received();
    unit.good = sim::sampleImageFor(model);
    std::shared_ptr<sim::DeviceModel> served = unit.device->model;
    if (ours) {
      served = std::make_shared<sim::FaultyModel>(served, plan_, unit.device->vendorId,
                                                  unit.device->productId);
    }
    const std::uint16_t vendor = unit.device->vendorId;
    const std::uint16_t product = unit.device->productId;
    const std::size_t index = units_.size();
    unit.path = first ? machine_.bus_.plugListedFirst(vendor, product, served)
                      : machine_.bus_.plugAt("explore:port" + std::to_string(index), vendor,
                                             product, served);
    unit.port = portOf(unit.path);
    if (ours) {
      if (auto bytes = imageFor(model, command_.file)) {
        machine_.files_.add(imagePathFor(command_.file), std::move(*bytes));
      }
    }
    units_.push_back(std::move(unit));
  }

  std::string portOf(const std::string& path) {
    for (const HidInterfaceInfo& info : machine_.bus_.enumerate()) {
      if (info.path == path) {
        return info.portPath;
      }
    }
    return {};
  }

  std::string currentPath(const Unit& unit) {
    for (const HidInterfaceInfo& info : machine_.bus_.enumerate()) {
      if (info.portPath == unit.port) {
        return info.path;
      }
    }
    return {};
  }

  void armNextReportEvent(std::size_t from) {
    std::optional<unsigned> next;
    for (const Event& e : command_.events) {
      if (e.moment == Moment::Report && e.at >= from && (!next || e.at < *next)) {
        next = e.at;
      }
    }
    if (!next) {
      return;
    }
    const unsigned at = *next;
    plan_->onReport(at, [this, at] {
      for (const Event& e : command_.events) {
        if (e.moment == Moment::Report && e.at == at) {
          apply(e);
        }
      }
      armNextReportEvent(at + 1);
    });
  }

  void apply(const Event& event) {
    if (event.what == Happening::CtrlC) {
      {
        // What the units hold as the interrupt comes: a Ctrl-C before the transfer ends the
        // process at once, and nothing may have been written by then.
        std::lock_guard lock(mutex_);
        const std::string note =
            std::string("ctrl-c ") + (anyWritten() ? "written" : "untouched") + "\n";
        [[maybe_unused]] const auto written = ::write(notes_, note.data(), note.size());
      }
      ::raise(SIGINT);
      return;
    }
    std::lock_guard lock(mutex_);
    Unit& ours = units_[0];
    const std::string model = modelNames()[event.model % modelNames().size()];
    switch (event.what) {
      case Happening::PlugServedFirst:
        addServed(model, false, true);
        break;
      case Happening::PlugServedLast:
      case Happening::QuietArrival:
        addServed(model, false, false);
        break;
      case Happening::PlugUnrelated: {
        Unit unit;
        unit.path = machine_.bus_.plug(0x1234, 0x0001, std::make_shared<UnrelatedDevice>());
        unit.port = portOf(unit.path);
        units_.push_back(std::move(unit));
        break;
      }
      case Happening::UnplugOurs:
        if (ours.plugged) {
          machine_.bus_.unplug(currentPath(ours));
          ours.plugged = false;
          disturbed_ = true;
        }
        break;
      case Happening::ReplugOurs:
        if (ours.plugged) {
          machine_.bus_.replug(currentPath(ours));
          disturbed_ = true;
        }
        break;
      case Happening::UnplugOther:
        for (std::size_t i = units_.size(); i-- > 1;) {
          if (units_[i].plugged) {
            machine_.bus_.unplug(currentPath(units_[i]));
            units_[i].plugged = false;
            break;
          }
        }
        break;
      case Happening::SilenceOurs:
        plan_->silence();
        disturbed_ = true;
        break;
      case Happening::TimePasses:
        machine_.clock_.advance(std::chrono::minutes(1));
        break;
      case Happening::LateReply:
      case Happening::StaleReply:
      case Happening::GarbledReply:
        spoilReply(*plan_, event.what);
        disturbed_ = true;
        break;
      case Happening::CloseWindow:
      case Happening::CloseButStay:
      case Happening::CtrlC:
        break;
    }
  }

  static bool changed(const Unit& unit) {
    return unit.device->received() != unit.initial || unit.device->transferStarts() > 0;
  }

  bool anyWritten() const {
    return std::any_of(units_.begin(), units_.end(),
                       [](const Unit& unit) { return !unit.model.empty() && changed(unit); });
  }

  static bool holdsImage(const Unit& unit) {
    const std::vector<std::uint8_t> memory = unit.device->received();
    return memory.size() >= unit.good.onDevice.size() &&
           std::equal(unit.good.onDevice.begin(), unit.good.onDevice.end(), memory.begin());
  }

  std::vector<std::string> checkUnits(int exitCode) const {
    std::vector<std::string> broken;
    for (std::size_t i = 1; i < units_.size(); ++i) {
      if (!units_[i].model.empty() && changed(units_[i])) {
        broken.push_back("unasked-write: the " + units_[i].model + " unit at " + units_[i].port +
                         " was written or told to begin; the command named " + units_[0].port);
      }
    }
    const Unit& ours = units_[0];
    const bool confirmed = command_.answer != Answer::TypedNo;
    if (changed(ours) && !confirmed) {
      broken.push_back("unasked-write: our unit was written or told to begin after \"n\"");
    }
    if (changed(ours) && command_.file != FileKind::Good) {
      broken.push_back("wrong-file-flashed: our unit was written or told to begin for " +
                       story(command_.file));
    }
    if (exitCode == cli::kExitOk && !holdsImage(ours)) {
      broken.push_back("false-success: exit 0, but the " + ours.model +
                       " unit does not hold the image");
    }
    if (changed(ours) && command_.file == FileKind::Good) {
      const std::vector<std::uint8_t> memory = ours.device->received();
      for (std::size_t at = 0; at < memory.size(); ++at) {
        const std::uint8_t was = at < ours.initial.size() ? ours.initial[at] : 0xFF;
        const bool fromImage =
            at < ours.good.onDevice.size() && memory[at] == ours.good.onDevice[at];
        if (memory[at] != was && memory[at] != 0xFF && !fromImage) {
          std::ostringstream out;
          out << "foreign-data: the " << ours.model << " unit holds 0x" << std::hex
              << int{memory[at]} << " at offset 0x" << at << ", not its image's";
          broken.push_back(out.str());
          break;
        }
      }
    }
    return broken;
  }

  const Command& command_;
  const RunFiles& files_;
  CommandMachine machine_;
  std::shared_ptr<sim::FaultPlan> plan_;
  std::vector<Unit> units_;
  mutable std::recursive_mutex mutex_;
  int notes_ = -1;
  bool disturbed_ = false;
};

/// The record the run left in the history, if any.
std::vector<history::Record> recordsIn(const std::string& path) {
  std::vector<history::Record> records;
  history::Reader reader(path);
  if (reader.opened() == history::Reader::Opened::Yes) {
    reader.forEach([&](history::Record&& record, std::uint64_t) { records.push_back(record); });
  }
  return records;
}

/// The outcome words a record may have for a run that ended with `exitCode`.
std::vector<std::string> outcomesFor(int exitCode) {
  switch (exitCode) {
    case cli::kExitOk:
      return {"succeeded"};
    case cli::kExitCancelled:
      return {"cancelled", "stopped"};
    case cli::kExitTimedOut:
      return {"timed_out"};
    case cli::kExitNoDevice:
      return {"skipped"};
    default:
      return {"failed", "skipped"};
  }
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

std::string describe(const Command& command) {
  std::ostringstream out;
  out << "Our unit: " << modelNames()[command.ours % modelNames().size()] << ".\n";
  out << "The command: update " << story(command.file) << " "
      << (command.answer == Answer::Yes        ? "with --yes"
          : command.answer == Answer::TypedYes ? "and \"y\" typed at its question"
                                               : "and \"n\" typed at its question")
      << ".\n";
  for (const Event& event : command.events) {
    out << "  " << story(event.moment);
    if (event.moment == Moment::Report) {
      out << " " << event.at;
    }
    out << ": " << story(event) << ".\n";
  }
  return out.str();
}

Findings run(const Command& command) {
  Findings findings;
  const RunFiles files;
  { std::ofstream(files.path("in")) << (command.answer == Answer::TypedNo ? "n\n" : "y\n"); }
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(kRealLimitSeconds);
    const auto redirect = [&](const char* name, int fd, int flags) {
      const int opened = ::open(files.path(name).c_str(), flags, 0600);
      ::dup2(opened, fd);
      ::close(opened);
    };
    redirect("in", 0, O_RDONLY);
    redirect("out", 1, O_WRONLY | O_CREAT | O_TRUNC);
    redirect("err", 2, O_WRONLY | O_CREAT | O_TRUNC);
    ::unsetenv("VANTIX_HISTORY");
    ::setenv("VANTIX_HISTORY_FILE", files.path("history.jsonl").c_str(), 1);
    CommandWorld world(command, files);
    world.run();
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const std::string out = readWhole(files.path("out"));
  const std::string err = readWhole(files.path("err"));
  const std::string notes = readWhole(files.path("notes"));
  const std::string result = readWhole(files.path("result"));
  if (std::getenv("VANTIX_EXPLORE_TRACE") != nullptr) {
    std::fprintf(stderr, "out:\n%s\nerr:\n%s\nnotes:\n%s\nresult:\n%s\n", out.c_str(), err.c_str(),
                 notes.c_str(), result.c_str());
  }
  const auto broken = [&](const std::string& line) { findings.broken.push_back(line); };
  if (WIFSIGNALED(status)) {
    broken(WTERMSIG(status) == SIGALRM
               ? "stalled: the command did not end within " + std::to_string(kRealLimitSeconds) +
                     " s"
               : "crashed: the command ended by signal " + std::to_string(WTERMSIG(status)));
    return findings;
  }
  const int ctrlCs =
      static_cast<int>(std::count_if(command.events.begin(), command.events.end(),
                                     [](const Event& e) { return e.what == Happening::CtrlC; }));
  // Our unit's own image, confirmed, with nothing done to our unit and no interrupt: the
  // devices plugged in or out beside it change nothing, and the run ends in a success.
  const bool undisturbed =
      std::none_of(command.events.begin(), command.events.end(), [](const Event& e) {
        return e.what == Happening::UnplugOurs || e.what == Happening::ReplugOurs ||
               e.what == Happening::SilenceOurs || e.what == Happening::TimePasses ||
               e.what == Happening::CtrlC || e.what == Happening::LateReply ||
               e.what == Happening::StaleReply || e.what == Happening::GarbledReply;
      });
  const bool goodAndConfirmed =
      undisturbed && command.file == FileKind::Good && command.answer != Answer::TypedNo;
  if (result.empty()) {
    // The process ended from within the run: an interrupt or the time-out before the
    // transfer.
    const int code = WEXITSTATUS(status);
    ++findings.ends["exit " + std::to_string(code) + " before the transfer"];
    if (code == cli::kExitCancelled) {
      if (!contains(err, "Cancelled before the transfer started")) {
        broken("no-word: the process ended with 3 without saying it was cancelled");
      }
      if (contains(notes, "ctrl-c written")) {
        broken(
            "unasked-write: a Ctrl-C ended the process before the transfer, after something "
            "was written");
      }
    } else if (code == cli::kExitTimedOut) {
      if (!contains(err, "Timed out")) {
        broken("no-word: the process ended with 5 without saying it timed out");
      }
      if (goodAndConfirmed) {
        broken(
            "good-file-refused: our unit's own image, confirmed and undisturbed, timed out "
            "before the transfer");
      }
    } else {
      broken("exit-status: the process ended with " + std::to_string(code) +
             " before the run could tell its end");
    }
    return findings;
  }
  std::istringstream lines(result);
  int exitCode = -1;
  std::string port;
  for (std::string line; std::getline(lines, line);) {
    const auto value = [&](const char* key) {
      const std::string start = std::string(key) + " ";
      return line.rfind(start, 0) == 0 ? std::optional(line.substr(start.size())) : std::nullopt;
    };
    if (auto v = value("exit")) {
      exitCode = std::stoi(*v);
    } else if (auto b = value("broken")) {
      broken(*b);
    } else if (auto pt = value("port")) {
      port = *pt;
    } else if (auto t = value("virtual"); t && *t == "over") {
      broken("stalled: the run took more than 30 virtual minutes");
    }
  }
  ++findings.ends["exit " + std::to_string(exitCode)];
  const bool known = exitCode == cli::kExitOk || exitCode == cli::kExitFailed ||
                     exitCode == cli::kExitCancelled || exitCode == cli::kExitNoDevice ||
                     exitCode == cli::kExitTimedOut;
  if (!known) {
    broken("exit-status: the run ended with " + std::to_string(exitCode));
  }
  if (exitCode == cli::kExitCancelled && command.answer != Answer::TypedNo && ctrlCs < 2) {
    broken("exit-status: exit 3 with neither \"n\" nor a second Ctrl-C");
  }
  if (exitCode == cli::kExitOk && command.file != FileKind::Good) {
    broken("wrong-file-flashed: exit 0 for " + story(command.file));
  }
  if (exitCode == cli::kExitOk && !contains(out, "Firmware upgraded")) {
    broken("exit-status: exit 0 without the success line");
  }
  if (exitCode == cli::kExitTimedOut && !contains(err, "Timed out")) {
    broken("no-word: exit 5 without saying it timed out");
  }
  // The time-out is on the virtual clock too: such a run ends in 0 however loaded the machine.
  if (goodAndConfirmed && exitCode != cli::kExitOk) {
    broken("good-file-refused: our unit's own image, confirmed and undisturbed, ended with " +
           std::to_string(exitCode));
  }
  if (exitCode != cli::kExitOk && !saysSomething(err)) {
    broken("no-word: exit " + std::to_string(exitCode) + " with nothing said on standard error");
  }
  // The history: a run that got to its device keeps one record of it, naming the file, its
  // hash, the unit and the outcome that happened.
  const std::vector<history::Record> records = recordsIn(files.path("history.jsonl"));
  if (records.size() > 1) {
    broken("history: " + std::to_string(records.size()) + " records for one run");
  }
  const std::string model = modelNames()[command.ours % modelNames().size()];
  const std::optional<sim::EmulatedDevice> device = sim::makeEmulatedDevice(model);
  const std::optional<std::vector<std::uint8_t>> image = imageFor(model, command.file);
  char vendor[8];
  char product[8];
  std::snprintf(vendor, sizeof vendor, "%04x", device->vendorId);
  std::snprintf(product, sizeof product, "%04x", device->productId);
  const std::string fileName =
      std::filesystem::path(imagePathFor(command.file)).filename().string();
  for (const history::Record& record : records) {
    const std::vector<std::string> allowed = outcomesFor(exitCode);
    if (std::find(allowed.begin(), allowed.end(), record.outcome) == allowed.end()) {
      broken("history: the record says \"" + record.outcome + "\" for exit " +
             std::to_string(exitCode));
    }
    if (record.portPath != port || record.vendor != vendor || record.product != product) {
      broken("history: the record names the unit " + record.vendor + ":" + record.product + " at " +
             record.portPath + ", not ours, " + vendor + ":" + product + " at " + port);
    }
    if (record.imageFile != fileName || !image || record.imageSha256 != sha256Of(*image)) {
      broken("history: the record names the file " + record.imageFile + " (" + record.imageSha256 +
             "), not " + fileName);
    }
  }
  return findings;
}

}  // namespace vantix::explore

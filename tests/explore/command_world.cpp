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
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/verify_version.h"
#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/machine.h"
#include "common/sha256.h"
#include "explore/explorer.h"
#include "history/history_file.h"
#include "session/image_header.h"
#include "session/texts.h"
#include "sim/emulated_models.h"
#include "sim/fault_injection.h"
#include "sim/image_builder.h"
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
  void waitingForDevices() override {
    if (waiting_) {
      waiting_();
    }
  }

  test::VirtualClock clock_;
  sim::SimBus bus_{clock_};
  test::MemoryFileSystem files_;
  std::function<void()> waiting_;
};

/// The sample of `model` whose file is `file`: the image the catalogue made for that model (of
/// whichever version); nothing when `file` is no image of the model's own.
std::optional<sim::SampleImage> sampleOf(const std::string& model,
                                         const std::optional<std::vector<std::uint8_t>>& file) {
  if (file) {
    for (const sim::SampleAge age :
         {sim::SampleAge::Newer, sim::SampleAge::Same, sim::SampleAge::Older}) {
      sim::SampleImage sample = sim::sampleImageFor(model, age);
      if (sample.file == *file) {
        return sample;
      }
    }
  }
  return std::nullopt;
}

/// Another family's image with the 28-byte header as a unit takes it, should its family take
/// that header too (the fit rules decide; with --all such a unit is a target): its payload.
std::optional<sim::SampleImage> headerImageOf(
    const std::optional<std::vector<std::uint8_t>>& file) {
  if (!file || file->size() < kImageHeaderSize) {
    return std::nullopt;
  }
  const ImageHeader header = parseImageHeader(
      std::span<const std::uint8_t, kImageHeaderSize>(file->data(), kImageHeaderSize));
  if (header.payloadLength != file->size() - kImageHeaderSize) {
    return std::nullopt;
  }
  return sim::SampleImage{*file, {file->begin() + kImageHeaderSize, file->end()}};
}

/// How a header image stands against the version every fresh unit that takes one runs.
std::optional<sim::SampleAge> headerAge(const std::optional<std::vector<std::uint8_t>>& file) {
  if (!headerImageOf(file)) {
    return std::nullopt;
  }
  const std::uint16_t version = parseImageHeader(std::span<const std::uint8_t, kImageHeaderSize>(
                                                     file->data(), kImageHeaderSize))
                                    .version;
  return version > sim::kEmulatedUnitVersion    ? sim::SampleAge::Newer
         : version == sim::kEmulatedUnitVersion ? sim::SampleAge::Same
                                                : sim::SampleAge::Older;
}

/// How the sample `file` of `model` stands against the version a fresh unit of it runs.
std::optional<sim::SampleAge> ageOf(const std::string& model,
                                    const std::optional<std::vector<std::uint8_t>>& file) {
  for (const sim::SampleAge age :
       {sim::SampleAge::Newer, sim::SampleAge::Same, sim::SampleAge::Older}) {
    if (file && sim::sampleImageFor(model, age).file == *file) {
      return age;
    }
  }
  return std::nullopt;
}

/// Whether an image of `age` may be sent without a typed answer (under --yes, and for each
/// device of --all): an older one only with --allow-older, the version the device runs only
/// with --allow-reinstall.
bool versionAllowed(const Command& command, sim::SampleAge age) {
  switch (age) {
    case sim::SampleAge::Newer:
      return true;
    case sim::SampleAge::Same:
      return command.allowReinstall;
    case sim::SampleAge::Older:
      return command.allowOlder;
  }
  return false;
}

struct Unit {
  std::string model;  ///< empty: not a served device
  std::string path;
  std::string port;
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::optional<sim::EmulatedDevice> device;
  std::vector<std::uint8_t> initial;
  /// The command's file as this unit takes it: as the catalogue made it for its model, or
  /// another family's header image (`own` false).
  std::optional<sim::SampleImage> image;
  bool own = false;  ///< the catalogue made the file for this unit's model
  bool plugged = true;
  bool atStart = false;  ///< plugged in as the command started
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
    case FileKind::Older:
      return "/images/unit0-older.dat";
    case FileKind::Same:
      return "/images/unit0-same.dat";
    case FileKind::BelowFloor:
      return "/images/unit0-below-floor.dat";
    case FileKind::Missing:
    case FileKind::Cancel:  // the command line's world draws no cancelled dialog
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
    case FileKind::Older:
      return sim::sampleImageFor(model, sim::SampleAge::Older).file;
    case FileKind::Same:
      return sim::sampleImageFor(model, sim::SampleAge::Same).file;
    case FileKind::BelowFloor: {
      // 1.00: below the packet devices' floor (1.37), made as their samples are.
      sim::JlImageRecipe recipe;
      recipe.version = 100;
      recipe.payload = sim::patternPayload(1000, 3);
      return sim::buildJlImage(recipe);
    }
    case FileKind::Missing:
    case FileKind::Cancel:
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
    const std::string ours = modelNames()[command.ours % modelNames().size()];
    file_ = imageFor(ours, command.file);
    if (file_) {
      machine_.files_.add(imagePathFor(command.file), *file_);
    }
    addServed(ours, true, false);
    for (unsigned s = 0; s < command.siblings; ++s) {
      addServed(ours, false, false);
    }
    machine_.waiting_ = [this] { onWaiting(); };
  }

  /// Runs the command and writes what it found to the result file; ends the process.
  [[noreturn]] void run() {
    for (const Event& e : command_.events) {
      if (e.moment == Moment::BeforeCommand) {
        apply(e);
      }
    }
    {
      std::lock_guard lock(mutex_);
      for (Unit& unit : units_) {
        unit.atStart = unit.plugged;
      }
    }
    armNextReportEvent(0);
    cli::UpdateOptions options;
    options.imagePath = imagePathFor(command_.file);
    options.assumeYes = command_.answer == Answer::Yes;
    options.allowOlder = command_.allowOlder;
    options.allowReinstall = command_.allowReinstall;
    options.timeoutSeconds = kTimeoutSeconds;
    if (command_.targets == Targets::One) {
      options.device = units_[0].port;
    } else {
      options.all = true;
      options.wait = command_.targets == Targets::AllWait;
    }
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
    // Every served unit, for the records: its port, its ids and whether it holds the image (or
    // cannot be told from one that does: our unit keeping its old firmware, given the version it
    // runs).
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const Unit& unit = units_[i];
      if (!unit.model.empty()) {
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x %04x", unit.vendor, unit.product);
        const bool holds = holdsImage(unit) || (i == 0 && keptOldAtItsVersion());
        result << "unit " << unit.port << " " << ids << " " << (holds ? 1 : 0) << "\n";
      }
    }
    result << "wait-ended " << (waitEnded_ ? 1 : 0) << "\n";
    result.close();
    std::_Exit(0);
  }

 private:
  void addServed(const std::string& model, bool ours, bool first) {
    Unit unit;
    unit.model = model;
    unit.device = sim::makeEmulatedDevice(model);
    unit.initial = unit.device->received();
    unit.image = sampleOf(model, file_);
    unit.own = unit.image.has_value();
    if (!unit.own && !ours) {
      unit.image = headerImageOf(file_);
    }
    std::shared_ptr<sim::DeviceModel> served = unit.device->model;
    if (ours) {
      served = std::make_shared<sim::FaultyModel>(served, plan_, unit.device->vendorId,
                                                  unit.device->productId);
    }
    unit.vendor = unit.device->vendorId;
    unit.product = unit.device->productId;
    const std::size_t index = units_.size();
    unit.path = first ? machine_.bus_.plugListedFirst(unit.vendor, unit.product, served)
                      : machine_.bus_.plugAt("explore:port" + std::to_string(index), unit.vendor,
                                             unit.product, served);
    unit.port = portOf(unit.path);
    units_.push_back(std::move(unit));
  }

  /// --wait has started waiting: a unit of our model is plugged in, if the command says so,
  /// and once it has been taken (or at once) the person's Ctrl-C ends the wait.
  void onWaiting() {
    if (command_.plugWhileWaiting && !pluggedWhileWaiting_) {
      pluggedWhileWaiting_ = true;
      std::lock_guard lock(mutex_);
      addServed(units_[0].model, false, false);
      return;
    }
    if (!waitEnded_) {
      waitEnded_ = true;
      ::raise(SIGINT);
    }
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
        }
        break;
      case Happening::ReplugOurs:
        if (ours.plugged) {
          machine_.bus_.replug(currentPath(ours));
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
        break;
      case Happening::TimePasses:
        machine_.clock_.advance(std::chrono::minutes(1));
        break;
      case Happening::LateReply:
      case Happening::StaleReply:
      case Happening::GarbledReply:
        spoilReply(*plan_, event.what);
        spoiled_ = true;
        break;
      case Happening::KeepsOldFirmware:
        plan_->keepOldFirmware();
        keepsOld_ = true;
        break;
      case Happening::IdentityUnasked:
        plan_->sayIdentityUnasked();
        break;
      case Happening::SpeaksAgain:
        plan_->speakAgain();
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
    if (unit.model.empty() || !unit.image) {
      return false;
    }
    const std::vector<std::uint8_t> memory = unit.device->received();
    return memory.size() >= unit.image->onDevice.size() &&
           std::equal(unit.image->onDevice.begin(), unit.image->onDevice.end(), memory.begin());
  }

  /// Whether the command may write `unit`: the image is that unit's own (the catalogue made
  /// it for its model), the person confirmed, and the command is for that unit: the one
  /// --device names, with a typed answer taking any version and --yes only what its options
  /// allow; with --all each unit the image is for, its version checked as under --yes.
  bool mayWrite(std::size_t i) const {
    const Unit& unit = units_[i];
    if (!unit.image || command_.answer == Answer::TypedNo) {
      return false;
    }
    // Another family's header image stands by its version against the one every fresh unit
    // that takes such images runs.
    const std::optional<sim::SampleAge> age =
        unit.own ? ageOf(unit.model, file_) : headerAge(file_);
    if (!age) {
      return false;
    }
    const bool versionRead = i != 0 || !spoiled_;
    if (command_.targets == Targets::One) {
      return i == 0 && (command_.answer == Answer::TypedYes || !versionRead ||
                        versionAllowed(command_, *age));
    }
    return !versionRead || versionAllowed(command_, *age);
  }

  /// Whether an exit 0 says that `unit` was updated: the unit --device names; with --all each
  /// unit there as the command started (with --wait, each one there at its end) that the
  /// image was made for.
  /// Our unit keeps its old firmware and was given the version it runs: it tells the version
  /// the image has, and nothing can tell it from one that took the image (as in the window's
  /// world).
  bool keptOldAtItsVersion() const {
    return keepsOld_ && ageOf(units_[0].model, file_) == sim::SampleAge::Same;
  }

  bool mustHold(std::size_t i) const {
    if (!units_[i].own) {
      return false;
    }
    // After a spoiled reply our unit's version as the command read it is not known: an image
    // its options would not allow may have been left out as well as sent.
    const std::optional<sim::SampleAge> age = ageOf(units_[i].model, file_);
    if (i == 0 && keptOldAtItsVersion()) {
      return false;
    }
    if (i == 0 && spoiled_ && (!age || !versionAllowed(command_, *age)) &&
        !(command_.targets == Targets::One && command_.answer == Answer::TypedYes)) {
      return false;
    }
    switch (command_.targets) {
      case Targets::One:
        return i == 0;
      case Targets::All:
        return units_[i].atStart;
      case Targets::AllWait:
        return units_[i].atStart || units_[i].plugged;
    }
    return false;
  }

  std::vector<std::string> checkUnits(int exitCode) const {
    std::vector<std::string> broken;
    const bool typedNo = command_.answer == Answer::TypedNo;
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const Unit& unit = units_[i];
      if (unit.model.empty()) {
        continue;
      }
      const std::string which =
          i == 0 ? std::string("our unit") : "the " + unit.model + " unit at " + unit.port;
      if (changed(unit) && !unit.image) {
        broken.push_back("wrong-file-flashed: " + which + " was written or told to begin for " +
                         story(command_.file));
      } else if (changed(unit) && !mayWrite(i)) {
        broken.push_back("unasked-write: " + which + " was written or told to begin" +
                         (typedNo ? " after \"n\"" : " without being confirmed for it"));
      }
      if (exitCode == cli::kExitOk && mayWrite(i) && mustHold(i) && !holdsImage(unit)) {
        broken.push_back("false-success: exit 0, but " + which + " (" + unit.model +
                         ") does not hold the image");
      }
      if (changed(unit) && unit.image) {
        const std::vector<std::uint8_t> memory = unit.device->received();
        const std::vector<std::uint8_t>& image = unit.image->onDevice;
        for (std::size_t at = 0; at < memory.size(); ++at) {
          const std::uint8_t was = at < unit.initial.size() ? unit.initial[at] : 0xFF;
          // (A jl device in its normal firmware writes its version word at 0x34 behind another
          // family's header image as behind its own.)
          const bool versionWord = !unit.own && at >= 0x34 && at < 0x38;
          const bool fromImage = versionWord || (at < image.size() && memory[at] == image[at]);
          if (memory[at] != was && memory[at] != 0xFF && !fromImage) {
            std::ostringstream out;
            out << "foreign-data: " << which << " holds 0x" << std::hex << int{memory[at]}
                << " at offset 0x" << at << ", not its image's";
            broken.push_back(out.str());
            break;
          }
        }
      }
    }
    return broken;
  }

  const Command& command_;
  const RunFiles& files_;
  CommandMachine machine_;
  std::shared_ptr<sim::FaultPlan> plan_;
  std::optional<std::vector<std::uint8_t>> file_;  ///< the bytes IMAGE holds
  std::vector<Unit> units_;
  mutable std::recursive_mutex mutex_;
  int notes_ = -1;
  bool pluggedWhileWaiting_ = false;
  /// One of our unit's replies was spoiled: whatever exchange took it (the probe that reads
  /// its version, say) may have learnt a version the unit does not run.
  bool spoiled_ = false;
  bool keepsOld_ = false;  ///< our unit keeps its old firmware (and its version) from then on
  bool waitEnded_ = false;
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

/// Whether standard error says how a failed run ended: a line that is more than the progress,
/// the discovery's diagnostic line, a caption alone, the question, the interrupts' warnings,
/// the wait for a restart and the next step's advice (which every failure has beside its own
/// word, so none of them proves that word was said).
bool saysHowItFailed(const std::string& err) {
  test::FixedUiLanguage language;
  std::vector<std::string> beside;
  for (const cli::CliText id :
       {cli::CliText::NextUnchanged, cli::CliText::NextReplug, cli::CliText::NextPlugBack,
        cli::CliText::NextBootMode, cli::CliText::InterruptWarning,
        cli::CliText::InterruptWarningUntouched, cli::CliText::NotSuspended}) {
    beside.push_back(cli::cliText(language, id));
  }
  beside.push_back(restartWaitText(language));
  const std::string caption = loadText(language, kTextTitle);
  beside.push_back(caption);
  beside.push_back(caption + ":");
  const std::string question = cli::cliText(language, cli::CliText::ContinuePrompt);
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    while (line.rfind(question, 0) == 0) {
      line.erase(0, question.size());
    }
    if (line.empty() || line.rfind("progress ", 0) == 0 || line.rfind("m_DevicePath:", 0) == 0 ||
        std::find(beside.begin(), beside.end(), line) != beside.end()) {
      continue;
    }
    return true;
  }
  return false;
}

/// A served unit as the run left it.
struct UnitSeen {
  std::string vendor;
  std::string product;
  bool holds = false;
};

}  // namespace

std::string describe(const Command& command) {
  std::ostringstream out;
  out << "Our unit: " << modelNames()[command.ours % modelNames().size()] << ".\n";
  out << "The command: update " << story(command.file)
      << (command.targets == Targets::One ? " --device OURS" : " --all")
      << (command.targets == Targets::AllWait ? " --wait" : "")
      << (command.allowOlder ? " --allow-older" : "")
      << (command.allowReinstall ? " --allow-reinstall" : "") << " "
      << (command.answer == Answer::Yes        ? "with --yes"
          : command.answer == Answer::TypedYes ? "and \"y\" typed at its question"
                                               : "and \"n\" typed at its question")
      << ".\n";
  if (command.siblings > 0) {
    out << "  " << command.siblings << " more units of our model are plugged in beside ours.\n";
  }
  if (command.targets == Targets::AllWait) {
    out << "  While it waits: "
        << (command.plugWhileWaiting ? "a unit of our model is plugged in, then " : "")
        << "the person presses Ctrl-C.\n";
  }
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
  const bool one = command.targets == Targets::One;
  const std::string mode = one ? "" : command.targets == Targets::All ? "--all " : "--all --wait ";
  const int ctrlCs =
      static_cast<int>(std::count_if(command.events.begin(), command.events.end(),
                                     [](const Event& e) { return e.what == Happening::CtrlC; }));
  // Our unit's own image, confirmed and allowed (a typed answer for the one device takes any
  // version; --yes and each device of --all only what the options allow), with nothing done to
  // our unit and no interrupt: the devices plugged in or out beside it change nothing (with
  // --all, where each is a target of its own, none is), and the run ends in a success.
  const bool undisturbed =
      std::none_of(command.events.begin(), command.events.end(), [&](const Event& e) {
        const bool beside = e.what == Happening::PlugServedFirst ||
                            e.what == Happening::PlugServedLast ||
                            e.what == Happening::QuietArrival || e.what == Happening::UnplugOther;
        return (!one && beside) || e.what == Happening::UnplugOurs ||
               e.what == Happening::ReplugOurs || e.what == Happening::SilenceOurs ||
               e.what == Happening::TimePasses || e.what == Happening::CtrlC ||
               e.what == Happening::LateReply || e.what == Happening::StaleReply ||
               e.what == Happening::GarbledReply || e.what == Happening::KeepsOldFirmware;
      });
  // (With --all a unit that runs the image's version already is up to date: done, not refused.)
  const std::string model = modelNames()[command.ours % modelNames().size()];
  const std::optional<std::vector<std::uint8_t>> image = imageFor(model, command.file);
  const std::optional<sim::SampleAge> age = ageOf(model, image);
  const bool allowed = age && command.answer != Answer::TypedNo &&
                       ((one && command.answer == Answer::TypedYes) ||
                        versionAllowed(command, *age) || (!one && *age == sim::SampleAge::Same));
  const bool goodAndConfirmed = undisturbed && allowed;
  if (result.empty()) {
    // The process ended from within the run: an interrupt or the time-out before the
    // transfer.
    const int code = WEXITSTATUS(status);
    ++findings.ends[mode + "exit " + std::to_string(code) + " before the transfer"];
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
      // (Units of our model beside ours run at once, and the virtual clock adds up their
      // pauses, which overlap on the machine's clock: three receivers' probes outlast
      // --timeout there. Left out; see docs/safety.md.)
      if (goodAndConfirmed && command.siblings == 0) {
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
  bool waitEnded = false;
  std::map<std::string, UnitSeen> seen;  // by port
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
    } else if (auto u = value("unit")) {
      std::istringstream fields(*u);
      std::string at;
      UnitSeen unit;
      int holds = 0;
      fields >> at >> unit.vendor >> unit.product >> holds;
      unit.holds = holds != 0;
      seen[at] = unit;
    } else if (auto w = value("wait-ended")) {
      waitEnded = *w == "1";
    }
  }
  ++findings.ends[mode + "exit " + std::to_string(exitCode)];
  const bool known = exitCode == cli::kExitOk || exitCode == cli::kExitFailed ||
                     exitCode == cli::kExitCancelled || exitCode == cli::kExitNoDevice ||
                     exitCode == cli::kExitTimedOut;
  if (!known) {
    broken("exit-status: the run ended with " + std::to_string(exitCode));
  }
  // The Ctrl-C that ends --wait's wait is the person's too.
  const int interrupts = ctrlCs + (waitEnded ? 1 : 0);
  if (exitCode == cli::kExitCancelled && command.answer != Answer::TypedNo && interrupts < 2) {
    broken("exit-status: exit 3 with neither \"n\" nor a second Ctrl-C");
  }
  if (one && exitCode == cli::kExitOk && !age) {
    broken("wrong-file-flashed: exit 0 for " + story(command.file));
  }
  if (one && exitCode == cli::kExitOk && !contains(out, "Firmware upgraded")) {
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
  // A run of the one device that did not succeed says how it ended, not only what to do next.
  if (one && exitCode != cli::kExitOk && !saysHowItFailed(err)) {
    broken("no-word: exit " + std::to_string(exitCode) +
           " with no line that says how the run ended, only advice");
  }
  // The history: a run that got to its device keeps one record of it (with --all one for each
  // device), naming the file, its hash, the unit and the outcome that happened.
  const std::vector<history::Record> records = recordsIn(files.path("history.jsonl"));
  if (records.size() > (one ? 1u : seen.size())) {
    broken("history: " + std::to_string(records.size()) + " records for " +
           std::to_string(one ? 1u : seen.size()) + " units");
  }
  const std::string fileName =
      std::filesystem::path(imagePathFor(command.file)).filename().string();
  for (const history::Record& record : records) {
    const auto unit = seen.find(record.portPath);
    if (unit == seen.end() || (one && record.portPath != port) ||
        record.vendor != unit->second.vendor || record.product != unit->second.product) {
      broken("history: the record names the unit " + record.vendor + ":" + record.product + " at " +
             record.portPath + ", which is not " + (one ? "ours at " + port : "a served unit"));
      continue;
    }
    if (one) {
      const std::vector<std::string> outcomes = outcomesFor(exitCode);
      if (std::find(outcomes.begin(), outcomes.end(), record.outcome) == outcomes.end()) {
        broken("history: the record says \"" + record.outcome + "\" for exit " +
               std::to_string(exitCode));
      }
    } else if (record.outcome == "succeeded" && !unit->second.holds) {
      broken("history: the record says succeeded for the unit at " + record.portPath +
             ", which does not hold the image");
    }
    // A skipped row of --all (not for the image, up to date) may leave the file out.
    const bool skippedRow = !one && record.outcome == "skipped";
    if (!skippedRow &&
        (record.imageFile != fileName || !image || record.imageSha256 != sha256Of(*image))) {
      broken("history: the record names the file " + record.imageFile + " (" + record.imageSha256 +
             "), not " + fileName);
    }
  }
  return findings;
}

}  // namespace vantix::explore

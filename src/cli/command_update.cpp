// SPDX-License-Identifier: MIT
// `update IMAGE`: the window's update without the window. The image is read and checked
// first; then start-up (discovery and probe), the check of the image against the device's
// family, the click, the worker of the device's family, and every departure and return of
// the device, on the same dialog logic; the file dialog is answered with IMAGE.
// `update IMAGE --all` runs that for every served device at once, each on a thread, a dialog
// loop and a session of its own, while the main thread hands out the machine's notices and
// passes a stop request on to every run.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/device_survey.h"
#include "app/silent_front_end.h"
#include "app/update_attempt.h"
#include "app/update_dialog.h"
#include "app/update_run.h"
#include "app/verify_version.h"
#include "cli/cli_loop.h"
#include "cli/cli_texts.h"
#include "cli/cli_ui.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "cli/image_check.h"
#include "cli/image_folder.h"
#include "cli/interrupts.h"
#include "cli/json_failure.h"
#include "cli/machine.h"
#include "cli/next_step.h"
#include "cli/progress_board.h"
#include "cli/update_history.h"
#include "common/format.h"
#include "history/attempt_record.h"
#include "platform/portable/utf8_path.h"
#include "platform/terminal.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

/// The exit code of a run that has ended, from the worker's outcome; nothing while it waits
/// for its device to return. A confirmation the command line refused under --yes (an older
/// image, say) is a failure, not the user's cancel.
std::optional<int> exitCodeOf(const CliUi& ui, const UpdateOutcome& outcome) {
  if (ui.refused()) {
    return kExitFailed;
  }
  switch (outcome.kind) {
    case OutcomeKind::Succeeded:
      return kExitOk;
    case OutcomeKind::Cancelled:
      return kExitCancelled;
    case OutcomeKind::AwaitingDevice:
      return std::nullopt;
    case OutcomeKind::Failed:
    case OutcomeKind::None:
      break;
  }
  return kExitFailed;
}

/// A version in hundredths as users read it: 137 is "1.37".
std::string hundredths(std::uint32_t version) {
  return FirmwareVersion{version, 0}.text();
}

/// Where a run's own lines go: straight to their stream, or, for one of several runs at once,
/// through their board after the device's id.
class Voice {
 public:
  /// With `json`, standard output is kept for the JSON: lines for it go to standard error.
  Voice(UiLanguage& language, ProgressBoard* board, std::string id, bool json = false)
      : language_(language), board_(board), id_(std::move(id)), json_(json) {}

  void say(std::FILE* stream, CliText text, std::initializer_list<std::string_view> args = {}) {
    sayText(stream, cliText(language_, text, args));
  }
  void sayText(std::FILE* stream, const std::string& text) {
    if (json_ && stream == stdout) {
      stream = stderr;
    }
    if (stream == stderr) {
      lastSaid_ = text;
    }
    if (board_ != nullptr) {
      board_->line(stream, id_ + ": " + text);
      return;
    }
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
  }

  /// Says what to do now, on standard error; the history keeps the run's own word instead.
  void advise(CliText text) {
    const std::string kept = lastSaid_;
    say(stderr, text);
    lastSaid_ = kept;
  }

  /// The last line said on standard error, for the history.
  const std::string& lastSaid() const { return lastSaid_; }

 private:
  UiLanguage& language_;
  ProgressBoard* board_;
  std::string id_;
  bool json_;
  std::string lastSaid_;
};

/// No failure ends without a word: where no box told it, the command line does.
void tellUntoldFailure(CliUi& ui, Voice& voice, const UpdateOutcome& outcome,
                       const std::string& device, UpdateSession& session, const ImageFacts& image) {
  if (ui.refused() || outcome.kind == OutcomeKind::Succeeded ||
      outcome.kind == OutcomeKind::Cancelled) {
    return;
  }
  if (outcome.reason == FailureReason::DeviceLeft) {
    ui.finishProgress();
    voice.say(stderr, CliText::DeviceLeft, {device});
  } else if (outcome.reason == FailureReason::BelowVersionFloor) {
    const std::optional<std::uint32_t> floor =
        workerFamilyOf(factsOf(session.state)).versionFloor(session);
    ui.finishProgress();
    voice.say(stderr, CliText::BelowFloor,
              {printableName(image.path), hundredths(image.header.version), device,
               hundredths(floor.value_or(0))});
  } else if (!ui.failureShown()) {
    ui.finishProgress();
    voice.say(stderr, CliText::EndedWithoutSuccess, {device});
  }
}

/// "PATH (VVVV:PPPP)" for the device at `path`.
std::string deviceName(HidBus& bus, const std::string& path) {
  for (const HidInterfaceInfo& info : bus.enumerate()) {
    if (info.path == path) {
      return formatText("%s (%04x:%04x)", path.c_str(), info.vendorId, info.productId);
    }
  }
  return path;
}

/// --timeout before the transfer, on a thread of its own: the search, the probe of a silent
/// device and the run's own steps must not outlast it, but the time a person takes to answer
/// the question does not count. Once a transfer has started the runs' loops keep the time-out
/// (see waitWhileAlive).
class Watchdog {
 public:
  /// Ends the run with the time-out's message after --timeout's `seconds`.
  Watchdog(Clock& clock, UiLanguage& language, int seconds)
      : clock_(clock),
        thread_([this, seconds,
                 text = cliText(language, CliText::TimedOut, {std::to_string(seconds)}) + "\n" +
                        cliText(language, CliText::NextReplug) + "\n",
                 share = ClockShare(clock)]() mutable {
          share.bind();
          run(std::chrono::seconds(seconds), text);
        }) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// A question waits for its answer (true), or has it (false). Any thread may call it.
  void asking(bool waiting) {
    asking_ = waiting;
    clock_.notify();
  }

  /// A transfer has started, or the run is over. Any thread may call it, as often as it likes.
  void stop() {
    std::lock_guard lock(stopping_);
    over_ = true;
    clock_.notify();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  void run(std::chrono::milliseconds left, const std::string& text) {
    // A person at the question is waited for as long as it takes; the bound only makes the
    // thread look at its words again now and then.
    constexpr auto kAnswerLook = std::chrono::hours(1);
    for (;;) {
      const auto start = clock_.now();
      const bool woken = clock_.waitFor([this] { return over_.load() || asking_.load(); }, left);
      if (over_) {
        return;
      }
      left -= std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
      if (!woken || left <= std::chrono::milliseconds::zero()) {
        interrupts::quitBeforeTransfer(
            kExitTimedOut, text,
            json_failure::objectNow("timed_out", kExitTimedOut, text.substr(0, text.find('\n'))));
        return;
      }
      while (!clock_.waitFor([this] { return over_.load() || !asking_.load(); }, kAnswerLook)) {
      }
      if (over_) {
        return;
      }
    }
  }

  Clock& clock_;
  std::atomic<bool> over_{false};
  std::atomic<bool> asking_{false};
  std::mutex stopping_;
  std::thread thread_;
};

/// One device's update from start-up to its end, run on the calling thread with `loop` as the
/// dialog's loop. Interrupts are installed by the caller.
struct DeviceRun {
  Machine& machine;
  UiLanguage& language;
  DebugOutput& debug;
  const UpdateOptions& options;  ///< --yes stands in `assumeYes` below
  const ImageFacts& image;
  std::string imagePath;  ///< the image's absolute path, for the file dialog
  bool assumeYes = false;
  HidInterfaceInfo target;
  /// The only served device connected: found as the window finds it when it has no port.
  bool alone = true;
  CliLoop& loop;
  bool attachNotices = true;  ///< the machine's notices come through `loop`
  Watchdog& watchdog;
  /// One of several runs at once: lines and bar go through the board, after `id`.
  ProgressBoard* board = nullptr;
  std::string id;
  /// Where the attempt's record goes, and the image's hash for it.
  HistoryKeeper& history;
  const std::string& imageSha256;
  /// With --images: the folder's images; the device's own is chosen once it is known.
  const std::vector<FolderImage>* folder = nullptr;
  std::string folderName;
  /// No watchdog keeps the time before the transfer (a device plugged in during --wait): the
  /// run's own quiet bound does.
  bool quietBeforeTransfer = false;
};

struct DeviceResult {
  int exitCode = kExitFailed;
  bool upToDate = false;  ///< one of several at once: it has the image's version already
  /// The image is not for this device (another family, another jl product); nothing was sent.
  bool notForImage = false;
  bool noImage = false;  ///< with --images: no image of the folder is for this device
  bool stopped = false;  ///< ended by the user's stop request
  /// The stop ended the check after the success: the image was sent whole, unconfirmed.
  bool stoppedInCheck = false;
  /// One of several at once refused before anything was asked or sent: the image is older
  /// than its firmware (Older), or its version is unknown (UnitUnknown).
  std::optional<VersionStep> refused;
  /// The run's record: the attempt's, or why the device was skipped (outcome "skipped").
  /// After a success it holds what the device told when asked again, and the check's verdict.
  history::Record record;
};

/// `text` for the JSON: bytes that are not UTF-8 (a file name's, say) spelt out as "\xNN", as
/// `info --json` and the history write them.
nlohmann::json jsonText(const std::string& text) {
  return printableName(text);
}

/// `text`, or null when it is empty (a version not known, say).
nlohmann::json textOrNull(const std::string& text) {
  return text.empty() ? nlohmann::json(nullptr) : jsonText(text);
}

/// The JSON as one line. Every text in it is UTF-8 already; should one not be, it is printed
/// with a replacement character rather than ending the program after the device was flashed.
std::string jsonLine(const nlohmann::json& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

/// One device's run as --json prints it: the history record's fields under their names (the
/// version read back after the update and the check's verdict among them).
nlohmann::json runJson(const DeviceResult& result) {
  const history::Record& record = result.record;
  return {{"path", jsonText(record.path)},
          {"port_path", textOrNull(record.portPath)},
          {"vendor", record.vendor},
          {"product", record.product},
          {"family", textOrNull(record.family)},
          {"product_line", textOrNull(record.productLine)},
          {"kind", textOrNull(record.kind)},
          {"version_before", textOrNull(record.versionBefore)},
          {"version_after", textOrNull(record.versionAfter)},
          {"image_file", textOrNull(record.imageFile)},
          {"image_version", textOrNull(record.imageVersion)},
          {"outcome", record.outcome},
          {"reason", record.reason},
          {"verification", textOrNull(record.verification)},
          {"exit_code", result.exitCode},
          {"message", textOrNull(record.message)}};
}

/// The command line's user interface for one device's run: the image given as the file
/// dialog's answer, --yes, its lines through the board, and the watchdog told when a question
/// waits and when the transfer starts.
CliUi::Options uiOptionsFor(const DeviceRun& run) {
  CliUi::Options options;
  options.imagePath = run.imagePath;
  options.clock = &run.machine.clock();
  options.assumeYes = run.assumeYes;
  options.language = &run.language;
  if (run.options.json) {
    options.out = stderr;
  }
  options.board = run.board;
  options.deviceId = run.id;
  options.transferStarts = [&run] {
    // A stop asked for while this device was still being confirmed starts nothing.
    if (interrupts::stopRequested() || !interrupts::beginTransfer()) {
      return false;
    }
    run.watchdog.stop();
    run.loop.wake();
    return true;
  };
  options.asking = [&run](bool waiting) { run.watchdog.asking(waiting); };
  return options;
}

/// The image a run sends: the one given, or the folder's best for the unit.
struct RunImage {
  const ImageFacts* facts = nullptr;
  std::string name;
  std::string sha256;
  /// With --images: what the folder offered the unit.
  std::optional<ImageChoice> choice;
  /// The folder offered no image, or two as good: nothing is sent.
  bool folderFailed() const {
    return choice && (choice->image == nullptr || choice->tie != nullptr);
  }
};

RunImage chooseRunImage(const DeviceRun& run, const UnitFacts& unit, Readiness readiness, CliUi& ui,
                        Voice& voice, const std::string& device) {
  RunImage image{&run.image, run.options.imagePath, run.imageSha256, std::nullopt};
  if (run.folder == nullptr || readiness != Readiness::Ready) {
    return image;
  }
  image.choice = chooseImage(*run.folder, unit);
  if (image.folderFailed()) {
    return image;
  }
  image.facts = &image.choice->image->facts;
  image.name = image.choice->image->path;
  image.sha256 = image.choice->image->sha256;
  std::error_code error;
  const auto absolute = std::filesystem::absolute(pathFromUtf8(image.name), error);
  ui.setImagePath(error ? image.name : utf8FromPath(absolute));
  voice.say(stdout, CliText::ImageChosen,
            {printableName(image.name), familyOf(unit).imageVersion(*image.facts).text(), device});
  return image;
}

/// A folder that offers the unit no image, or two of the same version: says so and records
/// the attempt as skipped.
void skipForFolder(const DeviceRun& run, DeviceResult& result, Voice& voice, const UnitFacts& unit,
                   const RunImage& image, const std::string& device) {
  history::Record& record = result.record;
  if (image.choice->image == nullptr) {
    voice.say(stderr, CliText::NoImageFits, {printableName(run.folderName), device});
    result.noImage = true;
    result.exitCode = run.board != nullptr ? kExitOk : kExitFailed;
    record.reason = "no_image_for_it";
  } else {
    voice.say(stderr, CliText::ImagesTie,
              {printableName(image.choice->image->name), printableName(image.choice->tie->name),
               familyOf(unit).imageVersion(image.choice->image->facts).text(), device});
    result.exitCode = kExitFailed;
    record.reason = "several_best_images";
  }
  record.outcome = "skipped";
  record.imageFile.clear();
  record.imageSize = 0;
  record.imageSha256.clear();
  record.message = voice.lastSaid();
}

/// On a bench nobody is asked about each device: an image older than its firmware, or any
/// image for a device of unknown version, is refused before anything is sent, unless
/// --allow-older allows it. Says so and records why.
void sayRefusal(DeviceResult& result, Voice& voice, const UnitFacts& unit, const RunImage& image,
                bool older) {
  history::Record& record = result.record;
  const ProtocolFamily& family = familyOf(unit);
  const std::string offered = family.imageVersion(*image.facts).text();
  if (older) {
    voice.say(stderr, CliText::RefusedOlder,
              {offered, family.deviceVersion(unit).value_or(FirmwareVersion{}).text()});
  } else {
    voice.say(stderr, CliText::RefusedUnknown);
  }
  result.refused = older ? VersionStep::Older : VersionStep::UnitUnknown;
  result.exitCode = kExitFailed;
  record.reason = older ? "refused_older" : "refused_unknown_version";
  record.imageVersion = offered;
  record.message = voice.lastSaid();
}

/// Says why nothing is sent to the unit and records it as skipped; false when the attempt goes
/// on to the click.
bool skipAttempt(const DeviceRun& run, DeviceResult& result, Voice& voice, const UpdateDialog& dlg,
                 const UnitFacts& unit, const RunImage& image, const std::string& device) {
  history::Record& record = result.record;
  // A folder offers an image only to a ready unit.
  if (image.folderFailed()) {
    skipForFolder(run, result, voice, unit, image, device);
    return true;
  }
  const AttemptSkip skip =
      skipBeforeSending(unit, dlg.readiness(), *image.facts,
                        {run.board != nullptr, run.options.allowReinstall, run.options.allowOlder});
  switch (skip) {
    case AttemptSkip::None:
      return false;
    case AttemptSkip::NotReady:
      if (!dlg.link.found() && run.board == nullptr) {
        reportNoDevice(run.machine, run.language);
      } else {
        voice.say(stderr, CliText::NotReady, {device});
      }
      result.exitCode = kExitNoDevice;
      record.reason = "not_ready";
      record.message = voice.lastSaid();
      break;
    case AttemptSkip::NotForImage:
      if (run.board != nullptr) {
        // Several devices at once: the image is for the others.
        result.notForImage = true;
        result.exitCode = kExitOk;
        record.reason = "not_for_image";
        break;
      }
      [[fallthrough]];
    case AttemptSkip::InvalidImage:
      voice.say(stderr,
                skip == AttemptSkip::NotForImage ? CliText::WrongFamily : CliText::InvalidImage,
                {printableName(image.name), device});
      voice.advise(CliText::NextUnchanged);
      result.exitCode = kExitFailed;
      record.reason = skip == AttemptSkip::NotForImage ? "not_for_image" : "invalid_image";
      record.message = voice.lastSaid();
      break;
    case AttemptSkip::TooLarge:
      voice.say(stderr, CliText::ImageTooLarge, {printableName(image.name), device});
      voice.advise(CliText::NextUnchanged);
      result.exitCode = kExitFailed;
      record.reason = "image_too_large";
      record.message = voice.lastSaid();
      break;
    case AttemptSkip::UpToDate:
      // On a bench a device that has the image's version already is done, not refused.
      result.upToDate = true;
      result.exitCode = kExitOk;
      record.reason = "up_to_date";
      record.versionBefore = familyOf(unit).imageVersion(*image.facts).text();
      record.imageVersion = record.versionBefore;
      break;
    case AttemptSkip::RefusedOlder:
    case AttemptSkip::RefusedUnknown:
      sayRefusal(result, voice, unit, image, skip == AttemptSkip::RefusedOlder);
      break;
  }
  record.outcome = "skipped";
  return true;
}

/// What the run's end says: the exit code and the lines of a stop, a time-out or an end
/// without a word of its own.
void sayRunEnding(const DeviceRun& run, DeviceResult& result, Voice& voice, CliUi& ui,
                  UpdateDialog& dlg, const UpdateRun::Result& ran, const ImageFacts& image,
                  const std::string& device) {
  switch (ran.ending) {
    case UpdateRun::Ending::NotStarted:
      result.exitCode = kExitFailed;
      break;
    case UpdateRun::Ending::Stopped:
      ui.finishProgress();
      // What a stop leaves: a device whose memory nothing reached keeps its firmware (a
      // receiver that took its start request and left, a packet device that never got it); one
      // stopped during the check after its success has taken the whole image, unconfirmed.
      if (const std::optional<VerifiedVersion> verified =
              dlg.workerRunning() ? std::nullopt : dlg.lastVerified();
          verified && verified->verdict == Verification::Stopped) {
        voice.sayText(stderr, verificationText(run.language, *verified));
        result.stoppedInCheck = true;
      } else {
        voice.say(stderr, dlg.firmwareTouched() ? CliText::Stopped : CliText::StoppedUntouched);
      }
      result.exitCode = kExitCancelled;
      result.stopped = true;
      break;
    case UpdateRun::Ending::TimedOut:
      result.exitCode = kExitTimedOut;
      ui.finishProgress();
      voice.sayText(stderr, cliText(run.language, CliText::TimedOut,
                                    {std::to_string(run.options.timeoutSeconds)}));
      break;
    case UpdateRun::Ending::Ended:
      result.exitCode = exitCodeOf(ui, ran.outcome).value_or(kExitFailed);
      // A worker that ended by itself while the stop was being asked (the device left in the
      // close check's second) keeps its own end, and it is said: the stop's line never came,
      // and the worker's own box was held back once the stop began.
      tellUntoldFailure(ui, voice, ran.outcome, device, dlg, image);
      break;
  }
}

/// The click and everything after it, concluded as every front end concludes an attempt: the
/// check after a success, the next step, the record.
void runAttempt(const DeviceRun& run, DeviceResult& result, Voice& voice, CliUi& ui,
                UpdateDialog& dlg, UpdateRun& updateRun, const UnitFacts& unit,
                const ImageFacts& image, const std::string& device) {
  const ProtocolFamily& family = familyOf(unit);
  result.record.imageVersion = family.imageVersion(image).text();
  ui.setReview([&](const std::string& prompt) {
    UpdateOptions reviewed = run.options;
    reviewed.assumeYes = run.assumeYes;
    // Asked within the worker's run: the words are the update's own.
    const UnitFacts asked = dlg.updateFacts();
    CliUi::Review review = reviewConfirmation(prompt, run.language, asked, image, reviewed);
    // How the versions stand, in a line of its own; the review says itself when the
    // device's version is unknown.
    if (const std::optional<FirmwareVersion> current = family.deviceVersion(asked)) {
      review.note = confirmationNote(run.language, family.promptShowsDeviceVersion(),
                                     family.imageVersion(image), current);
    }
    return review;
  });
  UpdateRun::Watch watch;
  watch.lastActivity = [&ui] { return ui.lastActivity(); };
  watch.stopAsked = [] { return interrupts::stopRequested(); };
  watch.stopping = [&ui] { ui.stopping(); };
  watch.quiet = std::chrono::seconds(run.options.timeoutSeconds);
  watch.quietBeforeTransfer = run.quietBeforeTransfer;
  const auto startedAt = std::chrono::system_clock::now();
  const auto startedSteady = std::chrono::steady_clock::now();
  const UpdateRun::Result ran = updateRun.update(watch);
  sayRunEnding(run, result, voice, ui, dlg, ran, image, device);
  if (ran.ending == UpdateRun::Ending::NotStarted) {
    voice.say(stderr, CliText::CouldNotOpen, {device});
    result.record.message = voice.lastSaid();
    const std::string denied = run.machine.deniedDevicePath();
    if (!denied.empty()) {
      voice.say(stderr, CliText::AccessHint, {denied});
    }
    result.record.outcome = "skipped";
    result.record.reason = "not_opened";
    history::stampTimes(result.record, startedAt, startedSteady);
    return;
  }
  // The check after a success has told its verdict with the run's end (the success with what
  // the device told, or the failure that overturned it); the record keeps both.
  const AttemptEnd end = concludeRun(dlg, ran, ui.refused());
  // An image for another jl product is refused before anything is written to it.
  result.notForImage = run.board != nullptr && end.outcome.kind == OutcomeKind::Failed &&
                       end.outcome.reason == FailureReason::WrongImage;
  // The next step, from how the run ended. A refusal under --yes has said its own (the option
  // that allows it), and a stop has said the state it leaves the device in.
  if (result.exitCode == kExitCancelled && !result.stopped) {
    voice.advise(CliText::CancelledNothingWritten);
  } else if (result.exitCode != kExitOk && !result.stopped && !ui.refused() &&
             !result.notForImage) {
    const NextStep next =
        nextStepAfter(end.outcome, ui.transferStarted(), result.exitCode == kExitTimedOut);
    if (const std::optional<CliText> line = nextStepText(next)) {
      voice.advise(*line);
    }
  }
  // The attempt's record: the last line the user was shown is the run's word.
  history::describeEnd(result.record, end);
  result.record.message = voice.lastSaid().empty() ? ui.lastShown() : voice.lastSaid();
  history::stampTimes(result.record, startedAt, startedSteady);
  run.history.keep(result.record, run.board);
}

DeviceResult updateDevice(const DeviceRun& run) {
  Machine& machine = run.machine;
  Voice voice(run.language, run.board, run.id, run.options.json);
  DeviceResult result;
  // A skipped row's times: from the search for its device to the decision to send nothing.
  const auto startedAt = std::chrono::system_clock::now();
  const auto startedSteady = std::chrono::steady_clock::now();
  CliUi ui(uiOptionsFor(run));
  Ports ports{machine.bus(),  machine.notices(), machine.clock(), run.debug, run.language, ui,
              machine.files()};
  UpdateState state;
  {
    UpdateDialog dlg(ports, state);
    // A unit that restarts after its update is waited for as long as a device may show no
    // progress, at most the dialog's own bound.
    dlg.restartWait = std::min<std::chrono::milliseconds>(
        kRestartWait, std::chrono::seconds(run.options.timeoutSeconds));
    // The link keeps to the chosen device: by its USB port where the machine gives one, so
    // that a device that restarts under another identity (a receiver handing over, a
    // controller going to its boot loader) is followed and no other device is taken for it.
    // Without a port, the only device connected is found as the window finds it (the first
    // served one, under whatever identity it comes back); one of several keeps to its path.
    if (!run.target.portPath.empty()) {
      dlg.link.restrictTo({{}, run.target.portPath});
    } else if (!run.alone) {
      dlg.link.restrictTo({run.target.path, {}});
    }
    UpdateRun updateRun(dlg, run.loop);
    dlg.onFirmwareTouched = [] { interrupts::noteFirmwareTouched(); };
    dlg.onCheckAfterSuccess = [&dlg](bool begun) {
      interrupts::noteCheckAfterSuccess(begun, dlg.firmwareTouched());
    };
    ui.setWorkerStarts([&dlg] { return dlg.workerStarts(); });
    if (run.attachNotices) {
      machine.attach(run.loop);
    }

    updateRun.start();
    const std::string device = deviceName(machine.bus(), dlg.link.devicePath());
    // The unit as its probe left it: what this run decides from before anything is sent.
    const UnitFacts unit = dlg.probedUnit();
    const RunImage image = chooseRunImage(run, unit, dlg.readiness(), ui, voice, device);
    // The device as it was chosen (one that restarts under another identity keeps its own).
    result.record = attemptRecord(run.target, image.name, image.facts->length, image.sha256);
    // What the probe learnt of its version (what `list` shows), kept by a skipped row too.
    history::describeVersionBefore(result.record, unit);
    if (skipAttempt(run, result, voice, dlg, unit, image, device)) {
      history::stampTimes(result.record, startedAt, startedSteady);
    } else {
      runAttempt(run, result, voice, ui, dlg, updateRun, unit, *image.facts, device);
    }
    ui.finishProgress();
    updateRun.end();
  }
  ui.setWorkerStarts(nullptr);
  return result;
}

/// The interrupts' texts; on a terminal they start a line of their own, as the bar or the
/// question may stand on the line the interrupt comes to.
interrupts::Texts interruptTexts(UiLanguage& language) {
  const std::string lineStart = platform::isTerminal(stderr) ? "\n" : "";
  const std::string cancelled = cliText(language, CliText::CancelledBeforeTransfer);
  return {lineStart + cancelled + "\n",
          json_failure::objectNow("cancelled", kExitCancelled, cancelled),
          lineStart + cliText(language, CliText::InterruptWarning) + "\n",
          lineStart + cliText(language, CliText::InterruptWarningUntouched) + "\n",
          lineStart + cliText(language, CliText::InterruptWarningChecking) + "\n",
          lineStart + cliText(language, CliText::NotSuspended) + "\n"};
}

/// How bad a device's end is, for the worst of several runs: a failure above a time-out above
/// a device that was not there or not ready above a refusal (nothing asked nor written; its
/// exit code is a failure's) above a cancel.
int severity(const DeviceResult& result) {
  if (result.refused) {
    return 2;
  }
  switch (result.exitCode) {
    case kExitOk:
      return 0;
    case kExitCancelled:
      return 1;
    case kExitNoDevice:
      return 3;
    case kExitTimedOut:
      return 4;
    default:
      return 5;
  }
}

/// The summary line of one device's run.
CliText summaryOf(const DeviceResult& result) {
  if (result.upToDate) {
    return CliText::SummaryUpToDate;
  }
  if (result.notForImage) {
    return CliText::SummaryNotForImage;
  }
  if (result.noImage) {
    return CliText::SummaryNoImage;
  }
  if (result.refused) {
    return *result.refused == VersionStep::UnitUnknown ? CliText::SummaryRefusedUnknown
                                                       : CliText::SummaryRefusedOlder;
  }
  switch (result.exitCode) {
    case kExitOk:
      return CliText::SummaryUpdated;
    case kExitCancelled:
      return result.stoppedInCheck ? CliText::SummaryStoppedInCheck
             : result.stopped      ? CliText::SummaryStopped
                                   : CliText::SummaryCancelled;
    case kExitNoDevice:
      return CliText::SummaryNotReady;
    case kExitTimedOut:
      return CliText::SummaryTimedOut;
    default:
      return CliText::SummaryFailed;
  }
}

/// Writes the bench report, telling on standard error when it cannot.
void writeRunReport(UiLanguage& language, const std::string& path,
                    const std::vector<history::Record>& records) {
  const std::string problem = writeReportFile(path, records);
  if (!problem.empty()) {
    sayLine(stderr, language, CliText::ReportNotWritten, {printableName(problem)});
  }
}

/// The table the --all question shows: each device with its version now and the image's, or
/// why it is skipped, up to date or refused by the versions, as its run will decide (see
/// skipForVersion). The devices are asked their versions as `list` asks them.
void printAllTable(Machine& machine, UiLanguage& language, const UpdateOptions& options,
                   const ImageFacts& image, const std::vector<HidInterfaceInfo>& targets) {
  class Quiet final : public DebugOutput {
   public:
    void write(std::string_view) override {}
  } debug;
  SilentFrontEnd quiet;
  const Ports ports{machine.bus(), machine.notices(), machine.clock(), debug, language,
                    quiet,         machine.files()};
  const std::vector<SurveyedDevice> surveyed = surveyDevices(ports);
  for (const HidInterfaceInfo& info : targets) {
    const auto found = std::find_if(surveyed.begin(), surveyed.end(),
                                    [&](const auto& d) { return d.interface.path == info.path; });
    const std::string name =
        formatText("%s (%04x:%04x)", info.path.c_str(), info.vendorId, info.productId);
    const ProtocolFamily& family = familyOfDevice(info.vendorId, info.productId);
    if (fitFor(image, family, 0) == ImageFit::WrongFamily) {
      std::fprintf(stderr, "%s\n",
                   cliText(language, CliText::AllTableSkipped,
                           {name, cliText(language, CliText::SkippedNotForImage)})
                       .c_str());
      continue;
    }
    const std::string offered = family.imageVersion(image).text();
    const std::optional<std::string> now =
        found != surveyed.end() ? found->version : std::optional<std::string>();
    const std::string shownNow = now.value_or(cliText(language, CliText::VersionNotKnown));
    // A device that was not asked, or told no version and is not ready, is decided by its
    // run's own probe.
    const bool judged = found != surveyed.end() && found->probed && (now || found->ready);
    const AttemptSkip skip =
        judged ? skipForVersion(versionStep(found->unit, image),
                                {true, options.allowReinstall, options.allowOlder})
               : AttemptSkip::None;
    std::string row;
    if (skip == AttemptSkip::UpToDate) {
      row = cliText(language, CliText::AllTableUpToDate, {name, offered});
    } else if (skip == AttemptSkip::RefusedOlder) {
      row = cliText(language, CliText::AllTableRefusedOlder, {name, shownNow, offered});
    } else if (skip == AttemptSkip::RefusedUnknown) {
      row = cliText(language, CliText::AllTableRefusedUnknown, {name, shownNow, offered});
    } else {
      row = cliText(language, CliText::AllTableRow, {name, shownNow, offered});
    }
    std::fprintf(stderr, "%s\n", row.c_str());
  }
  std::fflush(stderr);
}

/// The served devices connected now, in the order of their USB ports (their paths where there
/// are none): a bench reads its devices in the order of its hub's ports, whatever order they
/// start in.
std::vector<HidInterfaceInfo> servedDevices(Machine& machine) {
  std::vector<HidInterfaceInfo> targets;
  for (const HidInterfaceInfo& info : machine.bus().enumerate()) {
    if (!deviceKind(info.vendorId, info.productId).empty()) {
      targets.push_back(info);
    }
  }
  std::sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) {
    return std::tie(a.portPath, a.path) < std::tie(b.portPath, b.path);
  });
  return targets;
}

/// What --wait knows a device by: its USB port, so that a device that restarts under another
/// identity during its update is not taken for a new one; its path where there is no port.
std::string plugKey(const HidInterfaceInfo& info) {
  return info.portPath.empty() ? info.path : info.portPath;
}

/// Notes that the machine's devices changed and wakes the main thread's loop, from any thread.
class PlugWatch final : public DeviceChangeSink {
 public:
  explicit PlugWatch(CliLoop& loop) : loop_(loop) {}
  void postDeviceChange(DeviceChange) override {
    changed_ = true;
    loop_.wake();
  }
  /// Whether a notice came since the last call.
  bool take() { return changed_.exchange(false); }
  bool changed() const { return changed_.load(); }

 private:
  CliLoop& loop_;
  std::atomic<bool> changed_{false};
};

/// The shared parts of the runs of `update IMAGE --all`.
struct AllRuns {
  Machine& machine;
  UiLanguage& language;
  DebugOutput& debug;
  const UpdateOptions& options;
  const ImageFacts& image;
  const std::string& imagePath;
  HistoryKeeper& history;
  const std::string& imageSha256;
  const std::vector<FolderImage>* folder;
  CliLoop& mainLoop;
  bool barsInPlace;
};

/// Updates `targets` at once, each on a session and a thread of its own, while this thread
/// hands out the machine's notices and passes a stop request on to every run. With --wait each
/// device's summary line is printed as its run ends.
std::vector<DeviceResult> runAtOnce(const AllRuns& all, Watchdog& watchdog,
                                    const std::vector<HidInterfaceInfo>& targets,
                                    bool pluggedInLater = false) {
  ProgressBoard board(stderr, all.barsInPlace);
  std::vector<std::string> order;
  for (const HidInterfaceInfo& info : targets) {
    order.push_back(info.path);
  }
  board.setOrder(order);

  std::vector<std::unique_ptr<CliLoop>> loops;
  std::vector<DeviceResult> results(targets.size());
  std::vector<std::thread> threads;
  std::atomic<std::size_t> running{targets.size()};
  for (std::size_t i = 0; i < targets.size(); ++i) {
    loops.push_back(std::make_unique<CliLoop>());
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    threads.emplace_back([&, i, share = ClockShare(all.machine.clock())]() mutable {
      share.bind();
      const DeviceRun run{all.machine,   all.language,
                          all.debug,     all.options,
                          all.image,     all.imagePath,
                          true,          targets[i],
                          false,         *loops[i],
                          false,         watchdog,
                          &board,        targets[i].path,
                          all.history,   all.imageSha256,
                          all.folder,    all.options.imagesDir,
                          pluggedInLater};
      results[i] = updateDevice(run);
      if (all.options.wait) {
        board.line(all.options.json ? stderr : stdout,
                   cliText(all.language, summaryOf(results[i]), {targets[i].path}));
      }
      --running;
      all.mainLoop.wake();
    });
  }
  bool stopPassedOn = false;
  bool warningShown = false;
  const auto allEnded = [&] {
    // On a terminal the first Ctrl-C's warning goes above the bars through the board.
    if (all.barsInPlace && interrupts::warned() && !warningShown) {
      warningShown = true;
      const interrupts::Warning due = interrupts::dueWarning();
      board.line(stderr, cliText(all.language, due == interrupts::Warning::Untouched
                                                   ? CliText::InterruptWarningUntouched
                                               : due == interrupts::Warning::Checking
                                                   ? CliText::InterruptWarningChecking
                                                   : CliText::InterruptWarning));
    }
    if (interrupts::stopRequested() && !stopPassedOn) {
      stopPassedOn = true;
      for (const auto& loop : loops) {
        loop->wake();
      }
    }
    return running.load() == 0;
  };
  Clock& clock = all.machine.clock();
  while (!all.mainLoop.runUntil(allEnded, clock, clock.now() + std::chrono::minutes(1))) {
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  board.end();
  return results;
}

/// --wait: after the devices found at the start, each device the image is for is updated as it
/// is plugged in, until an interrupt ends the wait (or a stop request ends a transfer). A
/// device that leaves and is plugged in again is a new one. Appends to `targets` and `results`.
void waitForDevices(const AllRuns& all, PlugWatch& watch, std::vector<HidInterfaceInfo>& targets,
                    std::vector<DeviceResult>& results) {
  std::set<std::string> known;
  for (const HidInterfaceInfo& info : targets) {
    known.insert(plugKey(info));
  }
  bool toldWaiting = false;
  while (!interrupts::stopRequested()) {
    watch.take();
    std::vector<HidInterfaceInfo> fresh;
    std::set<std::string> present;
    for (const HidInterfaceInfo& info : servedDevices(all.machine)) {
      present.insert(plugKey(info));
      if (known.count(plugKey(info)) == 0) {
        fresh.push_back(info);
      }
    }
    std::erase_if(known, [&](const std::string& key) { return present.count(key) == 0; });
    if (!interrupts::enterWait()) {
      return;
    }
    if (fresh.empty()) {
      if (!toldWaiting) {
        toldWaiting = true;
        sayLine(stderr, all.language, CliText::Waiting);
      }
      all.machine.waitingForDevices();
      // A person may wait for hours; the bound only makes the loop look again now and then.
      // A second Ctrl-C that came as the last transfer ended is a stop request: it ends the
      // wait as well.
      const auto ended = [] { return interrupts::waitEnded() || interrupts::stopRequested(); };
      Clock& clock = all.machine.clock();
      while (!all.mainLoop.runUntil([&] { return watch.changed() || ended(); }, clock,
                                    clock.now() + std::chrono::minutes(1))) {
      }
      if (ended()) {
        return;
      }
      continue;
    }
    for (const HidInterfaceInfo& info : fresh) {
      known.insert(plugKey(info));
    }
    // The question was asked at the start. The watchdog of --timeout ends the whole command,
    // so it keeps the first devices' time only; each device plugged in later keeps its own
    // (a time-out ends its run, and the wait goes on). The wait itself has no end but the
    // user's.
    Watchdog idle(all.machine.clock(), all.language, 1);
    idle.stop();
    std::vector<DeviceResult> ended = runAtOnce(all, idle, fresh, true);
    targets.insert(targets.end(), fresh.begin(), fresh.end());
    results.insert(results.end(), ended.begin(), ended.end());
    if (interrupts::waitEnded()) {
      return;
    }
  }
}

/// The one question of an interactive --all: what will be updated, and OK. On no, nothing was
/// written, the interrupts are let go and false.
bool askForAll(Machine& machine, UiLanguage& language, const UpdateOptions& options,
               const ImageFacts& image, const std::string& given,
               const std::vector<FolderImage>* folder, const std::vector<HidInterfaceInfo>& targets,
               Watchdog& watchdog) {
  sayLine(stderr, language, CliText::AllWillUpdate, {printableName(given)});
  if (folder != nullptr) {
    for (const HidInterfaceInfo& info : targets) {
      std::fprintf(stderr, "  %s\n", listedDevice(language, info).c_str());
    }
  } else {
    printAllTable(machine, language, options, image, targets);
  }
  if (options.wait) {
    sayLine(stderr, language, CliText::WaitWillUpdate);
  }
  CliUi::Options askOptions;
  askOptions.language = &language;
  askOptions.asking = [&watchdog](bool waiting) { watchdog.asking(waiting); };
  CliUi ask(askOptions);
  if (ask.confirm()) {
    return true;
  }
  watchdog.stop();
  interrupts::uninstall();
  json_failure::note("cancelled");
  sayLine(stderr, language, CliText::CancelledNothingWritten);
  return false;
}

/// The summary of --all: a line for each device (unless --wait told it as it ended), the
/// total, and with --json the whole run on standard output. Returns the command's exit code.
int summarizeAll(UiLanguage& language, const UpdateOptions& options, const std::string& given,
                 bool fromFolder, const std::vector<HidInterfaceInfo>& targets,
                 const std::vector<DeviceResult>& results) {
  const DeviceResult* worst = nullptr;
  std::size_t updated = 0;
  std::size_t forImage = 0;
  std::size_t upToDate = 0;
  std::size_t refused = 0;
  // Under --json the summary lines go to standard error and the JSON to standard output.
  std::FILE* summary = options.json ? stderr : stdout;
  nlohmann::json devices = nlohmann::json::array();
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const DeviceResult& result = results[i];
    devices.push_back(runJson(result));
    // With --wait each device's line came as its run ended.
    if (!options.wait) {
      std::fprintf(summary, "%s\n",
                   cliText(language, summaryOf(result), {targets[i].path}).c_str());
    }
    if (result.upToDate) {
      ++upToDate;
      continue;
    }
    if (result.notForImage || result.noImage) {
      continue;
    }
    ++forImage;
    updated += result.exitCode == kExitOk ? 1 : 0;
    refused += result.refused ? 1 : 0;
    if (worst == nullptr || severity(result) > severity(*worst)) {
      worst = &result;
    }
  }
  int exitCode = worst != nullptr ? worst->exitCode : kExitOk;
  if (forImage == 0 && upToDate > 0 && !options.wait) {
    exitCode = kExitOk;
  } else if (forImage == 0 && !options.wait) {
    std::fflush(summary);
    sayLine(stderr, language, fromFolder ? CliText::FolderNoneFits : CliText::AllNoneFits,
            {printableName(given)});
    exitCode = kExitFailed;
  } else {
    std::fprintf(
        summary, "%s\n",
        cliText(language, refused > 0 ? CliText::SummaryTotalRefused : CliText::SummaryTotal,
                {std::to_string(updated), std::to_string(forImage), std::to_string(refused)})
            .c_str());
  }
  if (options.json) {
    const nlohmann::json run{{"updated", updated},     {"for_image", forImage},
                             {"up_to_date", upToDate}, {"refused", refused},
                             {"exit_code", exitCode},  {"devices", devices}};
    std::printf("%s\n", jsonLine(run).c_str());
    json_failure::printed();
  }
  std::fflush(stdout);
  return exitCode;
}

/// `update IMAGE --all`: every served device the image is for, each on a session and a thread
/// of its own, at once; with --wait, then each one plugged in until Ctrl-C.
int updateAll(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const UpdateOptions& options, const ImageFacts& image, const std::string& imagePath,
              HistoryKeeper& history, const std::string& imageSha256,
              const std::vector<FolderImage>* folder) {
  const std::string given = folder != nullptr ? options.imagesDir : options.imagePath;
  std::vector<HidInterfaceInfo> targets = servedDevices(machine);
  if (targets.empty() && !options.wait) {
    reportNoDevice(machine, language);
    return kExitNoDevice;
  }
  // This thread hands out the notices and waits for the runs: it takes part in the clock's
  // waits, from before the watchdog's.
  const ClockShare share = ClockShare::ofThisThread(machine.clock());
  CliLoop mainLoop;
  // On a terminal the bars are redrawn in place below the runs' lines: the first Ctrl-C's
  // warning goes above them through the board (from this thread), or the next redraw would
  // wipe it.
  const bool barsInPlace = platform::canRedrawIn(stderr);
  interrupts::Texts texts = interruptTexts(language);
  if (barsInPlace) {
    texts.warning.clear();
    texts.warningUntouched.clear();
    texts.warningChecking.clear();
  }
  // The time-out and the interrupts cover the time before the transfer, as for one device; the
  // time the person takes to answer does not count.
  std::optional<Watchdog> watchdog;
  watchdog.emplace(machine.clock(), language, options.timeoutSeconds);
  interrupts::install(mainLoop, texts);
  // Interactive use is asked once, for all of them; the versions are then checked for each
  // device as under --yes.
  if (!options.assumeYes) {
    if (!askForAll(machine, language, options, image, given, folder, targets, *watchdog)) {
      return kExitCancelled;
    }
    // The question's table asked every device its version (a receiver's probe alone takes
    // seconds); each device's run probes it again and keeps --timeout of its own, as it would
    // alone or under --yes.
    watchdog.reset();
    watchdog.emplace(machine.clock(), language, options.timeoutSeconds);
  }

  machine.attach(mainLoop);
  // Devices plugged in while the first ones run are noticed too.
  PlugWatch watch(mainLoop);
  if (options.wait) {
    machine.notices().registerSink(&watch);
  }
  const AllRuns all{machine, language,    debug,  options,  image,      imagePath,
                    history, imageSha256, folder, mainLoop, barsInPlace};
  if (targets.empty()) {
    watchdog->stop();
  }
  std::vector<DeviceResult> results = runAtOnce(all, *watchdog, targets);
  watchdog->stop();
  if (options.wait) {
    waitForDevices(all, watch, targets, results);
    machine.notices().unregisterSink(&watch);
  }
  interrupts::uninstall();

  if (!options.report.empty()) {
    std::vector<history::Record> records;
    for (const DeviceResult& result : results) {
      records.push_back(result.record);
    }
    writeRunReport(language, options.report, records);
  }

  return summarizeAll(language, options, given, folder != nullptr, targets, results);
}

}  // namespace

void reportNoDevice(Machine& machine, UiLanguage& language) {
  json_failure::note("no_device");
  sayLine(stderr, language, CliText::NoDevice);
  const std::string denied = machine.deniedDevicePath();
  if (!denied.empty()) {
    sayLine(stderr, language, CliText::AccessHint, {denied});
  }
}

/// The history an update keeps: the user's, unless updates keep none or the devices are
/// emulated (an emulated device's updates are no unit's: they stay out of the user's history,
/// and are kept only in a history file named for them, VANTIX_HISTORY_FILE).
history::Location updateHistoryLocation(const Machine& machine, const UpdateOptions& options) {
  history::Location location = history::historyLocation(options.noHistory);
  if (machine.emulated() && !location.named) {
    location.enabled = false;
  }
  return location;
}

/// One device's update: the one --device names, or the only one connected.
int updateOneDevice(Machine& machine, UiLanguage& language, DebugOutput& debug,
                    const UpdateOptions& options, const ImageFacts& image,
                    const std::string& imagePath, HistoryKeeper& history,
                    const std::string& imageSha256, const std::vector<FolderImage>* folder) {
  int choiceExit = kExitFailed;
  const std::optional<ChosenDevice> chosen =
      chooseDevice(machine, language, options.device, choiceExit);
  if (!chosen) {
    return choiceExit;
  }
  // This thread runs the dialog: it takes part in the clock's waits, from before the
  // watchdog's.
  const ClockShare share = ClockShare::ofThisThread(machine.clock());
  CliLoop loop;
  Watchdog watchdog(machine.clock(), language, options.timeoutSeconds);
  interrupts::install(loop, interruptTexts(language));
  const DeviceRun run{machine,
                      language,
                      debug,
                      options,
                      image,
                      imagePath,
                      options.assumeYes,
                      chosen->interface,
                      chosen->alone,
                      loop,
                      true,
                      watchdog,
                      nullptr,
                      {},
                      history,
                      imageSha256,
                      folder,
                      options.imagesDir};
  const DeviceResult result = updateDevice(run);
  if (options.json) {
    std::printf("%s\n", jsonLine(runJson(result)).c_str());
    json_failure::printed();
    std::fflush(stdout);
  }
  if (!options.report.empty()) {
    writeRunReport(language, options.report, {result.record});
  }
  watchdog.stop();
  interrupts::uninstall();
  return result.exitCode;
}

int runUpdate(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const UpdateOptions& options) {
  // Nothing is searched for, let alone sent, for a file (or a folder) that cannot be read.
  std::vector<FolderImage> images;
  const bool fromFolder = !options.imagesDir.empty();
  if (fromFolder) {
    std::string problem;
    if (!readImageFolder(machine.files(), options.imagesDir, images, problem)) {
      json_failure::note("unreadable_folder");
      sayLine(stderr, language, CliText::Unreadable, {printableName(options.imagesDir), problem});
      machine.finish();
      return kExitFailed;
    }
  }
  const ImageFacts image =
      fromFolder ? ImageFacts{} : readImage(machine.files(), options.imagePath);
  if (image.problem != FileProblem::None) {
    reportFileProblem(stderr, language, image);
    machine.finish();
    return kExitFailed;
  }
  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(pathFromUtf8(options.imagePath), error);
  const std::string imagePath = error ? options.imagePath : utf8FromPath(absolute);
  const history::Location location = updateHistoryLocation(machine, options);
  HistoryKeeper history(language, location);
  const std::string imageSha256 =
      fromFolder ? std::string() : history::fileSha256(machine.files(), options.imagePath);
  const std::vector<FolderImage>* folder = fromFolder ? &images : nullptr;

  if (options.all) {
    const int exitCode = updateAll(machine, language, debug, options, image, imagePath, history,
                                   imageSha256, folder);
    machine.finish();
    return exitCode;
  }

  const int exitCode = updateOneDevice(machine, language, debug, options, image, imagePath, history,
                                       imageSha256, folder);
  machine.finish();
  return exitCode;
}

}  // namespace vantix::cli

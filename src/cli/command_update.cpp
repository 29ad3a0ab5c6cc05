// SPDX-License-Identifier: MIT
// `update IMAGE`: the window's update without the window. The image is read and checked
// first; then start-up (discovery and probe), the check of the image against the device's
// family, the click, the worker of the device's family, and every departure and return of
// the device, on the same dialog logic; the file dialog is answered with IMAGE.
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

#include "app/update_dlg.h"
#include "cli/cli_loop.h"
#include "cli/cli_texts.h"
#include "cli/cli_ui.h"
#include "cli/commands.h"
#include "cli/device_choice.h"
#include "cli/image_check.h"
#include "cli/interrupts.h"
#include "cli/machine.h"
#include "common/format.h"
#include "packet/packet_context.h"
#include "packet/select_and_start.h"
#include "platform/portable/utf8_path.h"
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
  return formatText("%u.%02u", version / 100, version % 100);
}

/// No failure ends without a word: where no box told it, the command line does.
void tellUntoldFailure(CliUi& ui, UiLanguage& language, const UpdateOutcome& outcome,
                       const std::string& device, UpdateSession& session, const ImageFacts& image) {
  if (ui.refused() || outcome.kind == OutcomeKind::Succeeded ||
      outcome.kind == OutcomeKind::Cancelled) {
    return;
  }
  if (outcome.reason == FailureReason::DeviceLeft) {
    ui.finishProgress();
    sayLine(stderr, language, CliText::DeviceLeft, {device});
  } else if (outcome.reason == FailureReason::BelowVersionFloor) {
    const PacketContext& identity = packetContext(session);
    ui.finishProgress();
    sayLine(stderr, language, CliText::BelowFloor,
            {printableName(image.path), hundredths(image.jl.version), device,
             hundredths(versionFloor(identity.identityCode, identity.identitySubCode))});
  } else if (!ui.failureShown()) {
    ui.finishProgress();
    sayLine(stderr, language, CliText::EndedWithoutSuccess, {device});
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

/// Ends the run's deadline before the transfer from a thread of its own: the probe of a
/// silent device or an unanswered question must not outlast --timeout. Once the transfer has
/// started the run's loop keeps the deadline.
class Watchdog {
 public:
  Watchdog(Clock& clock, std::chrono::milliseconds timeout, std::string message)
      : clock_(clock), thread_([this, timeout, text = std::move(message)] {
          if (!clock_.waitFor([this] { return over_.load(); }, timeout)) {
            interrupts::quitBeforeTransfer(kExitTimedOut, text);
          }
        }) {}
  ~Watchdog() { stop(); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// The transfer has started, or the run is over.
  void stop() {
    over_ = true;
    clock_.notify();
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  Clock& clock_;
  std::atomic<bool> over_{false};
  std::thread thread_;
};

}  // namespace

void reportNoDevice(Machine& machine, UiLanguage& language) {
  sayLine(stderr, language, CliText::NoDevice);
  const std::string denied = machine.deniedDevicePath();
  if (!denied.empty()) {
    sayLine(stderr, language, CliText::AccessHint, {denied});
  }
}

int runUpdate(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const UpdateOptions& options) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  // Nothing is searched for, let alone sent, for a file that cannot be read.
  const ImageFacts image = readImage(machine.files(), options.imagePath);
  if (image.problem != FileProblem::None) {
    reportFileProblem(stderr, language, image);
    machine.finish();
    return kExitFailed;
  }

  // One device: the one --device names, or the only one connected.
  int choiceExit = kExitFailed;
  const std::optional<ChosenDevice> chosen =
      chooseDevice(machine, language, options.device, choiceExit);
  if (!chosen) {
    machine.finish();
    return choiceExit;
  }

  std::error_code error;
  const std::filesystem::path absolute =
      std::filesystem::absolute(pathFromUtf8(options.imagePath), error);
  CliUi::Options uiOptions;
  uiOptions.imagePath = error ? options.imagePath : utf8FromPath(absolute);
  uiOptions.assumeYes = options.assumeYes;
  uiOptions.language = &language;
  CliLoop loop;
  const std::string timedOut =
      cliText(language, CliText::TimedOut, {std::to_string(options.timeoutSeconds)}) + "\n";
  Watchdog watchdog(machine.clock(), std::chrono::seconds(options.timeoutSeconds), timedOut);
  uiOptions.transferStarts = [&watchdog] {
    if (!interrupts::beginTransfer()) {
      return false;
    }
    watchdog.stop();
    return true;
  };
  CliUi ui(uiOptions);
  ui.setSuccessText(formatText("\n %s \n", LoadText(language, kTextUpgraded).c_str()));
  ui.setNoticeText(LoadText(language, kTextInstructions));
  // On a terminal the texts start a line of their own: the bar or the question may stand on
  // the line the interrupt comes to.
  const std::string lineStart = isatty(fileno(stderr)) != 0 ? "\n" : "";
  interrupts::install(loop, {lineStart + cliText(language, CliText::CancelledBeforeTransfer) + "\n",
                             lineStart + cliText(language, CliText::InterruptWarning) + "\n"});

  Ports ports{machine.bus(),  machine.notices(), machine.clock(), debug, language, ui,
              machine.files()};
  UpdateState state;
  int exitCode = kExitFailed;
  {
    CUpdateDlg dlg(ports, state);
    // The link keeps to the chosen device: by its USB port where the machine gives one, so
    // that a device that restarts under another identity (a receiver handing over, a
    // controller going to its boot loader) is followed and no other device is taken for it.
    // Without a port, the only device connected is found as the window finds it (the first
    // served one, under whatever identity it comes back); one of several keeps to its path.
    const HidInterfaceInfo& target = chosen->interface;
    if (!target.portPath.empty()) {
      dlg.m_hid.restrictTo({{}, target.portPath});
    } else if (!chosen->alone) {
      dlg.m_hid.restrictTo({target.path, {}});
    }
    dlg.setDialogLoop(&loop);
    ui.setWorkerStarts([&dlg] { return dlg.workerStarts(); });
    machine.attach(loop);

    dlg.OnInitDialog();
    loop.runPending();
    const std::string device = deviceName(machine.bus(), dlg.m_hid.devicePath());
    const ImageFit fit = ui.buttonEnabled()
                             ? fitFor(image, deviceKindOf(state), state.deviceVariant)
                             : ImageFit::Fits;
    if (!ui.buttonEnabled()) {
      if (!dlg.m_hid.found()) {
        reportNoDevice(machine, language);
      } else {
        sayLine(stderr, language, CliText::NotReady, {device});
      }
      exitCode = kExitNoDevice;
    } else if (fit != ImageFit::Fits) {
      sayLine(stderr, language,
              fit == ImageFit::WrongFamily ? CliText::WrongFamily : CliText::InvalidImage,
              {printableName(options.imagePath), device});
      exitCode = kExitFailed;
    } else {
      ui.setReview([&](const std::string& prompt) {
        return reviewConfirmation(prompt, language, state, image, options);
      });
      // A worker may be over before the click returns (a small image on a quick device):
      // whether one started is told by the count of starts, not by whether one runs now.
      const unsigned startsBefore = dlg.workerStarts();
      dlg.OnUsbUpdate();
      if (dlg.workerStarts() == startsBefore) {
        sayLine(stderr, language, CliText::CouldNotOpen, {device});
        const std::string denied = machine.deniedDevicePath();
        if (!denied.empty()) {
          sayLine(stderr, language, CliText::AccessHint, {denied});
        }
        exitCode = kExitFailed;
      } else {
        exitCode = kExitTimedOut;
        const auto workerEndedOrStop = [&] {
          return !dlg.workerRunning() || interrupts::stopRequested();
        };
        for (;;) {
          // The worker runs; notices (the device leaving and coming back) are handled here.
          if (!loop.runUntil(workerEndedOrStop, deadline)) {
            break;
          }
          if (interrupts::stopRequested()) {
            // The window's close check, answered OK: the stop request, and at most 1000 ms
            // for the worker to obey it.
            ui.stopping();
            const bool stopped = dlg.OnClose();
            const std::optional<int> ended = exitCodeOf(ui, dlg.outcome());
            if (stopped || !ended) {
              ui.finishProgress();
              sayLine(stderr, language, CliText::Stopped);
              exitCode = kExitCancelled;
            } else {
              exitCode = *ended;
            }
            break;
          }
          const unsigned starts = dlg.workerStarts();
          loop.runPending();  // notices that came with the worker's end may start the next one
          if (dlg.workerStarts() != starts) {
            continue;
          }
          if (const std::optional<int> code = exitCodeOf(ui, dlg.outcome())) {
            exitCode = *code;
            tellUntoldFailure(ui, language, dlg.outcome(), device, dlg, image);
            break;
          }
          // The device is on its way back; its arrival starts the next worker (or shows that
          // it came back without taking the update).
          if (!loop.runUntil(
                  [&] {
                    return dlg.workerStarts() != starts ||
                           dlg.outcome().kind != OutcomeKind::AwaitingDevice ||
                           interrupts::stopRequested();
                  },
                  deadline)) {
            break;
          }
          if (dlg.workerStarts() == starts && !interrupts::stopRequested()) {
            exitCode = exitCodeOf(ui, dlg.outcome()).value_or(kExitFailed);
            tellUntoldFailure(ui, language, dlg.outcome(), device, dlg, image);
            break;
          }
        }
        if (exitCode == kExitTimedOut) {
          ui.finishProgress();
          std::fputs(timedOut.c_str(), stderr);
          state.idleFlag = 1;  // the stop request the packet worker obeys
        }
      }
    }
    watchdog.stop();
    ui.finishProgress();
    dlg.EndDialog();
  }
  interrupts::uninstall();
  ui.setWorkerStarts(nullptr);
  machine.finish();
  return exitCode;
}

}  // namespace vantix::cli

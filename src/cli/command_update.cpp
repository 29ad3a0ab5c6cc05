// SPDX-License-Identifier: MIT
// `update IMAGE`: the window's update without the window. Start-up (discovery and probe), the
// click, the worker of the device's family, and every departure and return of the device, on
// the same dialog logic; the file dialog is answered with IMAGE.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "app/update_dlg.h"
#include "cli/cli_loop.h"
#include "cli/cli_ui.h"
#include "cli/commands.h"
#include "cli/machine.h"
#include "common/format.h"
#include "platform/portable/utf8_path.h"
#include "session/update_state.h"

namespace vantix::cli {
namespace {

/// The exit code of a run that has ended; nothing while it waits for its device to return.
std::optional<int> exitCodeOf(const UpdateOutcome& outcome) {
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

}  // namespace

int runUpdate(Machine& machine, UiLanguage& language, DebugOutput& debug,
              const std::string& imagePath, bool assumeYes, int timeoutSeconds) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(pathFromUtf8(imagePath), error);
  CliUi::Options uiOptions;
  uiOptions.imagePath = error ? imagePath : utf8FromPath(absolute);
  uiOptions.assumeYes = assumeYes;
  CliUi ui(uiOptions);
  ui.setSuccessText(formatText("\n %s \n", LoadText(language, kTextUpgraded).c_str()));
  ui.setNoticeText(LoadText(language, kTextInstructions));

  Ports ports{machine.bus(),  machine.notices(), machine.clock(), debug, language, ui,
              machine.files()};
  CliLoop loop;
  UpdateState state;
  int exitCode = kExitFailed;
  {
    CUpdateDlg dlg(ports, state);
    dlg.setDialogLoop(&loop);
    ui.setWorkerStarts([&dlg] { return dlg.workerStarts(); });
    machine.attach(loop);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);

    dlg.OnInitDialog();
    loop.runPending();
    if (!ui.buttonEnabled()) {
      if (!dlg.m_hid.found()) {
        std::fprintf(stderr, "No device found.\n");
        const std::string hint = machine.accessHint();
        if (!hint.empty()) {
          std::fprintf(stderr, "%s\n", hint.c_str());
        }
      } else {
        std::fprintf(stderr, "The device is not ready for an update.\n");
      }
      exitCode = kExitNoDevice;
    } else {
      // A worker may be over before the click returns (a small image on a quick device):
      // whether one started is told by the count of starts, not by whether one runs now.
      const unsigned startsBefore = dlg.workerStarts();
      dlg.OnUsbUpdate();
      if (dlg.workerStarts() == startsBefore) {
        std::fprintf(stderr, "The device could not be opened.\n");
        const std::string hint = machine.accessHint();
        if (!hint.empty()) {
          std::fprintf(stderr, "%s\n", hint.c_str());
        }
        exitCode = kExitFailed;
      } else {
        exitCode = kExitTimedOut;
        for (;;) {
          // The worker runs; notices (the device leaving and coming back) are handled here.
          if (!loop.runUntil([&] { return !dlg.workerRunning(); }, deadline)) {
            break;
          }
          const unsigned starts = dlg.workerStarts();
          loop.runPending();  // notices that came with the worker's end may start the next one
          if (dlg.workerStarts() != starts) {
            continue;
          }
          if (const std::optional<int> code = exitCodeOf(dlg.outcome())) {
            exitCode = *code;
            break;
          }
          // The device is on its way back; its arrival starts the next worker (or shows that
          // it came back without taking the update).
          if (!loop.runUntil(
                  [&] {
                    return dlg.workerStarts() != starts ||
                           dlg.outcome().kind != OutcomeKind::AwaitingDevice;
                  },
                  deadline)) {
            break;
          }
          if (dlg.workerStarts() == starts) {
            exitCode = exitCodeOf(dlg.outcome()).value_or(kExitFailed);
            break;
          }
        }
        if (exitCode == kExitTimedOut) {
          std::fprintf(stderr, "Timed out after %d s waiting for the device.\n", timeoutSeconds);
          state.idleFlag = 1;  // the stop request the packet worker obeys
        }
      }
    }
    ui.finishProgress();
    dlg.EndDialog();
  }
  ui.setWorkerStarts(nullptr);
  machine.finish();
  return exitCode;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// The update button, the choice of the worker, and what the dialog does when devices come and
// go: keep the button in step with the device and resume a jl update when its device returns.
#include <system_error>

#include "app/update_dlg.h"
#include "device/discovery.h"
#include "jl/jl_update.h"
#include "packet/packet_update.h"
#include "packet/probe.h"
#include "rom/receiver_start.h"
#include "rom/rom_update.h"

namespace vantix {
WorkerRoutine CUpdateDlg::chooseWorker() const {
  if (state.fam3208 != 0) {
    return Pid3208UpdateThread;
  }
  if (state.fam3209 != 0 || state.fam320A != 0) {
    return Pid3209UpdateThread;
  }
  if (state.fam3109 != 0) {
    return Pid3109UpdateThread;
  }
  return Usb_UpdateThread;
}

void CUpdateDlg::OnUsbUpdate() {
  startWorker(chooseWorker());
}

void CUpdateDlg::onWorkerEnded() {
  joinFinishedWorker();
  if (resumeWhenWorkerEnds_ && !workerRunning_) {
    resumeWhenWorkerEnds_ = false;
    if (m_hid.FindDevice() != 0 && state.fam3208 != 0) {
      startWorker(Pid3208UpdateThread);
    }
  }
}

void CUpdateDlg::joinFinishedWorker() {
  if (m_hWorkerThread.joinable() && !workerRunning_) {
    m_hWorkerThread.join();
  }
}

void CUpdateDlg::startWorker(WorkerRoutine routine) {
  // One worker at a time: a start while a worker still runs starts nothing.
  if (workerRunning_) {
    return;
  }
  joinFinishedWorker();

  ui().showControl(ControlId::DoneLabel, false);
  if (m_hid.OpenDevice() == 0) {
    return;
  }
  state.idleFlag = 0;
  ui().enableControl(ControlId::UpdateButton, false);
  ui().setProgressPos(0);

  workerRunning_ = true;
  ++workerStarts_;  // before the thread: everything the worker does counts for this start
  try {
    m_hWorkerThread = std::thread([this, routine] {
      routine(*this);
      workerRunning_ = false;
      clock().notify();
      postToDialog([this] { onWorkerEnded(); });
    });
  } catch (const std::system_error&) {
    // No thread: the update stays marked as running and the button disabled, as the platform
    // leaves them when it cannot create a thread.
    workerRunning_ = false;
  }
}

int CUpdateDlg::OnDeviceChange(std::uint32_t event, std::uintptr_t /*data*/) {
  switch (event & 0xFFFF) {
    case kDevNodesChanged:
      if (m_hid.FindDevice() == 0) {
        ui().enableControl(ControlId::UpdateButton, false);
        ui().setWindowTitle(text(kTextTitle));
      } else if (state.targetKind != 1 && state.targetKind != 2 && state.bootFlag != 1 &&
                 state.transferPending == 0 && state.deviceVersion != kVersionUnknown) {
        ui().enableControl(ControlId::UpdateButton, true);
      }
      break;
    case kDeviceArrival: {
      if (m_hid.FindDevice() == 0) {
        break;
      }
      const bool resume = state.fam3208 != 0 && (state.targetKind != 0 || state.bootFlag != 0);
      // A worker that still runs owns the device: its requests are not the probe's to take.
      const bool updateRunning = workerRunning_;
      state.transferPending = 0;
      state.targetKind = 0;
      state.bootFlag = 0;
      // The probe comes before the returning device's worker, not beside it: its identity
      // exchange would otherwise replace the addresses the worker's own exchange has learnt.
      if (!updateRunning) {
        ProbeDevice(*this);
      }
      if (resume) {
        if (updateRunning) {
          // The interrupted worker has not noticed yet that its device left; the update goes
          // on as soon as it has ended.
          resumeWhenWorkerEnds_ = true;
        } else {
          startWorker(Pid3208UpdateThread);
        }
      }
      break;
    }
    case kDeviceRemoveComplete:
      if (m_hid.FindDevice() == 0) {
        ui().enableControl(ControlId::UpdateButton, false);
        debug().write(text(kTextTitle));
        ui().setWindowTitle(text(kTextTitle));
      }
      break;
    default:
      break;
  }
  return 1;
}

}  // namespace vantix

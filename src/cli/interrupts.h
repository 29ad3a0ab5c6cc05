// SPDX-License-Identifier: MIT
// Ctrl-C, SIGTERM and SIGHUP during `update` (on Windows: Ctrl-C, Ctrl-Break and the console's
// close). Until the image is confirmed nothing has been written to the device: an interrupt
// cancels the run at once (exit 3). While `update --all --wait` waits for devices (and while
// the devices it found run up to their transfer) an interrupt ends the wait instead, so that
// the run can say how its devices ended. From the confirmation on the device is being erased and
// written: the first Ctrl-C only warns, a second one or SIGTERM asks the run to stop the way
// the window's close check does, SIGHUP is ignored, and Ctrl-Z (SIGTSTP) does not suspend the
// run: the first one says why. The run's
// time-out before the transfer ends the run the same way, with exit 5.
#pragma once

#include <string>

namespace vantix::cli {

class CliLoop;

namespace interrupts {

/// The texts an interrupt prints, in the user's language, set before install().
struct Texts {
  std::string cancelled;         ///< before the transfer
  std::string cancelledJson;     ///< with --json: the object on standard output, else empty
  std::string warning;           ///< the first Ctrl-C during the transfer
  std::string warningUntouched;  ///< the same before anything was erased or written
  std::string warningChecking;   ///< the same while the devices are checked after their image
  std::string notSuspended;      ///< the first Ctrl-Z during the transfer (POSIX)
};

/// Takes over the interrupts for the run; `loop` is woken when a stop is asked for.
void install(CliLoop& loop, Texts texts);
/// Gives the interrupts back to the system's default handling.
void uninstall();

/// The image is confirmed: from now on interrupts no longer end the run at once, and Ctrl-Z
/// does not suspend it (POSIX; the first one prints why). False when the run is already
/// ending (an interrupt or the deadline came first).
bool beginTransfer();
/// Before the transfer: prints `message` on standard error (and `json`, the --json object,
/// on standard output) and ends the process with `exitCode` at once; returns false (doing
/// nothing) once the transfer has started.
bool quitBeforeTransfer(int exitCode, const std::string& message, const std::string& json = {});
/// A stop was asked for during the transfer (a second Ctrl-C, or SIGTERM).
bool stopRequested();
/// A run has sent its device something that may change what its memory holds: from now on
/// the first Ctrl-C warns that a stop leaves the device without working firmware.
void noteFirmwareTouched();
/// Whether a run of this transfer has touched its device's firmware.
bool firmwareTouched();
/// A run has sent its whole image and checks its device now (begun), or its check is over;
/// `touched`: the run had touched its device's firmware. While every run that touched its
/// device is in its check, the first Ctrl-C says that the image was sent whole and a stop
/// leaves the update unconfirmed.
void noteCheckAfterSuccess(bool begun, bool touched);
/// Which warning the first Ctrl-C gives as things stand now.
enum class Warning { Untouched, Touched, Checking };
Warning dueWarning();

/// `--wait`: no transfer runs now; from here an interrupt (Ctrl-C or SIGTERM) ends the wait
/// instead of the process, Ctrl-Z suspends it as before a transfer, and the next transfer starts
/// afresh (its first Ctrl-C warns again, and so does its first Ctrl-Z). False when the wait has
/// been ended already, or the process is ending.
bool enterWait();
/// An interrupt has ended the wait: no further transfer starts.
bool waitEnded();
/// The first Ctrl-C of the transfer has come (its warning is due); the loop is woken for it.
bool warned();

}  // namespace interrupts
}  // namespace vantix::cli

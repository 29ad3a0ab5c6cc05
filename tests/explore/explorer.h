// SPDX-License-Identifier: MIT
// The explorer: a whole updater (the dialog behind the scripted window) on an emulated machine,
// driven through a schedule of what the person and the devices do, in an order chosen at
// random. After the schedule it checks the updater's promises over everything that happened:
// what each unit was sent, what the person was asked and told, how each click ended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vantix::sim {
class FaultPlan;
}

namespace vantix::explore {

/// Which file the person picks at a file dialog, for the unit the window offers.
enum class FileKind {
  Good,         ///< the image that unit takes whole
  OtherFamily,  ///< an image for a device of another family (or another layout)
  Short,        ///< the good image cut off inside its header
  Empty,        ///< a file of no bytes
  Missing,      ///< a path that cannot be opened
  NotAnImage,   ///< a text file
  Older,        ///< an image of the unit's own, older than its firmware (the window asks)
  Same,         ///< an image of the unit's own of the version it runs (the window asks)
  /// An image made like the unit's own, of a version below the lowest its family takes (the
  /// packet devices' floor): the command line's world draws it for those models alone.
  BelowFloor,
  Cancel,  ///< the person closes the file dialog without a file
};

/// When something happens: while a dialog of a click is open, as our unit takes a report of
/// the transfer, or after a click has settled; on the command line, before the command starts.
enum class Moment { FileDialog, Confirmation, Report, AfterClick, BeforeCommand };

/// What happens to the machine.
enum class Happening {
  PlugServedFirst,   ///< another served device, at a port listed before ours
  PlugServedLast,    ///< another served device, at a port listed after ours
  PlugUnrelated,     ///< a HID device of another maker
  UnplugOurs,        ///< our unit leaves
  ReplugOurs,        ///< our unit leaves and comes back at once
  UnplugOther,       ///< the last other device plugged in leaves
  SilenceOurs,       ///< our unit stops answering
  QuietArrival,      ///< another served device arrives, and only a device-tree notice says so
  TimePasses,        ///< a minute passes on the clock with nothing else happening
  CloseWindow,       ///< the person closes the window (OK to the close question)
  CloseButStay,      ///< the person closes the window, then answers Cancel to the close question
  CtrlC,             ///< the person presses Ctrl-C (the command line)
  LateReply,         ///< our unit's next reply comes after the read's time-out
  StaleReply,        ///< our unit's next reply comes twice: the copy is stale for the next read
  GarbledReply,      ///< our unit's next reply is garbled
  KeepsOldFirmware,  ///< from now on our unit takes updates whole but keeps its old firmware
  IdentityUnasked,   ///< our unit sends the report that tells who it is, though nobody asked
  SpeaksAgain,       ///< our unit, if it fell silent, answers again (it hung and recovered)
};

struct Event {
  Moment moment = Moment::AfterClick;
  /// The click (FileDialog, Confirmation, AfterClick) or the report number (Report).
  unsigned at = 0;
  Happening what = Happening::TimePasses;
  /// Which model of the catalogue a served device plugged in is.
  unsigned model = 0;
};

struct Click {
  FileKind file = FileKind::Good;
  bool confirm = true;  ///< OK at the confirmation, else Cancel
};

struct Schedule {
  unsigned ours = 0;  ///< our unit's model, an index into the catalogue
  std::vector<Click> clicks;
  std::vector<Event> events;
};

/// A schedule as a story a person can read.
std::string describe(const Schedule& schedule);

/// How the person confirms the command line's update.
enum class Answer {
  Yes,       ///< `--yes`: the command is the confirmation
  TypedYes,  ///< "y" typed at the question
  TypedNo,   ///< "n" typed at the question
};

/// Which devices the command updates.
enum class Targets {
  One,      ///< `--device PORT`: our unit
  All,      ///< `--all`: every connected device the image is for, at once
  AllWait,  ///< `--all --wait`: then each one plugged in, until Ctrl-C ends the wait
};

/// One `vantix-update-cli update IMAGE` on the emulated machine, with what happens meanwhile:
/// events before the command starts (Moment::BeforeCommand) and at reports our unit takes.
struct Command {
  unsigned ours = 0;
  FileKind file = FileKind::Good;  ///< the file IMAGE names (Cancel is not drawn)
  Answer answer = Answer::Yes;
  std::vector<Event> events;
  bool allowOlder = false;      ///< `--allow-older`
  bool allowReinstall = false;  ///< `--allow-reinstall`
  Targets targets = Targets::One;
  /// With --all: more units of our model, plugged in beside ours before the command.
  unsigned siblings = 0;
  /// With --wait: a unit of our model is plugged in while the command waits (the person's
  /// Ctrl-C then ends the wait; without it, at once).
  bool plugWhileWaiting = false;
};

std::string describe(const Command& command);

/// A file kind, a moment and an event in the stories' words.
std::string story(FileKind kind);
std::string story(Moment moment);
std::string story(const Event& event);

/// Spoils our unit's next reply as `what` (LateReply, StaleReply, GarbledReply) says.
void spoilReply(sim::FaultPlan& plan, Happening what);

/// Names of the models of the catalogue, in its order.
const std::vector<std::string>& modelNames();

/// What a run found.
struct Findings {
  /// One line for each promise broken, starting with the check's name.
  std::vector<std::string> broken;
  /// How each click that started an update ended, by outcome word (reach).
  std::map<std::string, unsigned> ends;
};

/// Runs `schedule` on a fresh machine and checks the promises.
Findings run(const Schedule& schedule);
/// Runs the command in a process of its own (its interrupts, its exit) on a fresh machine
/// and checks the promises over what the process did and left.
Findings run(const Command& command);

}  // namespace vantix::explore

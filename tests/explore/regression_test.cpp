// SPDX-License-Identifier: MIT
// The schedules with which the explorer broke a promise, each kept as a case of its own once
// mended: they must keep every promise from now on.
#include <gtest/gtest.h>

#include "explore/explorer.h"

namespace vantix::explore {
namespace {

// Turns a model's name into the index that Schedule::ours, Command::ours and Event::model hold, so
// the cases below keep their meaning when the order of the catalogue changes. The name must be one
// that modelNames() lists: for any other the search stops at the end and the result is the number
// of names, one past the last valid index.
unsigned model(const std::string& name) {
  // A reference to the one list, because both ends of the search and the subtraction must belong
  // to the same vector.
  const auto& names = modelNames();
  return static_cast<unsigned>(std::find(names.begin(), names.end(), name) - names.begin());
}

// Plays each schedule through run(), which starts from a fresh machine, so no case depends on
// those before it and their order is free. A case passes when the run reports no broken promise.
// How its clicks ended (Findings::ends) is not compared.
TEST(ExplorerRegressionTest, SchedulesThatOnceBrokeAPromiseKeepThemAll) {
  // The array takes its size from its entries, so a new case only has to be added to the list.
  const struct {
    // Goes into the failure trace alone and has no effect on the run.
    const char* what;
    // Filled by position: our model, the clicks, the events, and within an event its moment,
    // number, happening and model. A member inserted ahead of others in those structs would shift
    // the values here. The number counts clicks or reports from 0, depending on the moment, and
    // the list need not follow time: the third case names report 40 before the confirmation of
    // click 0, though the person confirms before the transfer.
    Schedule schedule;
  } cases[] = {
      {"a ROM update's writes went to another ROM unit plugged in at a port listed first while "
       "the file dialog was open, and the success was claimed for ours",
       {model("rom"),
        {{FileKind::Good, true}},
        {{Moment::FileDialog, 0, Happening::PlugServedFirst, model("rom")}}}},
      {"an image below the packet device's version floor ended the click without a word",
       {model("packet"), {{FileKind::OtherFamily, true}}, {}}},
      {"after an update ended with our unit gone, a unit that had arrived with only a "
       "device-tree notice was offered with the gone unit's layout, and its own image was "
       "called invalid",
       {model("rom-0183"),
        {{FileKind::Good, true}, {FileKind::Good, true}},
        {{Moment::Report, 40, Happening::UnplugOurs, 0},
         {Moment::Confirmation, 0, Happening::QuietArrival, model("rom")}}}},
      {"a receiver's restarted jl device that left and came back at once, before its worker "
       "could open it, was never taken up: the click ended waiting, without a word",
       {model("receiver"),
        {{FileKind::Good, true}},
        {{Moment::Report, 4, Happening::ReplugOurs, 0}}}},
      {"a jl transfer whose device fell silent got no hint when another device was unplugged "
       "meanwhile: the click ended waiting, without a word",
       {model("jl"),
        {{FileKind::Good, true}},
        {{Moment::Confirmation, 0, Happening::PlugServedLast, model("rom")},
         {Moment::Report, 3, Happening::UnplugOther, 0},
         {Moment::Report, 23, Happening::SilenceOurs, 0}}}},
      {"a ROM unit plugged in beside a receiver while its update asked for the file, then the "
       "receiver's jl device unplugged mid-transfer: the next click offered the ROM unit unasked "
       "(its layout unknown) and called its own image invalid",
       {model("receiver"),
        {{FileKind::Good, true}, {FileKind::Good, true}},
        {{Moment::Report, 0, Happening::PlugUnrelated, 0},
         {Moment::FileDialog, 0, Happening::PlugServedLast, model("rom-0183")},
         {Moment::Report, 9, Happening::UnplugOurs, 0}}}},
      {"a receiver that fell silent at its file dialog, while a ROM device plugged in beside it "
       "was unplugged again, ended its click waiting for its return without the hint: the other "
       "device's removal was taken for our unit's restart",
       {model("receiver"),
        {{FileKind::Good, true}},
        {{Moment::Report, 0, Happening::PlugServedLast, model("rom")},
         {Moment::FileDialog, 0, Happening::LateReply, 0},
         {Moment::FileDialog, 0, Happening::SilenceOurs, 0},
         {Moment::FileDialog, 0, Happening::UnplugOther, 0}}}},
      {"a ROM unit sent the closing commands after a file that could not be opened told the "
       "word of erased memory to the probe after another maker's device arrived: the next "
       "click asked \"current is 0.00\" and its image of the version it runs had OK as default",
       {model("rom"),
        {{FileKind::Missing, false}, {FileKind::Same, false}},
        {{Moment::FileDialog, 0, Happening::PlugUnrelated, 0}}}},
  };
  for (const auto& c : cases) {
    // Names the case in each failure reported until this pass of the loop ends.
    SCOPED_TRACE(c.what);
    const Findings findings = run(c.schedule);
    for (const std::string& line : findings.broken) {
      // A failure that does not stop the test, so the other broken promises and the later cases
      // are still reported. The schedule's story goes with each line, which lets a reader follow
      // the run without decoding the table.
      ADD_FAILURE() << describe(c.schedule) << line;
    }
  }
}

// The counterpart for the command line: run() is chosen by the argument's type, and this overload
// uses a process of its own, so a case with Ctrl-C does not interrupt the test program.
TEST(ExplorerRegressionTest, CommandsThatOnceBrokeAPromiseKeepThemAll) {
  const struct {
    const char* what;
    // Also filled by position, and the two flags after the events are easy to swap: false, true
    // means no older image but a reinstall allowed. Members left out keep their defaults, so no
    // case here has siblings or plugs in a unit during the wait. Reports count from 0: the unit
    // that falls silent at its fifth report has 4. With TypedYes a single "y" is typed, so an
    // update that asks twice meets the end of the input and ends cancelled.
    Command command;
  } cases[] = {
      {"a packet device's identity frame came twice after its start request: the update asked "
       "again, met the end of the input after the typed \"y\" and ended cancelled",
       {model("packet"),
        FileKind::Good,
        Answer::TypedYes,
        {{Moment::Report, 0, Happening::StaleReply, 0}}}},
      {"another maker's HID device plugged in as a receiver took the first report of its probe: "
       "the receiver was probed again, and the update timed out before its question",
       {model("receiver"),
        FileKind::Good,
        Answer::Yes,
        {{Moment::Report, 0, Happening::PlugUnrelated, 0}}}},
      {"the same with a ROM device plugged in at a port listed after the receiver's",
       {model("receiver"),
        FileKind::Good,
        Answer::Yes,
        {{Moment::Report, 0, Happening::PlugServedLast, model("rom")}}}},
      {"a ROM unit that keeps its old firmware, given its image of the version it runs with "
       "--allow-reinstall and --yes, was counted a false success: it tells the version it was "
       "sent, and nothing can tell it from one that took the image (the explorer's own check)",
       {model("rom"),
        FileKind::Same,
        Answer::Yes,
        {{Moment::Report, 0, Happening::KeepsOldFirmware, 0}},
        false,
        true}},
      {"the same under --all, where the record's \"succeeded\" was called untrue",
       {model("packet"),
        FileKind::Same,
        Answer::Yes,
        {{Moment::Report, 0, Happening::KeepsOldFirmware, 0}},
        false,
        true,
        Targets::All}},
      {"a receiver under --all with \"y\" typed: the question's table probed it, its run "
       "probed it again, and the two probes together outlasted --timeout before the transfer",
       {model("receiver"), FileKind::Good, Answer::TypedYes, {}, true, false, Targets::All}},
      {"the same with --wait, the receiver up to date already",
       {model("receiver"), FileKind::Same, Answer::TypedYes, {}, false, false, Targets::AllWait}},
      {"a receiver falling silent at its fifth report after \"y\" was typed: its restarted "
       "controller told no state, the update asked again down the normal path, met the end of "
       "the input and ended cancelled",
       {model("receiver"),
        FileKind::Good,
        Answer::TypedYes,
        {{Moment::Report, 4, Happening::SilenceOurs, 0}}}},
      {"a ROM unit unplugged within the close check's second after the second Ctrl-C: its run "
       "ended by itself with the device gone, the stop's line never came and the worker's own "
       "was held back, and exit 1 came with only the advice to plug it back",
       {model("rom-0183"),
        FileKind::Good,
        Answer::TypedYes,
        {{Moment::Report, 1, Happening::CtrlC, 0},
         {Moment::Report, 40, Happening::CtrlC, 0},
         {Moment::Report, 291, Happening::UnplugOurs, 0}},
        true}},
      {"a hand-over unit's boot loader told its identity unasked ahead of the identify reply: "
       "the probe took the frame for the reply and a made-up version 0.00, and an older image "
       "was started under --yes without --allow-older",
       {model("handover"),
        FileKind::Older,
        Answer::Yes,
        {{Moment::BeforeCommand, 0, Happening::IdentityUnasked, 0}}}},
      {"the same with a packet unit, which learns its version from the version query",
       {model("packet"),
        FileKind::Older,
        Answer::Yes,
        {{Moment::BeforeCommand, 0, Happening::IdentityUnasked, 0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Findings findings = run(c.command);
    // An empty list means every promise was kept, and the case passes without any assertion having
    // run.
    for (const std::string& line : findings.broken) {
      ADD_FAILURE() << describe(c.command) << line;
    }
  }
}

}  // namespace
}  // namespace vantix::explore

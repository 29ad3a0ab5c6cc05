// SPDX-License-Identifier: MIT
// The explorer over every emulated model: RapidCheck draws schedules (the person's clicks,
// files and answers, and what the machine does meanwhile), runs each on a fresh machine and
// fails with the shrunk schedule, told as a story, when a promise is broken. The number of
// schedules and the seed come from RC_PARAMS (the CTest entries set them; scripts/explore runs
// a long search); a failure prints RapidCheck's reproduce string, which RC_PARAMS="reproduce=…"
// replays alone.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include "explore/explorer.h"

namespace vantix::explore {
namespace {

/// The suite's budget and seed (VANTIX_EXPLORE_PARAMS, from the build), unless RC_PARAMS says
/// otherwise; RapidCheck reads RC_PARAMS at its first check.
const bool kBudgetSet = [] {
  ::setenv("RC_PARAMS", VANTIX_EXPLORE_PARAMS, 0);
  // An RC_PARAMS already in the environment wins, because the zero passed to setenv forbids
  // overwriting. The constant exists only to run this lambda during static initialisation, which
  // comes before any test body and so before RapidCheck's first check.
  return true;
}();

// Draws one event for a schedule of `clicks` clicks. `clicks` must be at least 1, or the range for
// `at` below would be empty. `at` has two meanings: for a Report it is the number of the report
// our unit takes, for the other moments the zero-based click, so three clicks give 0 to 2.
rc::Gen<Event> anEvent(unsigned clicks) {
  // Each value taken with `*` inside exec is a draw RapidCheck records, so it can shrink a failing
  // event piece by piece. `clicks` is captured by value because the generator outlives this call.
  return rc::gen::exec([clicks] {
    Event event;
    event.moment = *rc::gen::weightedElement<Moment>({{2, Moment::FileDialog},
                                                      {2, Moment::Confirmation},
                                                      {4, Moment::Report},
                                                      {2, Moment::AfterClick}});
    // Reports spread over a transfer: the small ones are its start, the large ones reach the
    // end of the longer transfers.
    event.at = event.moment == Moment::Report
                   ? *rc::gen::weightedElement<unsigned>({{3, *rc::gen::inRange(0u, 40u)},
                                                          {3, *rc::gen::inRange(40u, 800u)},
                                                          {1, *rc::gen::inRange(800u, 3000u)}})
                   : *rc::gen::inRange(0u, clicks);
    // CtrlC is left out because the window's world ignores it. The happening is drawn
    // independently of the moment, so some pairs do nothing, such as SpeaksAgain for a unit that
    // never fell silent.
    event.what = *rc::gen::element(
        Happening::PlugServedFirst, Happening::PlugServedLast, Happening::PlugUnrelated,
        Happening::UnplugOurs, Happening::ReplugOurs, Happening::UnplugOther,
        Happening::SilenceOurs, Happening::QuietArrival, Happening::TimePasses,
        Happening::CloseWindow, Happening::CloseButStay, Happening::LateReply,
        Happening::StaleReply, Happening::GarbledReply, Happening::KeepsOldFirmware,
        Happening::IdentityUnasked, Happening::SpeaksAgain);
    // Drawn for every event, though only the arrivals of served devices use it. inRange leaves out
    // its upper bound, so the result is always a valid index.
    event.model = *rc::gen::inRange<unsigned>(0, static_cast<unsigned>(modelNames().size()));
    return event;
  });
}

// `ours` is an index into modelNames() and is not drawn, so shrinking a failure never moves it to
// another model.
rc::Gen<Schedule> aSchedule(unsigned ours) {
  return rc::gen::exec([ours] {
    Schedule schedule;
    schedule.ours = ours;
    // One to three clicks, as the upper bound is excluded.
    const unsigned clicks = *rc::gen::inRange(1u, 4u);
    for (unsigned c = 0; c < clicks; ++c) {
      Click click;
      // The weights add up to 16, so half the clicks pick the good image and get far enough to
      // exercise a transfer. BelowFloor is missing because the window's world has no such file to
      // offer.
      click.file = *rc::gen::weightedElement<FileKind>({{8, FileKind::Good},
                                                        {1, FileKind::OtherFamily},
                                                        {1, FileKind::Short},
                                                        {1, FileKind::Empty},
                                                        {1, FileKind::Missing},
                                                        {1, FileKind::NotAnImage},
                                                        {1, FileKind::Cancel},
                                                        {1, FileKind::Older},
                                                        {1, FileKind::Same}});
      click.confirm = *rc::gen::weightedElement<bool>({{5, true}, {1, false}});
      schedule.clicks.push_back(click);
    }
    const unsigned events = *rc::gen::inRange(0u, 5u);
    for (unsigned e = 0; e < events; ++e) {
      // The list's order is not the order of time: the run looks events up by moment and `at`, and
      // list order only decides between events that share both. An event whose moment never comes,
      // such as report 2500 of a short transfer, has no effect.
      schedule.events.push_back(*anEvent(clicks));
    }
    return schedule;
  });
}

/// Something that happens during the command line's run: before it starts (a device plugged in
/// or out) or as our unit takes a report (the person's Ctrl-C among them).
rc::Gen<Event> aCommandEvent() {
  return rc::gen::exec([] {
    Event event;
    event.moment =
        *rc::gen::weightedElement<Moment>({{1, Moment::BeforeCommand}, {5, Moment::Report}});
    // The weights add up to 7: three in seven fall in reports 0 to 39, three in 40 to 799 and one
    // in 800 to 2999. All three numbers are drawn before one is picked. The start of the command
    // has no position to choose, hence the fixed 0.
    event.at = event.moment == Moment::Report
                   ? *rc::gen::weightedElement<unsigned>({{3, *rc::gen::inRange(0u, 40u)},
                                                          {3, *rc::gen::inRange(40u, 800u)},
                                                          {1, *rc::gen::inRange(800u, 3000u)}})
                   : 0u;
    // CtrlC has 4 of the 18 shares, about two events in nine. The two window closings are absent,
    // since a command line has no window.
    event.what = *rc::gen::weightedElement<Happening>({{1, Happening::PlugServedFirst},
                                                       {1, Happening::PlugServedLast},
                                                       {1, Happening::PlugUnrelated},
                                                       {1, Happening::UnplugOurs},
                                                       {1, Happening::ReplugOurs},
                                                       {1, Happening::UnplugOther},
                                                       {1, Happening::SilenceOurs},
                                                       {1, Happening::TimePasses},
                                                       {4, Happening::CtrlC},
                                                       {1, Happening::LateReply},
                                                       {1, Happening::StaleReply},
                                                       {1, Happening::GarbledReply},
                                                       {1, Happening::KeepsOldFirmware},
                                                       {1, Happening::IdentityUnasked},
                                                       {1, Happening::SpeaksAgain}});
    // Moment and happening are drawn separately, so this pair can come up. It is replaced rather
    // than drawn again, which makes TimePasses likelier before the start: 5 shares of 18 instead
    // of 1.
    if (event.moment == Moment::BeforeCommand && event.what == Happening::CtrlC) {
      event.what = Happening::TimePasses;  // no handler is installed before the command runs
    }
    event.model = *rc::gen::inRange<unsigned>(0, static_cast<unsigned>(modelNames().size()));
    return event;
  });
}

rc::Gen<Command> aCommand(unsigned ours) {
  return rc::gen::exec([ours] {
    Command command;
    command.ours = ours;
    // There is no Cancel here, as the command line opens no file dialog to cancel.
    command.file = *rc::gen::weightedElement<FileKind>({{8, FileKind::Good},
                                                        {1, FileKind::OtherFamily},
                                                        {1, FileKind::Short},
                                                        {1, FileKind::Empty},
                                                        {1, FileKind::Missing},
                                                        {1, FileKind::NotAnImage},
                                                        {1, FileKind::Older},
                                                        {1, FileKind::Same}});
    // The packet devices' own kind of image below their version floor.
    const std::string model = modelNames()[ours % modelNames().size()];
    // For these two models one command in eight replaces the file drawn above. The model test
    // comes first, so other models do not make this draw at all.
    if ((model == "packet" || model == "handover") && *rc::gen::inRange(0, 8) == 0) {
      command.file = FileKind::BelowFloor;
    }
    command.answer = *rc::gen::weightedElement<Answer>(
        {{4, Answer::Yes}, {1, Answer::TypedYes}, {1, Answer::TypedNo}});
    // Both permissions are drawn without regard to the file, so an older or same-version image is
    // tried with and without its flag, and twice as often without.
    command.allowOlder = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
    command.allowReinstall = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
    command.targets = *rc::gen::weightedElement<Targets>(
        {{4, Targets::One}, {1, Targets::All}, {1, Targets::AllWait}});
    // With a single target both fields keep the values Command starts with. Otherwise there are up
    // to two siblings, and only AllWait can draw a device plugged in during the wait.
    if (command.targets != Targets::One) {
      command.siblings = *rc::gen::inRange(0u, 3u);
      command.plugWhileWaiting =
          command.targets == Targets::AllWait && *rc::gen::element(false, true);
    }
    const unsigned events = *rc::gen::inRange(0u, 4u);
    for (unsigned e = 0; e < events; ++e) {
      command.events.push_back(*aCommandEvent());
    }
    return command;
  });
}

/// Which ends the schedules of one model reached, printed when its test ends (the explorer's
/// reach: an end no schedule reaches is one the explorer cannot check).
class Reach {
 public:
  // Adds up ends, not schedules: a schedule whose two clicks end alike adds 2 to that end and 1 to
  // the schedules, so a total may exceed the schedule count.
  void add(const Findings& findings) {
    std::lock_guard lock(mutex_);
    for (const auto& [end, count] : findings.ends) {
      ends_[end] += count;
    }
    ++schedules_;
  }
  // Lists the ends in the map's sorted order, so two reports compare easily. An end never reached
  // has no line, not a zero.
  std::string report(const std::string& model) const {
    std::lock_guard lock(mutex_);
    std::ostringstream out;
    out << "explorer reach for " << model << " over " << schedules_ << " schedules:";
    for (const auto& [end, count] : ends_) {
      out << "\n  " << end << ": " << count;
    }
    return out.str();
  }

 private:
  // Mutable so that the const report() can lock it too.
  mutable std::mutex mutex_;
  std::map<std::string, unsigned> ends_;
  unsigned schedules_ = 0;
};

class ExplorerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ExplorerTest, EveryScheduleKeepsThePromises) {
  const auto& names = modelNames();
  // The parameter comes from modelNames() itself, so the search always finds it and the difference
  // is its index.
  const auto ours =
      static_cast<unsigned>(std::find(names.begin(), names.end(), GetParam()) - names.begin());
  Reach reach;
  // The body runs once per drawn schedule and again for each shrinking attempt, while `reach`
  // lives outside it and gathers them all.
  rc::detail::checkGTest([&] {
    const Schedule schedule = *aSchedule(ours);
    const auto started = std::chrono::steady_clock::now();
    const Findings findings = run(schedule);
    // Measures real time, not the emulated clock. The variable only has to be set; its value is
    // not read.
    if (std::getenv("VANTIX_EXPLORE_SLOW") != nullptr &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      std::cout << "slow schedule:\n" << describe(schedule) << std::endl;
    }
    // Counted before the verdict, so broken schedules and the reruns of shrinking are in the
    // report as well.
    reach.add(findings);
    if (!findings.broken.empty()) {
      std::ostringstream story;
      story << describe(schedule) << "Broken:";
      for (const std::string& line : findings.broken) {
        story << "\n  " << line;
      }
      // Ends this case and starts the shrinking. Any failure counts while shrinking, so the final
      // story may name a different broken promise than the first one found.
      RC_FAIL(story.str());
    }
  });
  std::cout << reach.report(GetParam()) << std::endl;
}

// The same procedure for the command line: a drawn Command selects the other overloads of run()
// and describe(), with a reach of its own.
TEST_P(ExplorerTest, EveryCommandLineRunKeepsThePromises) {
  const auto& names = modelNames();
  const auto ours =
      static_cast<unsigned>(std::find(names.begin(), names.end(), GetParam()) - names.begin());
  Reach reach;
  rc::detail::checkGTest([&] {
    const Command command = *aCommand(ours);
    const auto started = std::chrono::steady_clock::now();
    const Findings findings = run(command);
    if (std::getenv("VANTIX_EXPLORE_SLOW") != nullptr &&
        std::chrono::steady_clock::now() - started > std::chrono::seconds(1)) {
      std::cout << "slow command:\n" << describe(command) << std::endl;
    }
    reach.add(findings);
    if (!findings.broken.empty()) {
      std::ostringstream story;
      story << describe(command) << "Broken:";
      for (const std::string& line : findings.broken) {
        story << "\n  " << line;
      }
      RC_FAIL(story.str());
    }
  });
  // The suffix tells this report from the window's for the same model.
  std::cout << reach.report(GetParam() + " (command line)") << std::endl;
}

INSTANTIATE_TEST_SUITE_P(EveryModel, ExplorerTest, ::testing::ValuesIn(modelNames()),
                         [](const ::testing::TestParamInfo<std::string>& model) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "a-b" becomes "a_b". The results must stay distinct: two
                           // models differing only in that character would clash.
                           std::string name = model.param;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantix::explore

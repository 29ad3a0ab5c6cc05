// SPDX-License-Identifier: MIT
#include "cli/cli_ui.h"
#include "support/temporary_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vantix::cli {
namespace {

TEST(CliUiTest, BoxLineTrimsAndFoldsLineBreaks) {
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"\n Firmware upgraded! \n", "Vantix Update v2.12: Firmware upgraded!"},
      {"\n   The new firmware is updating,and it is turned off   \n",
       "Vantix Update v2.12: The new firmware is updating,and it is turned off"},
      {"1. Plug the receiver in.\r\n\r\n2. Click the USB update button.",
       "Vantix Update v2.12: 1. Plug the receiver in. 2. Click the USB update button."},
      {"New firmware 1.12 and current is 1.10\n",
       "Vantix Update v2.12: New firmware 1.12 and current is 1.10"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CliUi::boxLine("Vantix Update v2.12", c.text), c.line);
  }
}

struct Streams {
  std::FILE* out = test::temporaryStream();
  std::FILE* err = test::temporaryStream();
  std::FILE* in = test::temporaryStream();
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
  }
  /// The front end's options on these streams: failures and progress both to `err`.
  CliUi::Options options(std::string imagePath, bool assumeYes) {
    CliUi::Options o;
    o.imagePath = std::move(imagePath);
    o.assumeYes = assumeYes;
    o.out = out;
    o.progress = err;
    o.in = in;
    o.err = err;
    return o;
  }
  std::string read(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
      text += buffer;
    }
    return text;
  }
};

const Notice kSuccessShown{"\n Firmware upgraded! \n", "T", NoticeKind::Information};

TEST(CliUiTest, ConfirmationsComeFromInputAndProgressLinesOnlyOnChange) {
  Streams s;
  std::fputs("yes\nno\n", s.in);
  std::rewind(s.in);
  CliUi ui(s.options("/images/a.dat", false));
  // No bar before the image is confirmed.
  ui.progress(5);

  bool first = false;
  bool second = true;
  bool third = true;
  std::thread worker([&] {
    first = ui.confirmOffer({"New firmware 1.12\n", "T"});
    second = ui.confirmOffer({"New firmware 1.13\n", "T"});
    third = ui.confirmOffer({"again\n", "T"});  // end of input
  });
  worker.join();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(third);
  EXPECT_TRUE(ui.cancelled());

  for (const int position : {0, 0, 20, 117, 150, 0}) {
    ui.progress(position);
  }
  ui.outcome(UpdateOutcome::succeeded(), kSuccessShown);
  EXPECT_TRUE(ui.succeeded());
  ui.progress(0);
  // The bar ends full on success, whatever the worker set before or after.
  EXPECT_EQ(s.read(s.err), "progress 0\nprogress 20\nprogress 99\nprogress 100\n");
  EXPECT_EQ(s.read(s.out),
            "T: New firmware 1.12\nT: New firmware 1.13\nT: again\nT: Firmware upgraded!\n");
  EXPECT_EQ(ui.chooseImage({}), "/images/a.dat");
}

/// Runs `positions` through a front end whose transfer has started, then tells `end` (a
/// success, a failure, or nothing).
std::string progressShown(Streams& s, CliUi::Options options, const std::vector<int>& positions,
                          const std::optional<UpdateOutcome>& end) {
  std::fputs("y\n", s.in);
  std::rewind(s.in);
  CliUi ui(std::move(options));
  std::thread([&] { ui.confirmOffer({"New firmware 1.12\n", "T"}); }).join();
  for (const int position : positions) {
    ui.progress(position);
  }
  if (end) {
    std::thread([&] {
      ui.outcome(*end, end->kind == OutcomeKind::Succeeded
                           ? kSuccessShown
                           : Notice{"Checksum error!", "Error", NoticeKind::Error});
    }).join();
  }
  ui.finishProgress();
  return s.read(s.err);
}

// The workers' bars go back (the ROM worker's 100 -> 60 for its checksum and 0 at the end, the
// jl and receiver workers' 99 -> 0 -> 100): the command line's only goes forward, and is full
// only when the device has said the update succeeded.
TEST(CliUiTest, ProgressOnlyGoesForwardAndIsFullOnlyOnSuccess) {
  const struct {
    const char* name;
    std::vector<int> positions;
    std::optional<UpdateOutcome> end;
    const char* shown;
  } cases[] = {
      {"rom",
       {0, 50, 100, 60, 0, 100},
       UpdateOutcome::succeeded(),
       "progress 0\nprogress 50\nprogress 99\nprogress 100\n"},
      {"jl",
       {10, 99, 0, 100},
       UpdateOutcome::succeeded(),
       "progress 10\nprogress 99\nprogress 100\n"},
      {"failure after the whole image",
       {40, 100, 0},
       UpdateOutcome::failed(FailureReason::DeviceError),
       "progress 40\nprogress 99\n"},
      {"no word at the end", {30, 100, 0}, std::nullopt, "progress 30\nprogress 99\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Streams s;
    CliUi::Options options = s.options("", false);
    options.err = s.out;  // the failure line apart from the progress
    options.terminal = false;
    EXPECT_EQ(progressShown(s, options, c.positions, c.end), c.shown);
  }
}

// On a terminal the bar is redrawn in place: it never starts a new line before it ends, and
// a narrow terminal gets a shorter bar, or the percentage alone, never a line that wraps.
TEST(CliUiTest, ATerminalBarFitsItsLine) {
  for (const int columns : {80, 30, 12}) {
    SCOPED_TRACE(columns);
    Streams s;
    CliUi::Options options = s.options("", false);
    options.err = s.out;
    options.terminal = true;
    options.columns = columns;
    const std::string shown =
        progressShown(s, options, {0, 25, 50, 100, 0}, UpdateOutcome::succeeded());
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
    std::size_t draws = 0;
    for (std::size_t at = shown.find('\r'); at != std::string::npos;
         at = shown.find('\r', at + 1)) {
      const std::size_t end = std::min(shown.find('\r', at + 1), shown.size() - 1);
      EXPECT_LT(end - at - 1, static_cast<std::size_t>(columns)) << shown;
      ++draws;
    }
    EXPECT_EQ(draws, 5u) << shown;
    EXPECT_NE(shown.find("100%\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find('#') != std::string::npos, columns > 12) << shown;
  }
}

// After a stop the bar stays as it stood: the worker's last moves are not drawn behind the
// line that says the run stopped.
TEST(CliUiTest, NothingIsDrawnAfterAStop) {
  Streams s;
  CliUi::Options options = s.options("", true);
  options.terminal = false;
  CliUi ui(options);
  std::thread([&] { ui.confirmOffer({"New firmware 1.12\n", "T"}); }).join();
  ui.progress(30);
  ui.stopping();
  ui.progress(31);
  ui.finishProgress();
  EXPECT_EQ(s.read(s.err), "progress 30\n");
}

// After a stop the run's own line says what the device is left with, and a worker's failure
// is not told beside it; but a success the check confirmed after the stop (the device had taken
// the whole image before it) is said: an exit 0 never comes without its success line.
TEST(CliUiTest, AfterAStopOnlyAConfirmedSuccessIsStillSaid) {
  Streams s;
  CliUi::Options options = s.options("", true);
  options.terminal = false;
  CliUi ui(options);
  std::thread([&] { ui.confirmOffer({"New firmware 1.12\n", "T"}); }).join();
  ui.stopping();
  ui.outcome(UpdateOutcome::failed(FailureReason::DeviceSilent),
             {"Firmware update failure\n", "Vantix Update v2.12", NoticeKind::Error});
  EXPECT_EQ(s.read(s.err).find("Firmware update failure"), std::string::npos);
  ui.outcome(UpdateOutcome::succeeded(),
             {"\n Firmware upgraded! \n", "Vantix Update v2.12", NoticeKind::Information});
  EXPECT_NE(s.read(s.out).find("Firmware upgraded!"), std::string::npos);
}

TEST(CliUiTest, AFailureCountsOnlyForTheWorkerThatToldIt) {
  Streams s;
  CliUi ui(s.options("", true));
  std::atomic<unsigned> starts{1};
  ui.setWorkerStarts([&starts] { return starts.load(); });
  const auto fromWorker = [](const std::function<void()>& call) { std::thread(call).join(); };
  const Notice failure{"Update failed\n", "T", NoticeKind::Error};

  fromWorker([&] { ui.notice({"Plug the receiver in.", "T", NoticeKind::Information}); });
  fromWorker([&] { ui.notice({"Unplug it and plug it in again.", "T", NoticeKind::Warning}); });
  EXPECT_FALSE(ui.failureShown()) << "information and a hint are no failure";
  ui.notice({"Firmware update fail!", "Error", NoticeKind::Error});
  EXPECT_FALSE(ui.failureShown()) << "the dialog thread's notice is not a worker's";
  fromWorker([&] { ui.outcome(UpdateOutcome::failed(FailureReason::DeviceError), failure); });
  EXPECT_TRUE(ui.failureShown());
  // The device comes back and the next worker starts: the first one's failure is over.
  starts = 2;
  EXPECT_FALSE(ui.failureShown());
  fromWorker([&] { ui.outcome(UpdateOutcome::succeeded(), kSuccessShown); });
  EXPECT_FALSE(ui.failureShown());
  EXPECT_TRUE(ui.succeeded());
}

// A notice's stream is its kind's: information on standard output, warnings and errors on
// standard error, whatever the words (a failure in words the command line has never seen, or
// the updater's own failure text told as information, goes where its kind says).
TEST(CliUiTest, ANoticeGoesToTheStreamOfItsKind) {
  const struct {
    NoticeKind kind;
    const char* text;
    bool onStandardError;
  } cases[] = {
      {NoticeKind::Error, "Firmware update failure\n", true},
      {NoticeKind::Error, "固件更新失败\n", true},
      {NoticeKind::Error, "The tally would not take the count", true},
      {NoticeKind::Warning, "The device does not answer.", true},
      {NoticeKind::Information, "\n Firmware upgraded! \n", false},
      {NoticeKind::Information, "Firmware update failure\n", false},
      {NoticeKind::Information,
       "1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file to "
       "upgrade.",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Streams s;
    CliUi ui(s.options("", true));
    ui.notice({c.text, "T", c.kind});
    EXPECT_EQ(s.read(c.onStandardError ? s.err : s.out), CliUi::boxLine("T", c.text) + "\n");
    EXPECT_EQ(s.read(c.onStandardError ? s.out : s.err), "");
    EXPECT_EQ(ui.lastShown(), CliUi::boxLine("T", c.text));
  }
}

}  // namespace
}  // namespace vantix::cli

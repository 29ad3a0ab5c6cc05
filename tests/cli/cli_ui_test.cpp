// SPDX-License-Identifier: MIT
#include "cli/cli_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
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
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  std::FILE* in = std::tmpfile();
  ~Streams() {
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
  }
  /// The interface's options on these streams: failures and progress both to `err`.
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

TEST(CliUiTest, ConfirmationsComeFromInputAndProgressLinesOnlyOnChange) {
  Streams s;
  std::fputs("yes\nno\n", s.in);
  std::rewind(s.in);
  CliUi ui(s.options("/images/a.dat", false));
  ui.setSuccessText("\n Firmware upgraded! \n");
  // No bar before the image is confirmed.
  ui.setProgressPos(5);

  MessageBoxAnswer first{};
  MessageBoxAnswer second{};
  MessageBoxAnswer third{};
  std::thread worker([&] {
    first = ui.messageBox("New firmware 1.12\n", "T", MessageBoxButtons::OkCancel);
    second = ui.messageBox("New firmware 1.13\n", "T", MessageBoxButtons::OkCancel);
    third = ui.messageBox("again\n", "T", MessageBoxButtons::OkCancel);  // end of input
  });
  worker.join();
  EXPECT_EQ(first, MessageBoxAnswer::Ok);
  EXPECT_EQ(second, MessageBoxAnswer::Cancel);
  EXPECT_EQ(third, MessageBoxAnswer::Cancel);
  EXPECT_TRUE(ui.cancelled());

  ui.setProgressRange(0, 100);
  for (const int position : {0, 0, 20, 117, 150, 0}) {
    ui.setProgressPos(position);
  }
  EXPECT_EQ(ui.messageBox("\n Firmware upgraded! \n", "T", MessageBoxButtons::Ok),
            MessageBoxAnswer::Ok);
  EXPECT_TRUE(ui.succeeded());
  ui.setProgressPos(0);
  // The bar ends full on success, whatever the worker set before or after.
  EXPECT_EQ(s.read(s.err), "progress 0\nprogress 20\nprogress 99\nprogress 100\n");
  EXPECT_EQ(s.read(s.out),
            "T: New firmware 1.12\nT: New firmware 1.13\nT: again\nT: Firmware upgraded!\n");
  EXPECT_EQ(ui.openFileDialog({}), "/images/a.dat");
}

/// Runs `positions` through an interface whose transfer has started, then shows `end` (the
/// success text, a failure, or nothing).
std::string progressShown(Streams& s, CliUi::Options options, const std::vector<int>& positions,
                          const std::string& end) {
  std::fputs("y\n", s.in);
  std::rewind(s.in);
  CliUi ui(std::move(options));
  ui.setSuccessText("\n Firmware upgraded! \n");
  std::thread([&] {
    ui.messageBox("New firmware 1.12\n", "T", MessageBoxButtons::OkCancel);
  }).join();
  for (const int position : positions) {
    ui.setProgressPos(position);
  }
  if (!end.empty()) {
    std::thread([&] { ui.messageBox(end, "T", MessageBoxButtons::Ok); }).join();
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
    const char* end;
    const char* shown;
  } cases[] = {
      {"rom",
       {0, 50, 100, 60, 0, 100},
       "\n Firmware upgraded! \n",
       "progress 0\nprogress 50\nprogress 99\nprogress 100\n"},
      {"jl",
       {10, 99, 0, 100},
       "\n Firmware upgraded! \n",
       "progress 10\nprogress 99\nprogress 100\n"},
      {"failure after the whole image",
       {40, 100, 0},
       "Checksum error!",
       "progress 40\nprogress 99\n"},
      {"no word at the end", {30, 100, 0}, "", "progress 30\nprogress 99\n"},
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
        progressShown(s, options, {0, 25, 50, 100, 0}, "\n Firmware upgraded! \n");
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
  std::thread([&] {
    ui.messageBox("New firmware 1.12\n", "T", MessageBoxButtons::OkCancel);
  }).join();
  ui.setProgressPos(30);
  ui.stopping();
  ui.setProgressPos(31);
  ui.finishProgress();
  EXPECT_EQ(s.read(s.err), "progress 30\n");
}

TEST(CliUiTest, AFailureCountsOnlyForTheWorkerThatShowedIt) {
  Streams s;
  CliUi ui(s.options("", true));
  ui.setSuccessText("\n Firmware upgraded! \n");
  ui.setNoticeText("Plug the receiver in.");
  std::atomic<unsigned> starts{1};
  ui.setWorkerStarts([&starts] { return starts.load(); });
  const auto fromWorker = [&ui](const std::string& text) {
    std::thread([&] { ui.messageBox(text, "T", MessageBoxButtons::Ok); }).join();
  };

  fromWorker("Plug the receiver in.");
  EXPECT_FALSE(ui.failureShown()) << "a notice is no failure";
  ui.messageBox("Firmware update fail!", "Error", MessageBoxButtons::Ok);
  EXPECT_FALSE(ui.failureShown()) << "the dialog thread's box is not a worker's";
  fromWorker("Update failed\n");
  EXPECT_TRUE(ui.failureShown());
  // The device comes back and the next worker starts: the first one's failure is over.
  starts = 2;
  EXPECT_FALSE(ui.failureShown());
  fromWorker("\n Firmware upgraded! \n");
  EXPECT_FALSE(ui.failureShown());
  EXPECT_TRUE(ui.succeeded());
}

// Failure texts go to standard error, decided by which of the updater's texts the box shows.
TEST(CliUiTest, FailureBoxesGoToStandardError) {
  const struct {
    const char* text;
    bool failure;
  } cases[] = {
      {"Firmware update failure\n", true},
      {"固件更新失败\n", true},
      {"Firmware update failure, please handle work in BOOT mode\n", true},
      {"Checksum error!", true},
      {"Invalid firmware file!", true},
      {"文件选择错误，请重试", true},
      {"\n Firmware upgraded! \n", false},
      {"1. Plug the receiver in.\r\n\r\n2. Click the USB update button, then choose the file to "
       "upgrade.",
       false},
      {"Firmware update failure, and more", false},
  };
  for (const auto& c : cases) {
    Streams s;
    CliUi ui(s.options("", true));
    ui.messageBox(c.text, "T", MessageBoxButtons::Ok);
    EXPECT_EQ(CliUi::isFailureText(c.text), c.failure) << c.text;
    EXPECT_EQ(s.read(c.failure ? s.err : s.out), CliUi::boxLine("T", c.text) + "\n") << c.text;
    EXPECT_EQ(s.read(c.failure ? s.out : s.err), "") << c.text;
  }
}

}  // namespace
}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
#include "cli/cli_ui.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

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
  EXPECT_EQ(s.read(s.err), "progress 0\nprogress 20\nprogress 100\nprogress 0\nprogress 100\n");
  EXPECT_EQ(s.read(s.out),
            "T: New firmware 1.12\nT: New firmware 1.13\nT: again\nT: Firmware upgraded!\n");
  EXPECT_EQ(ui.openFileDialog({}), "/images/a.dat");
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

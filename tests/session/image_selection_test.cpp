// SPDX-License-Identifier: MIT
#include "session/image_selection.h"

#include <gtest/gtest.h>

#include "jl/jl_update.h"
#include "receiver/receiver_start.h"
#include "rom/rom_update.h"
#include "sim/image_builder.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

// Covers the steps from picking an image to having it confirmed: turning stored version numbers
// into text, composing the prompt, and running the file dialog, header read and question in
// sequence. The first two tests call the text functions directly. The rest run
// SelectAndConfirmImage with the ROM, receiver or JL selection, and compare what each leaves in
// the dialog and the shared state. The selections differ mainly in what happens to the open file
// and the update button after a cancel.
TEST(SelectionTest, NumberCoding) {
  // Digit coding reads each hex digit as a decimal digit and stops at the first one above 9.
  // 0x0112 gives 112, 0x01A2 stops at A and gives 1, and 0xFFFF gives 0.
  const struct {
    std::uint16_t value;
    std::uint32_t digitCoded;
  } cases[] = {{0x0112, 112}, {0x0100, 100}, {0x01A2, 1}, {0x00A0, 0},
               {0xFFFF, 0},   {0x0012, 12},  {0x0000, 0}, {0x9999, 9999}};
  for (const auto& c : cases) {
    EXPECT_EQ(codeNumber(c.value, NumberCoding::DigitCoded), c.digitCoded) << std::hex << c.value;
    EXPECT_EQ(codeNumber(c.value, NumberCoding::Plain), c.value);
  }
}

TEST(SelectionTest, PromptFormatFollowsTheStoredBetas) {
  // A version prints as hundreds, a point and two padded digits. 0x0112 is 112 when digit coded,
  // so "1.12", but 274 when plain, so "2.74"; a plain 5 prints as "0.05". ImageOnly ignores the
  // device values, as the last row shows with 999 and 9, and leaves a space before the line end.
  const struct {
    std::uint16_t imageVersion, imageBeta, deviceVersion, deviceBeta;
    NumberCoding coding;
    PromptKind kind;
    const char* expected;
  } cases[] = {
      {0x0112, 0, 0x0110, 0, NumberCoding::DigitCoded, PromptKind::ImageAndDevice,
       "New firmware 1.12 and current is 1.10\n"},
      {0x0112, 0, 0x0110, 0, NumberCoding::Plain, PromptKind::ImageAndDevice,
       "New firmware 2.74 and current is 2.72\n"},
      {112, 2, 110, 0, NumberCoding::Plain, PromptKind::ImageAndDevice,
       "New firmware 1.12 beta2 and current is 1.10\n"},
      {112, 0, 110, 3, NumberCoding::Plain, PromptKind::ImageAndDevice,
       "New firmware 1.12 and current is 1.10 beta3\n"},
      {112, 2, 110, 3, NumberCoding::Plain, PromptKind::ImageAndDevice,
       "New firmware 1.12 beta2 and current is 1.10 beta3\n"},
      // A beta of 0xA0 is non-zero, so "beta" is printed, with its digit-coded value 0.
      {0x01A2, 0xA0, 0x00A0, 0, NumberCoding::DigitCoded, PromptKind::ImageAndDevice,
       "New firmware 0.01 beta0 and current is 0.00\n"},
      {5, 0, 0, 0, NumberCoding::Plain, PromptKind::ImageAndDevice,
       "New firmware 0.05 and current is 0.00\n"},
      {137, 2, 0, 0, NumberCoding::Plain, PromptKind::ImageOnly, "New firmware 1.37 beta2 \n"},
      {137, 0, 999, 9, NumberCoding::Plain, PromptKind::ImageOnly, "New firmware 1.37 \n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(composePrompt("New firmware", "and current is", c.imageVersion, c.imageBeta,
                            c.deviceVersion, c.deviceBeta, c.coding, c.kind),
              c.expected);
  }
}

// Each test starts with a receiver image in the simulated file system. A test decides whether the
// user picks it by queueing its path.
class SelectionProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::JlImageRecipe recipe;
    // Read as a plain number 0x0105 is 261, which is why the prompts below say 2.61.
    recipe.version = 0x0105;
    recipe.payloadLength = 0x6000;
    recipe.payload = sim::patternPayload(64);
    u.files().add("/images/receiver.dat", sim::buildJlImage(recipe));
  }
  test::SimUpdater u;
};

TEST_F(SelectionProcedureTest, FileDialogGetsTheFilterAndTheCurrentDirectory) {
  ImageFile file;
  EXPECT_EQ(selectAndConfirmImage(u.dlg, romSelection(u.dlg, file)), SelectionResult::NoFile);
  u.files().setCurrentDirectory(std::nullopt);
  EXPECT_EQ(selectAndConfirmImage(u.dlg, romSelection(u.dlg, file)), SelectionResult::NoFile);
  const auto dialogs = u.ui().fileDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  ASSERT_EQ(dialogs[0].filters.size(), 1u);
  EXPECT_EQ(dialogs[0].filters[0].description, "File type(*.dat)");
  EXPECT_EQ(dialogs[0].filters[0].patterns, std::vector<std::string>{"*.dat"});
  EXPECT_EQ(dialogs[0].initialDirectory, "/images");
  EXPECT_EQ(dialogs[1].initialDirectory, "") << "too long a directory: the dialog's default";
  EXPECT_TRUE(u.ui().messageBoxes().empty());
}

TEST_F(SelectionProcedureTest, OpenFailureIsSilentAndStoredForSharedVariants) {
  u.state.imageOpen = 1;
  u.ui().queueFile("/images/missing.dat");
  EXPECT_EQ(selectAndConfirmImage(u.dlg, receiverSelection(u.dlg)), SelectionResult::OpenFailed);
  EXPECT_EQ(u.dlg.imagePath, "/images/missing.dat");
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_TRUE(u.ui().messageBoxes().empty());
}

TEST_F(SelectionProcedureTest, ReceiverCancelReleasesTheImageButKeepsTheHeaderValues) {
  u.state.gamepadType = 3;
  u.state.deviceVersion = 0x0110;
  u.ui().enableControl(ControlId::UpdateButton, false);
  u.ui().queueFile("/images/receiver.dat");
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_EQ(selectAndConfirmImage(u.dlg, receiverSelection(u.dlg)), SelectionResult::Cancelled);

  const auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "New firmware 2.61 and current is 2.72 beta3\n"
            "\nNote: this image is older than the device's firmware.\n");
  EXPECT_EQ(boxes[0].caption, "Vantix Update v2.12");
  EXPECT_EQ(boxes[0].buttons, MessageBoxButtons::OkCancel);
  EXPECT_TRUE(u.debug().contains("MessageBox == IDCANCEL\n"));
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_FALSE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_EQ(u.dlg.imageVersion, 0x0105u);
  EXPECT_EQ(u.dlg.imageDataLength, 0x6000u);
  EXPECT_EQ(u.dlg.imageOffset, 0u);
}

TEST_F(SelectionProcedureTest, ConfirmedImageStaysOpenAfterTheHeader) {
  u.ui().queueFile("/images/receiver.dat");
  EXPECT_EQ(selectAndConfirmImage(u.dlg, jlSelection(u.dlg)), SelectionResult::Confirmed);
  EXPECT_EQ(u.state.imageOpen, 1u);
  ASSERT_TRUE(u.state.imageFile.isOpen());
  std::array<std::uint8_t, 1> next{};
  EXPECT_EQ(u.state.imageFile.read(next), 1u);
  EXPECT_EQ(next[0], sim::patternPayload(64)[0]) << "positioned just after the header";
  EXPECT_EQ(u.ui().messageBoxes().at(0).text,
            "New firmware 2.61 \n"
            "\nThe device's firmware is 0.00.\n");
}

TEST_F(SelectionProcedureTest, JlCancelKeepsTheImageOpenAndTheButtonAlone) {
  u.ui().enableControl(ControlId::UpdateButton, false);
  u.ui().queueFile("/images/receiver.dat");
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);
  EXPECT_EQ(selectAndConfirmImage(u.dlg, jlSelection(u.dlg)), SelectionResult::Cancelled);
  EXPECT_TRUE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.state.imageOpen, 1u);
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
}

}  // namespace
}  // namespace vantix

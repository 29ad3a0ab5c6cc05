// SPDX-License-Identifier: MIT
#include "rom/rom_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/probe.h"
#include "common/bytes.h"
#include "common/format.h"
#include "device/device_table.h"
#include "rom/rom_commands.h"
#include "rom/rom_context.h"
#include "sim/image_builder.h"
#include "sim/rom_device.h"
#include "sim/rom_image_builder.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Wire = std::vector<std::string>;

// Runs the whole ROM update against a simulated device and compares every report the host sends,
// in order, with the expected sequence. A test plugs in a device, queues an image for the file
// dialog, calls runRomUpdate, and then reads back the bus log, message boxes, progress, flash
// contents and final state. The log is made readable by matching each report against the pieces of
// the offered image and then against the command words. Device and link must be set up before the
// run, since the update starts from an open link. Failure cases cover bad images, a wrong or
// absent checksum, and a device that disappears at a chosen report.
constexpr const char* kImagePath = "/images/rom.dat";

/// The reports that one block of the loop puts on the wire.
void appendBlock(Wire& wire, std::uint32_t block, std::uint32_t address, std::uint32_t pieces) {
  // A block costs its pieces plus three reports: erase, write and checksum. That is 11 reports
  // with 8 pieces and 19 with 16, which the report counts further down rely on.
  wire.push_back(formatText("erase 0x%X #%u", address, block));
  for (std::uint32_t j = 0; j < pieces; ++j) {
    wire.push_back(formatText("piece %u.%u", block, j));
  }
  wire.push_back("write");
  wire.push_back(formatText("checksum 0x%X #1", address));
}

/// Plugs a ROM device into `u`, opens the link and leaves the state as the probe and the
/// update button leave it for the worker.
std::shared_ptr<sim::RomDevice> plugInto(test::SimUpdater& u, sim::RomDeviceConfig config,
                                         sim::RomDeviceFaults faults = {}) {
  auto device = std::make_shared<sim::RomDevice>(config, faults);
  const std::string path = u.bus().plug(MakerVendorId, sim::kRomDeviceProductId, device);
  u.dlg.link.setDevicePath(path);
  EXPECT_EQ(u.dlg.link.openDevice(), 1);
  u.state.fam3209 = 1;
  u.state.deviceVariant = config.variant;
  u.state.deviceVersion = config.version;
  u.state.idleFlag = 0;
  u.ui().beginWaitCursor();  // the probe's, ended by the worker
  u.ui().enableControl(ControlId::UpdateButton, false);
  return device;
}

// Holds one simulated updater per test, along with the plugged device and the offered image. Tests
// that loop over cases create their own updater for each pass, so logs and state don't carry over.
class RomUpdateTest : public ::testing::Test {
 protected:
  void plug(sim::RomDeviceConfig config = sim::RomDeviceConfig::standard(),
            sim::RomDeviceFaults faults = {}) {
    // The path is kept so that a test can unplug this same device later.
    device = plugInto(u, config, faults);
    path = u.dlg.link.devicePath();
  }

  /// Offers `bytes` as the image the user picks, and names its pieces for the wire log.
  void offerImage(Bytes bytes, std::uint32_t piecesPerBlock) {
    // The argument is moved from here, so everything below reads the member.
    image = std::move(bytes);
    u.files().add(kImagePath, image);
    u.ui().queueFile(kImagePath);
    const std::uint32_t blockSize = readLe32(image, 12);
    // Images with block size 0 are legal input for the tests, and this avoids dividing by it.
    const std::uint32_t blocks = blockSize == 0 ? 0 : readLe32(image, 8) / blockSize;
    for (std::uint32_t k = 0; k < blocks; ++k) {
      for (std::uint32_t j = 0; j < piecesPerBlock; ++j) {
        // Header, checksum table, whole blocks, then 64-byte pieces. With 40 blocks of 512, piece
        // 16.0 lies at 64 + 160 + 8192 = 8416.
        const std::size_t at = 64 + 4 * std::size_t{blocks} + std::size_t{k} * blockSize + 64 * j;
        // A piece that would run past the end of the image gets no name, so sending it shows up as
        // "unknown".
        if (at + 64 <= image.size()) {
          // Pieces with equal bytes share one key and keep the later name, so the order check
          // needs image data in which no two pieces are alike.
          pieceNames[std::string(image.begin() + at, image.begin() + at + 64)] =
              formatText("piece %u.%u", k, j);
        }
      }
    }
  }

  /// The host's reports, one line each, as the device takes them.
  Wire wire() {
    Wire lines;
    for (const Bytes& report : u.bus().hostReports()) {
      lines.push_back(describe(report));
    }
    return lines;
  }

  std::string describe(const Bytes& report) const {
    // A report is a zero byte followed by 64 bytes of payload. All payload offsets are therefore
    // one less than the report offsets.
    if (report.size() != 65 || report[0] != 0) {
      return "malformed report";
    }
    const std::span<const std::uint8_t> payload(report.data() + 1, 64);
    const std::uint32_t word = readLe32(payload, 0);
    // Pieces are looked up before command words, because the first four bytes of image data could
    // happen to equal a command word.
    const auto piece = pieceNames.find(std::string(payload.begin(), payload.end()));
    if (piece != pieceNames.end()) {
      return piece->second;
    }
    if (word == RomErase || word == RomChecksumRead) {
      // Both commands carry the address in payload bytes 4 to 7 and the count in byte 8.
      return formatText("%s 0x%X #%u", word == RomErase ? "erase" : "checksum",
                        readLe32(payload, 4), static_cast<unsigned>(payload[8]));
    }
    if (word == RomWrite) {
      return "write";
    }
    if (word == RomIdentify) {
      return "identify";
    }
    if (word == RomFinish) {
      return "finish";
    }
    // Data that is neither a piece of the image nor a known command ends up here and breaks the
    // comparison with the expected wire.
    return "unknown";
  }

  std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : u.ui().messageBoxes()) {
      texts.push_back(box.caption + "|" + box.text);
    }
    return texts;
  }

  /// What every way out leaves behind.
  void expectEnded() {
    EXPECT_EQ(u.files().openFiles(), 0) << "the worker's image file is closed";
    EXPECT_EQ(u.state.idleFlag, 1u);
  }

  test::SimUpdater u;
  std::shared_ptr<sim::RomDevice> device;
  std::string path;
  // Kept after the run so that the device's flash can be compared with it block by block.
  Bytes image;
  /// A piece's 64 bytes, as a string key (a map keyed by byte vectors trips the optimiser's
  /// bounds warnings), and its name.
  std::unordered_map<std::string, std::string> pieceNames;
};

// The full successful run with 40 blocks. It comes to 9 opening reports, 40 * 11 for the loop and
// 2 closing ones, 451 in all.
TEST_F(RomUpdateTest, OrdinaryLayoutWritesEveryBlockWithTheDeferredBlockFirstAndLast) {
  plug();
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)), 8);
  std::size_t reportsAtSuccessBox = 0;
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    // An OK-only box that is not an error is the success box. Noting the report count at that
    // moment shows what had been sent before the user saw it. Returning Ok for every box also
    // confirms the opening prompt.
    if (box.caption != "Error" && box.buttons == MessageBoxButtons::Ok) {
      reportsAtSuccessBox = u.bus().hostReports().size();
    }
    return MessageBoxAnswer::Ok;
  });

  EXPECT_EQ(runRomUpdate(u.dlg), 1);

  // The wire: block 16 erased and sent first, then 0..15 and 17..39, then 16 again.
  Wire expected = {"erase 0x2000 #16"};
  // The opening pass sends the deferred block's pieces without a write or checksum command. Those
  // come only when the block is sent again at the end.
  for (std::uint32_t j = 0; j < 8; ++j) {
    expected.push_back(formatText("piece 16.%u", j));
  }
  std::vector<std::uint32_t> order;
  for (std::uint32_t k = 0; k < 40; ++k) {
    if (k != 16) {
      order.push_back(k);
    }
  }
  // The deferred block goes last, after all the others have passed their checksum.
  order.push_back(16);
  for (const std::uint32_t k : order) {
    appendBlock(expected, k, 512 * k, 8);
  }
  expected.push_back("identify");
  expected.push_back("finish");
  EXPECT_EQ(wire(), expected);

  // Commands set only their own fields: the rest of the payload is what was there before.
  const auto reports = u.bus().hostReports();
  // Report 0 is the opening erase and 1 to 8 are its pieces, so report 9 is the erase of block 0.
  // The comparison starts at report byte 10, which is payload byte 9, just after the count.
  const Bytes& lastOpeningPiece = reports[8];
  const Bytes& firstErase = reports[9];
  EXPECT_TRUE(std::equal(firstErase.begin() + 10, firstErase.end(), lastOpeningPiece.begin() + 10))
      << "erase payload bytes 9..63 are those of the piece before";
  // Reports 10 to 17 are the pieces of block 0 and 18 is its write command. That command fills
  // only payload bytes 0 to 3, so the comparison starts at report byte 5.
  const Bytes& lastPieceOfBlock0 = reports[17];
  const Bytes& commit = reports[18];
  EXPECT_TRUE(std::equal(commit.begin() + 5, commit.end(), lastPieceOfBlock0.begin() + 5))
      << "the commit carries bytes 4..63 of the block's last piece";

  // Progress: the opening pieces, then one position per block, uncapped, then 0.
  std::vector<int> progress = {0, 2, 5, 7, 10, 12, 15, 17};
  for (const std::uint32_t k : order) {
    // The eight opening pieces count as steps too, hence 8 + k. Integer division gives 20 for
    // block 0, 4700 / 40 = 117 for block 39, and 2400 / 40 = 60 for block 16, so the bar moves
    // back at the end.
    progress.push_back(static_cast<int>(100 * (8 + k) / 40));
  }
  progress.push_back(0);
  EXPECT_EQ(u.ui().progressHistory(), progress);
  // Fixed numbers next to the formula keep a slip in the loop above from going unnoticed.
  EXPECT_EQ(progress[8], 20);
  EXPECT_EQ(progress[progress.size() - 3], 117) << "after block 39";
  EXPECT_EQ(progress[progress.size() - 2], 60) << "after block 16, the last";

  // The device holds the image.
  for (std::uint32_t k = 0; k < 40; ++k) {
    EXPECT_EQ(device->flash(512 * k, 512), sim::romImageBlock(image, k, 8)) << "block " << k;
  }
  EXPECT_TRUE(device->finished());
  EXPECT_EQ(device->refusedCommands(), 0u);

  // The user saw the prompt, then the success box before RomIdentify and RomFinish went out.
  EXPECT_EQ(boxTexts(),
            (std::vector<std::string>{"Vantix Update v2.12|New firmware 1.12 and current is 1.10\n",
                                      "Vantix Update v2.12|\n Firmware upgraded! \n"}));
  // Only the two closing commands come after the box, so the count is two short of the full wire.
  EXPECT_EQ(reportsAtSuccessBox, expected.size() - 2);
  EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
  // plugInto began the wait cursor once, and a run that reaches its end balances it.
  EXPECT_EQ(u.ui().waitCursorDepth(), 0);
  expectEnded();
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton)) << "the device is there: update again";

  // Each checksum reply is read after a pause of 1 ms.
  const auto sleeps = u.clock().sleeps();
  // One pause for each of the 40 blocks in the loop. The opening pass asks for no checksum and
  // adds none.
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), std::chrono::milliseconds(1)), 40);
}

// The same procedure with base 0x08003400, 1024-byte blocks of 16 pieces, and block 1 as the
// deferred one.
TEST_F(RomUpdateTest, Variant0183LayoutStartsAtItsBaseWithSixteenPieces) {
  plug(sim::RomDeviceConfig::rom0183());
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(16, 4)), 16);

  EXPECT_EQ(runRomUpdate(u.dlg), 1);

  Wire expected = {"erase 0x8003800 #1"};
  for (std::uint32_t j = 0; j < 16; ++j) {
    expected.push_back(formatText("piece 1.%u", j));
  }
  // Block 1 is left out of the ascending order and sent last.
  for (const std::uint32_t k : {0u, 2u, 3u, 1u}) {
    appendBlock(expected, k, 0x08003400 + 1024 * k, 16);
  }
  expected.push_back("identify");
  expected.push_back("finish");
  EXPECT_EQ(wire(), expected);
  // Progress with 4 blocks: opening piece j shows 100 * j / 4, so piece 15 gives 375. Block k
  // shows 100 * (16 + k) / 4, which gives 400, 450, 475 and then 425 for block 1.
  EXPECT_EQ(u.ui().progressHistory(),
            (std::vector<int>{0,   25,  50,  75,  100, 125, 150, 175, 200, 225, 250,
                              275, 300, 325, 350, 375, 400, 450, 475, 425, 0}));
  for (std::uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(device->flash(0x08003400 + 1024 * k, 1024), sim::romImageBlock(image, k, 16))
        << "block " << k;
  }
  expectEnded();
}

TEST_F(RomUpdateTest, WrongChecksumStopsTheRunAtThatBlock) {
  sim::RomDeviceFaults faults;
  faults.wrongChecksumForBlock = 5;
  plug(sim::RomDeviceConfig::standard(), faults);
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)), 8);

  EXPECT_EQ(runRomUpdate(u.dlg), 0);

  const Wire sent = wire();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "checksum 0xA00 #1") << "nothing after the failed block";
  EXPECT_EQ(sent.size(), 9u + 6 * 11) << "the opening, then blocks 0 to 5";
  EXPECT_EQ(boxTexts().back(), "Error|Checksum error!");
  EXPECT_EQ(u.ui().progressHistory().back(), 100 * (8 + 4) / 40) << "left where it was";
  const auto events = u.ui().events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "show done 1"), 0) << "no done label";
  EXPECT_EQ(u.ui().waitCursorDepth(), 1) << "no closing commands, no end of the wait cursor";
  expectEnded();
}

TEST_F(RomUpdateTest, SilentDeviceFailsAtTheFirstChecksum) {
  sim::RomDeviceFaults faults;
  // The device accepts reports but sends no replies. The opening erase and pieces wait for no
  // reply, so the first checksum of the loop is where the silence is noticed.
  faults.silent = true;
  plug(sim::RomDeviceConfig::standard(), faults);
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)), 8);

  EXPECT_EQ(runRomUpdate(u.dlg), 0);

  Wire expected = {"erase 0x2000 #16"};
  for (std::uint32_t j = 0; j < 8; ++j) {
    expected.push_back(formatText("piece 16.%u", j));
  }
  // With the opening this makes 9 + 11 = 20 reports, and nothing beyond block 0.
  appendBlock(expected, 0, 0, 8);
  EXPECT_EQ(wire(), expected);
  EXPECT_EQ(boxTexts().back(), "Error|Checksum error!");
  expectEnded();
}

TEST(RomUpdateEndTest, NoFileOrCancelSendsNothing) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "Cancel" : "no file");
    test::SimUpdater u;
    plugInto(u, sim::RomDeviceConfig::standard());
    // Without a queued file the dialog returns no choice. With one, the prompt appears and the
    // queued Cancel answers it.
    if (cancel) {
      u.files().add(kImagePath, sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)));
      u.ui().queueFile(kImagePath);
      u.ui().queueAnswer(MessageBoxAnswer::Cancel);
    }

    EXPECT_EQ(runRomUpdate(u.dlg), 0);

    EXPECT_TRUE(u.bus().hostReports().empty());
    // The only box is the prompt, and it appears only once a file has been picked. Neither way out
    // reports an error.
    EXPECT_EQ(u.ui().messageBoxes().size(), cancel ? 1u : 0u);
    EXPECT_TRUE(u.ui().progressHistory().empty());
    EXPECT_EQ(u.files().openFiles(), 0);
    EXPECT_EQ(u.state.idleFlag, 1u);
  }
}

// When the picked file cannot be opened, the prompt, the checks and the block loop are all
// skipped. The closing commands still go out and the run returns 1.
TEST_F(RomUpdateTest, UnopenableImageSendsOnlyTheClosingCommandsWithTheBufferAsItWas) {
  plug();
  u.ui().queueFile("/images/missing.dat");
  // What an earlier run left in the command buffer goes out behind each command word.
  for (std::size_t i = 0; i < romContext(u.dlg).romCommand.size(); ++i) {
    romContext(u.dlg).romCommand[i] = static_cast<std::uint8_t>(0x40 + i);
  }

  EXPECT_EQ(runRomUpdate(u.dlg), 1);

  EXPECT_EQ(wire(), (Wire{"identify", "finish"}));
  const auto reports = u.bus().hostReports();
  for (const Bytes& report : reports) {
    // Bytes 0 to 3 hold the command word and are left out. The rest must be exactly what was
    // seeded.
    for (std::size_t i = 4; i < 64; ++i) {
      ASSERT_EQ(report[1 + i], 0x40 + i) << "payload byte " << i;
    }
  }
  EXPECT_TRUE(u.ui().messageBoxes().empty());
  EXPECT_EQ(u.ui().waitCursorDepth(), 0);
  expectEnded();
}

TEST_F(RomUpdateTest, AProbeAfterTheClosingCommandsOfAnUnopenableImageHearsTheFirmwareItRuns) {
  // Nothing was erased before the finish: the device restarts into the firmware it came with,
  // and the next probe (a device change after the click, say) is told that one's version, not
  // the word of erased memory that would have the same-version image taken for newer.
  plug(sim::RomDeviceConfig::forVariant(0x0184, 0x0112));
  u.ui().queueFile("/images/missing.dat");
  ASSERT_EQ(runRomUpdate(u.dlg), 1);
  ASSERT_EQ(wire(), (Wire{"identify", "finish"}));

  probeDevice(u.dlg);

  EXPECT_EQ(u.state.deviceVersion, 0x0112u);
  EXPECT_EQ(u.state.firmwareErased, 0u);
}

TEST_F(RomUpdateTest, InvalidImagesAreRefusedBeforeTheDeviceIsTouched) {
  const auto recipe = [](std::uint32_t pieces, std::uint32_t blocks) {
    return sim::RomImageRecipe::forLayout(pieces, blocks);
  };
  // cutBytes says how many bytes to drop from the end of the built image, for files that are just
  // too short.
  struct Case {
    const char* name;
    sim::RomImageRecipe image;
    bool variant0183;
    std::ptrdiff_t cutBytes = 0;
  };
  std::vector<Case> cases;
  {
    Case c{"block size 0", recipe(8, 40), false};
    // The length stays valid for 40 blocks, so the zero block size is the only reason to refuse.
    c.image.dataLength = 40 * 512;
    c.image.blockSize = 0;
    c.image.data = sim::patternPayload(40 * 512);
    cases.push_back(c);
  }
  {
    Case c{"no blocks", recipe(8, 40), false};
    // 511 / 512 is 0, so the image is one byte short of its first block.
    c.image.dataLength = 511;
    cases.push_back(c);
  }
  // The next three cases sit just outside the block limits: 255 is the most allowed, and the least
  // is 17 for the ordinary layout and 2 for 0x0183.
  cases.push_back({"256 blocks", recipe(8, 256), false});
  cases.push_back({"16 blocks in the ordinary layout", recipe(8, 16), false});
  cases.push_back({"1 block in the 0x0183 layout", recipe(16, 1), true});
  cases.push_back({"one byte short", recipe(8, 40), false, 1});
  cases.push_back({"one byte short, 0x0183", recipe(16, 4), true, 1});
  // An image for the ordinary layout is too short for the 0x0183 layout's 1024-byte blocks.
  cases.push_back({"ordinary image on a 0x0183 device", recipe(8, 40), true});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimUpdater updater;
    plugInto(updater,
             c.variant0183 ? sim::RomDeviceConfig::rom0183() : sim::RomDeviceConfig::standard());
    Bytes bytes = sim::buildRomImage(c.image);
    bytes.resize(bytes.size() - static_cast<std::size_t>(c.cutBytes));
    updater.files().add(kImagePath, bytes);
    updater.ui().queueFile(kImagePath);

    EXPECT_EQ(runRomUpdate(updater.dlg), 0);

    EXPECT_TRUE(updater.bus().hostReports().empty()) << "no erase, nothing at all";
    const auto boxes = updater.ui().messageBoxes();
    // The prompt comes first and the refusal second: the image is checked after the user has
    // confirmed it, but before any report is sent.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].caption, "Error");
    EXPECT_EQ(boxes[1].text, "Invalid firmware file!");
    EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::Ok);
    EXPECT_EQ(updater.files().openFiles(), 0);
    EXPECT_EQ(updater.state.idleFlag, 1u);
  }
}

TEST_F(RomUpdateTest, DeviceGoneShowsTheErrorOfTheFailedWriteAndSendsNothingMore) {
  // An image of 17 blocks: report 0 erases block 16, 1..8 are its pieces, 9 erases block 0,
  // 10..17 are its pieces, 18 commits it, 19 asks for its checksum.
  const struct {
    // Index of the first report that fails to arrive. It also equals the number of reports that
    // did arrive, which is checked below.
    std::size_t goneFrom;
    std::vector<std::string> boxes;
  } cases[] = {
      {1, {"Error|Device Rom Update error!"}},     {9, {"Error|Device Rom Erase error!"}},
      {12, {"Error|Device Rom Update error!"}},    {18, {"Error|Device Rom Write error!"}},
      {19, {"Error|Device Checksum Read error!"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.goneFrom);
    test::SimUpdater updater;
    sim::RomDeviceFaults faults;
    faults.goneFromReport = c.goneFrom;
    plugInto(updater, sim::RomDeviceConfig::standard(), faults);
    // 17 blocks is the smallest image the ordinary layout accepts, which keeps the run short.
    updater.files().add(kImagePath, sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 17)));
    updater.ui().queueFile(kImagePath);

    EXPECT_EQ(runRomUpdate(updater.dlg), 0);

    // The failed write is the last the host tried; the bus logs only what reached the device.
    EXPECT_EQ(updater.bus().hostReports().size(), c.goneFrom);
    auto boxes = updater.ui().messageBoxes();
    std::vector<std::string> shown;
    // Box 0 is the version prompt, so the comparison starts after it.
    for (std::size_t i = 1; i < boxes.size(); ++i) {
      shown.push_back(boxes[i].caption + "|" + boxes[i].text);
    }
    EXPECT_EQ(shown, c.boxes);
    EXPECT_EQ(updater.files().openFiles(), 0);
    EXPECT_EQ(updater.state.idleFlag, 1u);
    EXPECT_FALSE(updater.ui().enabled(ControlId::UpdateButton)) << "no device: button off";
  }
}

// All blocks have been written and checked by the time the device goes. The run still returns 0,
// because the closing commands are part of it.
TEST_F(RomUpdateTest, DeviceUnpluggedDuringTheSuccessBoxFailsTheClosingIdentify) {
  plug();
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 17)), 8);
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord& box) {
    if (box.buttons == MessageBoxButtons::Ok && box.caption != "Error") {
      // The handler runs while the box is open, so the next write, RomIdentify, already finds no
      // device.
      u.bus().unplug(path);
    }
    return MessageBoxAnswer::Ok;
  });

  EXPECT_EQ(runRomUpdate(u.dlg), 0);

  EXPECT_EQ(wire().back(), "checksum 0x2000 #1") << "the deferred block's check was the last";
  // The success box stays in the list and the error follows it. A failed RomIdentify uses the same
  // text as a failed checksum request.
  EXPECT_EQ(boxTexts(),
            (std::vector<std::string>{"Vantix Update v2.12|New firmware 1.12 and current is 1.10\n",
                                      "Vantix Update v2.12|\n Firmware upgraded! \n",
                                      "Error|Device Checksum Read error!"}));
  EXPECT_EQ(u.ui().waitCursorDepth(), 1) << "RomIdentify was not written";
  expectEnded();
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
}

TEST_F(RomUpdateTest, FirstEraseFailsWhenTheDeviceHasGone) {
  plug();
  offerImage(sim::buildRomImage(sim::RomImageRecipe::forLayout(8, 40)), 8);
  // The link was opened in plug, so the user can still pick and confirm the image. The opening
  // erase is the first write and the first thing to fail.
  u.bus().unplug(path);

  EXPECT_EQ(runRomUpdate(u.dlg), 0);

  EXPECT_TRUE(u.bus().hostReports().empty());
  EXPECT_EQ(boxTexts().back(), "Error|Device Rom Erase error!");
  expectEnded();
}

}  // namespace
}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "jl/jl_update.h"
#include "jl/jl_context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/dialog_loop.h"
#include "device/device_table.h"
#include "jl/jl_exchange.h"
#include "jl_wire.h"
#include "sim/image_builder.h"
#include "sim/jl_device.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using test::Bytes;
using test::sentFrames;

constexpr const char* kImagePath = "/images/update.dat";
constexpr const char* kWrongImage = "文件选择错误，请重试";
constexpr const char* kTitle = "Vantix Update v2.12";
constexpr const char* kSuccess = "\n Firmware upgraded! \n";
/// The jl procedure's question names the image's version alone; the window's note under it
/// gives the device's (these sessions' devices have told 0).
constexpr const char* kDeviceNote = "\nThe device's firmware is 0.00.\n";

/// Plugs the device and leaves the state as discovery and the update command would: family
/// flags from the product, link open, idleFlag 0, button disabled, done label hidden.
template <class Model>
void connectTo(test::SimUpdater& u, const std::shared_ptr<Model>& model) {
  u.bus().plug(model->vendorId(), model->productId(), model);
  ASSERT_EQ(u.dlg.link.findDevice(), 1);
  ASSERT_EQ(u.dlg.link.openDevice(), 1);
  u.state.idleFlag = 0;
  u.ui().enableControl(ControlId::UpdateButton, false);
  u.ui().showControl(ControlId::DoneLabel, false);
}

/// How many device searches ran (each writes the path it accepts).
int searchesIn(test::SimUpdater& u) {
  int count = 0;
  for (const std::string& line : u.debug().lines()) {
    count += line.rfind("m_DevicePath:", 0) == 0 ? 1 : 0;
  }
  return count;
}

class JlUpdateTest : public ::testing::Test {
 protected:
  template <class Model>
  void connect(const std::shared_ptr<Model>& model) {
    connectTo(u, model);
  }

  JlUpdateTest() { u.dlg.setDialogLoop(&loop); }

  /// The device has left and come back: the dialog's own handler takes the removal and the
  /// arrival notices, and a resume it starts runs to its end.
  void handleNotices() {
    u.dlg.onDeviceChange(DeviceChange::RemoveComplete);
    u.dlg.onDeviceChange(DeviceChange::Arrival);
    ASSERT_TRUE(loop.runUntil(
        [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
        std::chrono::seconds(20)));
  }

  Bytes addImage(const sim::JlImageRecipe& recipe, const char* path = kImagePath) {
    Bytes image = sim::buildJlImage(recipe);
    u.files().add(path, image);
    return image;
  }

  int searches() { return searchesIn(u); }

  std::vector<std::string> boxTexts() {
    std::vector<std::string> texts;
    for (const auto& box : u.ui().messageBoxes()) {
      texts.push_back(box.text);
    }
    return texts;
  }

  QueueDialogLoop loop;  // outlives the updater, whose workers post to it until they end
  test::SimUpdater u;
};

sim::JlImageRecipe jlImage(std::size_t length, std::uint32_t pid = 0x3013) {
  sim::JlImageRecipe recipe;
  recipe.pid = pid;
  recipe.payload = sim::patternPayload(length);
  return recipe;
}

Bytes slice(const Bytes& bytes, std::size_t from, std::size_t length) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
          bytes.begin() + static_cast<std::ptrdiff_t>(from + length)};
}

// --- jl procedure ----------------------------------------------------------------------------

TEST_F(JlUpdateTest, JlProcedureWritesTheImageChecksTheHeadAndEnds) {
  auto device = sim::makeJlDevice();
  connect(device);
  const sim::JlImageRecipe recipe = jlImage(8193);
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 1);

  // The device holds the image, erased block by block and written chunk by chunk.
  EXPECT_EQ(device->memory(0, 8193), recipe.payload);
  EXPECT_EQ(device->transferLength(), 8193u);
  EXPECT_EQ(device->closeCount(), 1);
  const auto erases = sentFrames(u.bus(), kJlErase);
  ASSERT_EQ(erases.size(), 3u);
  for (std::size_t i = 0; i < erases.size(); ++i) {
    EXPECT_EQ(erases[i].address, i * 4096);
    EXPECT_EQ(erases[i].count, 4096u);
    EXPECT_EQ(erases[i].crc, 0xFFFF);
  }
  EXPECT_EQ(sentFrames(u.bus(), kJlWriteChunk).size(), (8193u + 45) / 46);

  // The prompt shows the image's numbers only; the success message follows.
  const auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, std::string("New firmware 2.74 \n") + kDeviceNote);
  EXPECT_EQ(boxes[1].text, kSuccess);
  EXPECT_EQ(boxes[1].caption, kTitle);
  EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::Ok);

  // The progress never counts the first chunk: the last value before success is
  // (8193 - 46) × 100 / 8193 = 99, and success sets 0.
  const auto progress = u.ui().progressHistory();
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress[progress.size() - 2], 99);
  EXPECT_EQ(progress.back(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end() - 1));

  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_FALSE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.state.fam3208, 0u);
  EXPECT_EQ(u.state.targetKind, 0u);
  EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(searches(), 1) << "the jl procedure does not refresh the button";
  EXPECT_EQ(u.dlg.link.readTimeout(), 200u);
  EXPECT_EQ(u.files().openFiles(), 0);
}

TEST(JlUpdateCasesTest, LayoutDecidesTheBlocksAndWhereTheTransferStarts) {
  const struct {
    std::uint32_t payloadLength, skip, blockSize;
    std::vector<std::uint32_t> eraseOffsets;
  } cases[] = {
      {8193, 0, 4096, {0, 4096, 8192}},
      {8192, 0, 4096, {0, 4096}},
      {8448, 256, 4096, {0, 4096}},  // sendLength 8192
      {5000, 256, 1024, {0, 1024, 2048, 3072, 4096}},
      {100, 0, 4096, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "payloadLength " << c.payloadLength << " skip " << c.skip
                                    << " blockSize " << c.blockSize);
    test::SimUpdater fresh;
    sim::JlProductConfig config;
    config.skip = c.skip;
    config.blockSize = c.blockSize;
    auto device = sim::makeJlDevice(config);
    connectTo(fresh, device);
    const sim::JlImageRecipe recipe = jlImage(c.payloadLength);
    const Bytes image = sim::buildJlImage(recipe);
    fresh.files().add(kImagePath, image);
    fresh.ui().queueFile(kImagePath);

    EXPECT_EQ(runJlUpdate(fresh.dlg), 1);

    std::vector<std::uint32_t> offsets;
    for (const auto& erase : sentFrames(fresh.bus(), kJlErase)) {
      offsets.push_back(erase.address);
    }
    EXPECT_EQ(offsets, c.eraseOffsets);
    const std::uint32_t sendLength = c.payloadLength - c.skip;
    // The first chunk comes from file offset 28 + skip and goes to device offset 0.
    const auto chunks = sentFrames(fresh.bus(), kJlWriteChunk);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(chunks[0].address, 0u);
    EXPECT_EQ(chunks[0].count, sendLength);
    EXPECT_EQ(chunks[0].data, slice(image, 28 + c.skip, std::min<std::size_t>(46, sendLength)));
    EXPECT_EQ(device->memory(0, sendLength), slice(recipe.payload, c.skip, sendLength));
    // The head check asks for the CRC of 4096 bytes from offset 0; success means the file's
    // head was read from 28 + skip too.
    const auto head = sentFrames(fresh.bus(), kJlHeadChecksum);
    ASSERT_EQ(head.size(), 1u);
    EXPECT_EQ(head[0].data, test::hex("00000000 00100000 00000000"));
    EXPECT_EQ(fresh.ui().messageBoxes().back().text, kSuccess);
  }
}

TEST_F(JlUpdateTest, AShortPayloadsHeadCountsZerosPastItsEnd) {
  auto device = sim::makeJlDevice();
  connect(device);
  sim::JlImageRecipe recipe = jlImage(1000);
  recipe.trailer = Bytes(200, 0xCC);  // bytes after the payload that the header does not count
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 1);

  EXPECT_EQ(device->memory(0, 1000), recipe.payload);
  EXPECT_EQ(device->memory(1000, 46), Bytes(46, 0xFF)) << "the device keeps only the payload";
  // The last chunk is not trimmed: it carries trailer bytes, the count tells the length.
  const auto chunks = sentFrames(u.bus(), kJlWriteChunk);
  EXPECT_EQ(chunks.back().address, 966u);
  EXPECT_EQ(chunks.back().dataLength, 46);
  EXPECT_EQ(u.ui().messageBoxes().back().text, kSuccess);
}

TEST(JlUpdateCasesTest, AStateWordOnTheTenthAttemptIsStillActedOn) {
  for (const unsigned unanswered : {9u, 10u}) {
    SCOPED_TRACE(testing::Message() << unanswered << " state queries unanswered");
    test::SimUpdater fresh;
    sim::JlProductConfig config;
    config.unansweredStateQueries = unanswered;
    auto device = sim::makeJlDevice(config);
    connectTo(fresh, device);
    fresh.files().add(kImagePath, sim::buildJlImage(jlImage(500)));
    fresh.ui().queueFile(kImagePath);

    const int result = runJlUpdate(fresh.dlg);

    EXPECT_EQ(sentFrames(fresh.bus(), kJlQuery, 2).size(), 10u);
    if (unanswered == 9) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(fresh.ui().messageBoxes().back().text, kSuccess);
    } else {
      // The normal path: its own selection (with the device's version in the prompt), an
      // erase range, and the button refreshed at its end.
      EXPECT_EQ(sentFrames(fresh.bus(), kJlErase).at(0).crc, 0);
      EXPECT_EQ(fresh.ui().messageBoxes().at(0).text, "New firmware 2.74 and current is 0.00\n");
      EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
    }
  }
}

TEST_F(JlUpdateTest, AnImageForAnotherJlProductIsClosedAndTheNextRunAsksAgain) {
  auto device = sim::makeJlDevice();  // answers 0x3013
  connect(device);
  addImage(jlImage(500, 0x3012));
  u.ui().queueFile(kImagePath);
  // The link is free while the message is up.
  int freeDuringBoxes = 0;
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord&) {
    std::thread other([&] {
      auto lock = u.dlg.link.exchangeLock();
      ++freeDuringBoxes;
    });
    other.join();
    return MessageBoxAnswer::Ok;
  });

  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, kWrongImage) << "in Chinese whatever the language";
  EXPECT_EQ(boxes[1].caption, kTitle);
  EXPECT_EQ(boxes[1].buttons, MessageBoxButtons::Ok);
  EXPECT_TRUE(sentFrames(u.bus(), kJlErase).empty());
  EXPECT_TRUE(sentFrames(u.bus(), kJlLayout).empty());
  // The message asks for another file: the refused image is closed, nothing is pending, and
  // the device's return would resume nothing.
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.files().openFiles(), 0);

  const sim::JlImageRecipe right = jlImage(500, 0x3013);
  addImage(right, "/images/right.dat");
  u.ui().queueFile("/images/right.dat");
  EXPECT_EQ(runJlUpdate(u.dlg), 1);
  EXPECT_EQ(u.ui().fileDialogs().size(), 2u) << "the next run asks for a file again";
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                            std::string("New firmware 2.74 \n") + kDeviceNote, kWrongImage,
                            std::string("New firmware 2.74 \n") + kDeviceNote, kSuccess}));
  EXPECT_EQ(device->memory(0, 500), right.payload);
  EXPECT_EQ(freeDuringBoxes, 4);
}

TEST_F(JlUpdateTest, NoFileBeforeAnyImageMeetsAnAllZeroHeader) {
  connect(sim::makeJlDevice());
  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  EXPECT_EQ(boxTexts(), std::vector<std::string>{kWrongImage});
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.idleFlag, 1u);
}

TEST_F(JlUpdateTest, ACancelledPromptLetsTheImageGoAndTheDevicesReturnStartsNothing) {
  auto device = sim::makeJlDevice();
  connect(device);
  const sim::JlImageRecipe recipe = jlImage(700);
  addImage(recipe);
  u.ui().queueFile(kImagePath);
  u.ui().queueAnswer(MessageBoxAnswer::Cancel);

  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  EXPECT_EQ(sentFrames(u.bus()).size(), 1u) << "only the state query";
  EXPECT_EQ(u.state.imageOpen, 0u) << "Cancel means no: the image is not kept for later";
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.files().openFiles(), 0);

  // The device restarts: its return is probed, and no update starts by itself.
  u.bus().replug(u.dlg.link.devicePath());
  handleNotices();
  EXPECT_EQ(u.dlg.workerStarts(), 0u);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
  EXPECT_TRUE(sentFrames(u.bus(), kJlErase).empty());
}

TEST(JlUpdateCasesTest, DeviceFailuresWaitForTheDeviceAndRefusedImagesAreSaidAndLetGo) {
  // How a run ends: waiting for the device to come back and take the transfer up again; the
  // image refused before anything was sent; or failed after the whole image was sent, when
  // the device's return could no longer take it up (the family words are cleared by then).
  enum class End { Waits, Refused, Failed };
  struct Case {
    const char* name;
    std::function<void(sim::JlProductConfig&)> device;
    std::function<void(sim::JlImageRecipe&)> image;
    bool erased;               // whether an erase was sent
    bool written;              // whether a chunk was sent
    std::uint32_t targetKind;  // and fam3208 (cleared together after the last chunk)
    End end;
  };
  const Case cases[] = {
      {"chunk 3 unacknowledged",
       [](auto& d) {
         d.withheldAcks = {{3, 1}};
       },
       [](auto&) {}, true, true, 1, End::Waits},
      {"device leaves at chunk 5", [](auto& d) { d.leaveAtChunk = 5; }, [](auto&) {}, true, true, 1,
       End::Waits},
      {"head CRC differs", [](auto& d) { d.wrongHeadCrc = true; }, [](auto&) {}, true, true, 0,
       End::Failed},
      // An area that could not be erased is not written over.
      {"erase not acknowledged", [](auto& d) { d.unerasableBlock = 0; }, [](auto&) {}, true, false,
       1, End::Waits},
      {"block size 0", [](auto& d) { d.blockSize = 0; }, [](auto&) {}, false, false, 1,
       End::Refused},
      {"skip equals the payload length", [](auto& d) { d.skip = 600; }, [](auto&) {}, false, false,
       1, End::Refused},
      {"payload length 0", [](auto&) {}, [](auto& s) { s.payloadLength = 0; }, false, false, 1,
       End::Refused},
      {"file shorter than its payload", [](auto&) {}, [](auto& s) { s.payloadLength = 601; }, false,
       false, 1, End::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimUpdater fresh;
    sim::JlProductConfig config;
    c.device(config);
    auto device = sim::makeJlDevice(config);
    connectTo(fresh, device);
    sim::JlImageRecipe recipe = jlImage(600);
    c.image(recipe);
    fresh.files().add(kImagePath, sim::buildJlImage(recipe));
    fresh.ui().queueFile(kImagePath);

    EXPECT_EQ(runJlUpdate(fresh.dlg), 0);

    EXPECT_EQ(!sentFrames(fresh.bus(), kJlErase).empty(), c.erased);
    EXPECT_EQ(!sentFrames(fresh.bus(), kJlWriteChunk).empty(), c.written);
    EXPECT_EQ(fresh.state.targetKind, c.targetKind);
    if (c.end != End::Failed) {  // a failed run's closing search sets the flags afresh
      EXPECT_EQ(fresh.state.fam3208, c.targetKind != 0 ? 1u : 0u);
    }
    EXPECT_EQ(device->closeCount(), 0);
    const auto boxes = fresh.ui().messageBoxes();
    EXPECT_EQ(fresh.dlg.outcome().kind,
              c.end == End::Waits ? OutcomeKind::None : OutcomeKind::Failed);
    if (c.end != End::Waits) {
      // Said with the transfer-failure text, and let go: the next click asks for a file.
      ASSERT_EQ(boxes.size(), 2u);
      EXPECT_EQ(boxes[1].text, "Firmware update failure\n");
      EXPECT_EQ(fresh.state.transferPending, 0u);
      EXPECT_EQ(fresh.state.imageOpen, 0u);
      EXPECT_EQ(fresh.state.idleFlag, 1u);
      EXPECT_EQ(fresh.files().openFiles(), 0);
    } else {
      // The device may be restarting: the transfer waits for its return, image open.
      EXPECT_EQ(boxes.size(), 1u) << "the prompt only";
      EXPECT_EQ(fresh.state.transferPending, 1u);
      EXPECT_EQ(fresh.state.imageOpen, 1u);
      EXPECT_EQ(fresh.state.idleFlag, 0u);
    }
  }
}

TEST_F(JlUpdateTest, AJlTransferInterruptedByTheDeviceStartsAgainWithTheOpenImage) {
  sim::JlProductConfig config;
  config.leaveAtChunk = 50;
  config.returnsAfterLeaving = true;
  auto device = sim::makeJlDevice(config);
  connect(device);
  // The application keeps its version word where the device is asked for it after the update.
  const sim::JlImageRecipe recipe = sim::keepingItsVersion(jlImage(5000));
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  EXPECT_EQ(u.state.targetKind, 1u) << "an arrival restarts the worker";
  EXPECT_EQ(u.state.transferPending, 1u);
  EXPECT_EQ(u.state.imageOpen, 1u);

  u.bus().clearWireLog();
  handleNotices();  // the device's return resumes the update
  EXPECT_EQ(u.dlg.workerStarts(), 1u);
  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{std::string("New firmware 2.74 \n") + kDeviceNote,
                                                  kSuccess}));
  EXPECT_EQ(sentFrames(u.bus(), kJlErase).at(0).address, 0u);
  EXPECT_EQ(sentFrames(u.bus(), kJlWriteChunk).at(0).address, 0u);
  EXPECT_EQ(device->memory(0, 5000), recipe.payload);
}

// --- Boot path -------------------------------------------------------------------------------

sim::JlImageRecipe bootImage(std::size_t length) {
  sim::JlImageRecipe recipe;
  recipe.version = 0x0112;
  recipe.beta = 2;
  recipe.eraseAddress = 0x08014000;
  recipe.payload = sim::patternPayload(length, 3);
  return recipe;
}

TEST_F(JlUpdateTest, AJlTransferThatComesBackInTheBootLoaderWritesTheWholeVersionWord) {
  // The jl procedure is cut off; the device comes back in its boot loader, and the boot path
  // resumes with the image the jl selection opened.
  sim::JlProductConfig config;
  config.leaveAtChunk = 5;
  auto device = sim::makeJlDevice(config);
  connect(device);
  sim::JlImageRecipe recipe = bootImage(3000);
  recipe.pid = 0x3013;
  // The application keeps its version word where the device is asked for it after the update.
  recipe = sim::keepingItsVersion(recipe);
  addImage(recipe);
  u.ui().queueFile(kImagePath);
  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  ASSERT_EQ(u.state.imageOpen, 1u);

  auto boot = sim::makeJlBootDevice();
  u.bus().plug(boot->vendorId(), boot->productId(), boot);
  handleNotices();

  EXPECT_EQ(u.dlg.workerStarts(), 1u);
  EXPECT_EQ(boxTexts(), (std::vector<std::string>{
                            std::string("New firmware 2.74 beta2 \n") + kDeviceNote, kSuccess}));
  EXPECT_EQ(boot->flash(0x08014000, 3000), recipe.payload);
  EXPECT_EQ(boot->word(0x01017040), 0x00020112u) << "version and beta";
}

TEST_F(JlUpdateTest, BootPathWithANewImage) {
  auto device = sim::makeJlBootDevice();
  connect(device);
  const sim::JlImageRecipe recipe = bootImage(3000);
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 1);

  // identifyBootDevice: the boot loader's version address and the version found there.
  EXPECT_EQ(jlContext(u.dlg).addresses.versionAddress, 0x01017040u);
  const auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "New firmware 2.74 beta2 and current is 2.72\n");
  EXPECT_EQ(boxes[1].text, kSuccess);
  EXPECT_EQ(u.dlg.link.readTimeout(), 10u);

  const auto erases = sentFrames(u.bus(), kJlErase);
  ASSERT_EQ(erases.size(), 1u);
  EXPECT_EQ(erases[0].address, 0x08014000u);
  EXPECT_EQ(erases[0].count, 3000u);
  EXPECT_EQ(erases[0].crc, 0);
  const auto chunks = sentFrames(u.bus(), kJlWriteChunk);
  EXPECT_EQ(chunks.at(0).address, 0x08014000u);
  EXPECT_EQ(chunks.at(0).count, 3000u);
  EXPECT_EQ(device->flash(0x08014000, 3000), recipe.payload);
  EXPECT_EQ(device->word(0x01017040), 0x00020112u) << "the image's version word";
  EXPECT_EQ(device->closeCount(), 1);

  EXPECT_EQ(u.ui().progressHistory().back(), 0);
  EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.state.bootFlag, 0u);
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_EQ(searches(), 2) << "a boot path with a new image refreshes the button";
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(u.files().openFiles(), 0);
}

TEST_F(JlUpdateTest, ABootTransferInterruptedHalfWayResumesFromTheStartWithoutAnyDialog) {
  sim::JlBootConfig config;
  config.leaveAtChunk = 20;  // of 40
  config.returnsAfterLeaving = true;
  auto device = sim::makeJlBootDevice(config);
  connect(device);
  // The application keeps its version word where the device is asked for it after the update.
  const sim::JlImageRecipe recipe = sim::keepingItsVersion(bootImage(40 * 46));
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 0);
  EXPECT_EQ(u.state.bootFlag, 1u) << "an arrival restarts the worker";
  EXPECT_EQ(u.state.transferPending, 1u);
  EXPECT_EQ(u.state.imageOpen, 1u);
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton));
  EXPECT_EQ(u.ui().messageBoxes().size(), 1u) << "the prompt only";

  u.bus().clearWireLog();
  const std::size_t progressBefore = u.ui().progressHistory().size();
  handleNotices();  // the device's return resumes the update
  EXPECT_EQ(u.dlg.workerStarts(), 1u);

  EXPECT_EQ(u.ui().fileDialogs().size(), 1u);
  EXPECT_EQ(boxTexts(),
            (std::vector<std::string>{"New firmware 2.74 beta2 and current is 2.72\n", kSuccess}));
  EXPECT_EQ(sentFrames(u.bus(), kJlErase).size(), 1u) << "erased again";
  EXPECT_EQ(sentFrames(u.bus(), kJlWriteChunk).at(0).address, 0x08014000u);
  EXPECT_EQ(u.ui().progressHistory().at(progressBefore), 0) << "imageOffset starts again at 0";
  EXPECT_EQ(device->flash(0x08014000, 40 * 46), recipe.payload);
  EXPECT_EQ(device->word(0x01017040), 0x00020112u);
  EXPECT_EQ(u.dlg.link.readTimeout(), 200u);
  EXPECT_FALSE(u.ui().enabled(ControlId::UpdateButton)) << "a resumed boot path leaves it";
  EXPECT_EQ(u.state.bootFlag, 0u);
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.imageOpen, 0u);
}

/// A jl device model with faults of the test's own between it and the host: a frame of `code`
/// is not passed on, and instead the device leaves and comes back as `returnsAs` (with none,
/// the frame goes unanswered and the device stays); and, when asked, the device restarts once
/// (as itself, faults included) on receiving its `restartAtChunk`th chunk write.
class JlFrameFault final : public sim::DeviceModel,
                           public std::enable_shared_from_this<JlFrameFault> {
 public:
  JlFrameFault(std::shared_ptr<sim::DeviceModel> inner, std::uint16_t code,
               std::shared_ptr<sim::JlProductDevice> returnsAs = nullptr)
      : inner_(std::move(inner)), code_(code), returnsAs_(std::move(returnsAs)) {}
  std::optional<int> restartAtChunk;

  void onOutputReport(std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) override {
    const std::optional<test::SentFrame> frame =
        test::parseSent(Bytes(report.begin(), report.end()));
    if (frame && frame->code == kJlWriteChunk && restartAtChunk && chunks_++ == *restartAtChunk) {
      restartAtChunk.reset();
      ep.reenumerate(MakerVendorId, 0x3208, shared_from_this());
      return;
    }
    if (!frame || frame->code != code_) {
      inner_->onOutputReport(report, ep);
      return;
    }
    if (returnsAs_) {
      ep.reenumerate(returnsAs_->vendorId(), returnsAs_->productId(), returnsAs_);
    }
  }

 private:
  std::shared_ptr<sim::DeviceModel> inner_;
  std::uint16_t code_;
  std::shared_ptr<sim::JlProductDevice> returnsAs_;
  int chunks_ = 0;
};

// A boot loader whose erase goes unanswered because the unit restarts, and comes back running
// its application: the jl procedure takes the kept image up with the image's own header (its
// product, its length), whatever an earlier selection left behind.
TEST(JlUpdateCasesTest, ABootTransferTakenUpByTheApplicationSendsTheKeptImageByItsOwnHeader) {
  const struct {
    const char* name;
    std::optional<std::size_t> earlierPayload;  // an earlier selection, cancelled
    std::uint32_t earlierPid;
  } cases[] = {
      {"no earlier selection", std::nullopt, 0},
      {"after a selection of a shorter image", 3000, 0x3013},
      {"after a selection of another product's image", 8000, 0x3012},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    auto application = sim::makeJlDevice();  // kind 1
    auto boot = std::make_shared<JlFrameFault>(sim::makeJlBootDevice(), kJlErase, application);
    u.bus().plug(MakerVendorId, 0x3208, boot);
    ASSERT_EQ(u.dlg.link.findDevice(), 1);
    ASSERT_EQ(u.dlg.link.openDevice(), 1);
    u.state.idleFlag = 0;
    if (c.earlierPayload) {
      sim::JlImageRecipe earlier = jlImage(*c.earlierPayload, c.earlierPid);
      u.files().add("/images/earlier.dat", sim::buildJlImage(earlier));
      u.ui().queueFile("/images/earlier.dat");
      u.ui().queueAnswer(MessageBoxAnswer::Cancel);
      ASSERT_EQ(selectAndConfirmImage(u.dlg, jlSelection(u.dlg)), SelectionResult::Cancelled);
      u.state.imageFile.close();
      u.state.imageOpen = 0;
    }
    sim::JlImageRecipe recipe = bootImage(5000);
    recipe.pid = 0x3013;
    // The application keeps its version word where it is asked for it after the update.
    recipe = sim::keepingItsVersion(recipe);
    u.files().add(kImagePath, sim::buildJlImage(recipe));
    u.ui().queueFile(kImagePath);

    EXPECT_EQ(runJlUpdate(u.dlg), 0);
    ASSERT_EQ(u.state.imageOpen, 1u) << "kept for the unit's return";
    u.dlg.onDeviceChange(DeviceChange::RemoveComplete);
    u.dlg.onDeviceChange(DeviceChange::Arrival);
    ASSERT_TRUE(loop.runUntil(
        [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
        std::chrono::seconds(20)));

    EXPECT_EQ(u.dlg.workerStarts(), 1u) << "the return resumed the update";
    EXPECT_EQ(u.ui().messageBoxes().back().text, kSuccess);
    EXPECT_EQ(application->transferLength(), 5000u);
    EXPECT_EQ(application->memory(0, 5000), recipe.payload);
  }
}

// The boot finish's version word goes unanswered: the payload is on the device, nothing is kept
// to take it up again, so the run is a failure, said, and the button is back.
TEST(JlUpdateCasesTest, AnUnansweredVersionWordEndsTheBootPathWithItsFailure) {
  for (const bool resumed : {false, true}) {
    SCOPED_TRACE(resumed ? "resumed after the device's return" : "a new image");
    QueueDialogLoop loop;
    test::SimUpdater u;
    u.dlg.setDialogLoop(&loop);
    auto device = sim::makeJlBootDevice();
    auto faulty = std::make_shared<JlFrameFault>(device, kJlWriteData);
    if (resumed) {
      faulty->restartAtChunk = 20;
    }
    u.bus().plug(MakerVendorId, 0x3208, faulty);
    ASSERT_EQ(u.dlg.link.findDevice(), 1);
    ASSERT_EQ(u.dlg.link.openDevice(), 1);
    u.state.idleFlag = 0;
    u.ui().enableControl(ControlId::UpdateButton, false);
    const sim::JlImageRecipe recipe = bootImage(40 * 46);
    u.files().add(kImagePath, sim::buildJlImage(recipe));
    u.ui().queueFile(kImagePath);

    runJlUpdate(u.dlg);
    if (resumed) {
      u.dlg.onDeviceChange(DeviceChange::RemoveComplete);
      u.dlg.onDeviceChange(DeviceChange::Arrival);
      ASSERT_TRUE(loop.runUntil(
          [&] { return !u.dlg.workerRunning() && u.dlg.workerEnds() == u.dlg.workerStarts(); },
          std::chrono::seconds(20)));
      EXPECT_EQ(u.dlg.workerStarts(), 1u);
    }
    EXPECT_EQ(device->flash(0x08014000, 40 * 46), recipe.payload);
    EXPECT_EQ(u.ui().messageBoxes().back().text, "Firmware update failure\n");
    EXPECT_EQ(u.dlg.outcome().kind, OutcomeKind::Failed);
    EXPECT_EQ(u.state.idleFlag, 1u);
    EXPECT_EQ(u.state.imageOpen, 0u);
    EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton));
  }
}

TEST(JlUpdateCasesTest, AnUnacknowledgedChunkIsSentAgainAtMostTenTimes) {
  for (const unsigned withheld : {10u, 11u}) {
    SCOPED_TRACE(testing::Message() << withheld << " acknowledgements withheld");
    test::SimUpdater fresh;
    sim::JlBootConfig config;
    config.withheldAcks = {{2, withheld}};
    auto device = sim::makeJlBootDevice(config);
    connectTo(fresh, device);
    const sim::JlImageRecipe recipe = bootImage(400);
    fresh.files().add(kImagePath, sim::buildJlImage(recipe));
    fresh.ui().queueFile(kImagePath);

    const int result = runJlUpdate(fresh.dlg);

    int sendsOfChunk2 = 0;
    for (const auto& chunk : sentFrames(fresh.bus(), kJlWriteChunk)) {
      sendsOfChunk2 += chunk.address == 0x08014000u + 2 * 46 ? 1 : 0;
    }
    EXPECT_EQ(sendsOfChunk2, 11);
    if (withheld == 10) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(device->flash(0x08014000, 400), recipe.payload);
    } else {
      // A silent failure: no version word, no message; the transfer stays pending.
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(sentFrames(fresh.bus(), kJlWriteData).empty());
      EXPECT_EQ(fresh.ui().messageBoxes().size(), 1u);
      EXPECT_EQ(fresh.state.transferPending, 1u);
      EXPECT_EQ(fresh.state.bootFlag, 1u);
      EXPECT_EQ(fresh.state.imageOpen, 1u);
      EXPECT_EQ(fresh.state.idleFlag, 0u);
    }
  }
}

// --- Normal path -----------------------------------------------------------------------------

TEST_F(JlUpdateTest, NormalPathWritesWithItsOwnFileAtTheProbesAddresses) {
  auto device = sim::makeJlNormalDevice();
  connect(device);
  ASSERT_TRUE(identifyDevice(u.dlg));  // as the probe left it
  sim::JlImageRecipe recipe = bootImage(2000);
  // The image leaves its version slot (application offset 0x34) erased.
  std::fill_n(recipe.payload.begin() + 0x34, 4, 0xFF);
  addImage(recipe);
  u.ui().queueFile(kImagePath);

  EXPECT_EQ(runJlUpdate(u.dlg), 1);

  EXPECT_EQ(sentFrames(u.bus(), kJlQuery, 2).size(), 10u);
  Bytes expected = recipe.payload;
  writeLe32(expected, 0x34, 0x00020112);
  EXPECT_EQ(device->flash(0x08014000, 2000), expected);
  EXPECT_EQ(device->word(0x08014034), 0x00020112u);
  EXPECT_EQ(device->closeCount(), 1);
  EXPECT_EQ(boxTexts().back(), kSuccess);
  EXPECT_TRUE(u.ui().visible(ControlId::DoneLabel));
  EXPECT_EQ(u.ui().progressHistory().back(), 0);
  EXPECT_EQ(u.state.idleFlag, 1u);
  EXPECT_EQ(u.state.transferPending, 0u);
  EXPECT_EQ(u.state.bootFlag, 0u);
  EXPECT_EQ(u.state.imageOpen, 0u);
  EXPECT_FALSE(u.state.imageFile.isOpen());
  EXPECT_EQ(u.files().openFiles(), 0) << "its own file is closed again";
  EXPECT_TRUE(u.ui().enabled(ControlId::UpdateButton)) << "refreshed";
}

TEST(JlUpdateCasesTest, BootAndNormalPathsRefuseAnImageTheyCannotSendWhole) {
  const struct {
    const char* name;
    bool boot;
    std::int64_t payloadLength;  // of a 500-byte payload
  } cases[] = {
      {"boot, payload length 0", true, 0},
      {"boot, file shorter than its payload", true, 501},
      {"normal, payload length 0", false, 0},
      {"normal, file shorter than its payload", false, 501},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::SimUpdater fresh;
    auto device = c.boot ? sim::makeJlBootDevice() : sim::makeJlNormalDevice();
    connectTo(fresh, device);
    sim::JlImageRecipe recipe = bootImage(500);
    recipe.payloadLength = c.payloadLength;
    fresh.files().add(kImagePath, sim::buildJlImage(recipe));
    fresh.ui().queueFile(kImagePath);

    EXPECT_EQ(runJlUpdate(fresh.dlg), 0);
    EXPECT_TRUE(sentFrames(fresh.bus(), kJlErase).empty());
    EXPECT_TRUE(sentFrames(fresh.bus(), kJlWriteChunk).empty());
    // Said, and nothing left pending: the button is back for another file.
    EXPECT_EQ(fresh.ui().messageBoxes().back().text, "Firmware update failure\n");
    EXPECT_EQ(fresh.state.transferPending, 0u);
    EXPECT_EQ(fresh.state.idleFlag, 1u);
    EXPECT_EQ(searchesIn(fresh), 2);
    EXPECT_TRUE(fresh.ui().enabled(ControlId::UpdateButton));
    EXPECT_EQ(fresh.files().openFiles(), 0);
  }
}

}  // namespace
}  // namespace vantix

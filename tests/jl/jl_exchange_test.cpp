// SPDX-License-Identifier: MIT
#include "jl/jl_exchange.h"
#include "jl/jl_context.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "device/device_table.h"
#include "jl/crc16_modbus.h"
#include "jl_wire.h"
#include "sim/scripted_model.h"
#include "support/sim_updater.h"

namespace vantix {
namespace {

using test::Bytes;
using test::dump;
using test::hex;
using test::jlReply;
using test::padded;

// Checks the jl checksum, the rule that matches an answer to its command, and the exchanges built
// on both. The exchange tests run the real functions on a simulated bus: plugScripted puts in a
// device whose replies the test chooses for each command, and must run before an exchange is
// called. Afterwards the tests read the bytes the host wrote, the simulated clock and the context
// the exchange filled in. Because waiting passes on that clock, pauses and timeouts are compared
// exactly.
TEST(Crc16ModbusTest, KnownVectors) {
  // The empty row gives the start value, 0xFFFF, because no byte has been mixed in.
  const struct {
    Bytes data;
    std::uint16_t crc;
  } cases[] = {
      {Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
      {Bytes{}, 0xFFFF},
      {Bytes{0x00}, 0x40BF},
      {hex("01 03 00 00 00 0A"), 0xCDC5},
      {Bytes(4096, 0x00), 0xDFFE},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(crc16Modbus(c.data), c.crc) << dump(c.data);
  }
}

TEST(Crc16ModbusTest, AgreesWithTheBitwiseDefinitionForEveryByteValue) {
  const auto bitwise = [](const Bytes& data) {
    // The reference works bit by bit from the low end: start at 0xFFFF, and xor with 0xA001
    // whenever a 1 is shifted out.
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : data) {
      crc ^= byte;
      for (int bit = 0; bit < 8; ++bit) {
        crc = (crc & 1u) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                              : static_cast<std::uint16_t>(crc >> 1);
      }
    }
    return crc;
  };
  Bytes data;
  for (int value = 0; value < 256; ++value) {
    // After this push, data holds the bytes 0 up to value, so later bytes are checked from many
    // running checksums. The single byte below is checked from the start value, where 0xFF xor
    // value passes through all 256 low bytes.
    data.push_back(static_cast<std::uint8_t>(value));
    const Bytes one{static_cast<std::uint8_t>(value)};
    ASSERT_EQ(crc16Modbus(one), bitwise(one)) << dump(one);
    ASSERT_EQ(crc16Modbus(data), bitwise(data)) << "the first " << data.size() << " byte values";
  }
}

TEST(JlReplyRuleTest, OnlyTheHeadOfAnAnswerCounts) {
  // An answer carries its command in bytes 4 and 5, low byte first, whereas a sent frame has it
  // right after the 05. The last two lines of the table each change one of the first four bytes,
  // and one wrong byte is enough to refuse the answer.
  const struct {
    Bytes head;
    bool answersWrite;
  } cases[] = {
      {hex("00 05 00 00 03 00"), true},   // answers command 3
      {hex("00 05 00 00 02 00"), false},  // another command
      {hex("00 05 00 00 03 01"), false},  // code 0x0103
      {hex("01 05 00 00 03 00"), false}, {hex("00 04 00 00 03 00"), false},
      {hex("00 05 01 00 03 00"), false}, {hex("00 05 00 80 03 00"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isJlReply(padded(c.head, 64), kJlWriteChunk), c.answersWrite) << dump(c.head);
  }
}

using Answer = std::function<std::vector<Bytes>(const test::SentFrame&)>;

/// Plugs a device scripted per command: each frame the host writes is handed to `answer`,
/// which returns the payloads to send back, in order. Opens the link on it.
std::string plugScripted(test::SimUpdater& u, Answer answer) {
  auto model = std::make_shared<sim::ScriptedModel>(
      [answer = std::move(answer)](std::span<const std::uint8_t> report, sim::DeviceEndpoint& ep) {
        const auto frame = test::parseSent(Bytes(report.begin(), report.end()));
        // A report that does not parse as a frame gets no reply, and neither does anything when
        // the test gave no answer function.
        if (!frame || !answer) {
          return;
        }
        // One frame may bring several reports. They go out in the order of the vector, which lets
        // a test put a stray answer ahead of the right one.
        for (const Bytes& payload : answer(*frame)) {
          ep.sendInput(payload);
        }
      });
  const std::string path = u.bus().plug(MakerVendorId, 0x3208, model);
  // The path is set directly, so no device search runs and the wire log starts with the test's own
  // reports.
  u.dlg.link.setDevicePath(path);
  // EXPECT rather than ASSERT, because GoogleTest's fatal checks return without a value and cannot
  // be used in a function that returns one.
  EXPECT_EQ(u.dlg.link.openDevice(), 1);
  return path;
}

// The simulated clock starts at zero with each SimUpdater, so its reading is the time spent since
// the updater was made.
std::chrono::milliseconds elapsed(test::SimUpdater& u) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(u.clock().now());
}

class JlExchangeTest : public ::testing::Test {
 protected:
  // The path is kept so that a test can unplug the device later.
  void plug(Answer answer) { path_ = plugScripted(u, std::move(answer)); }
  /// Acknowledges every command with an empty answer.
  void plugAcknowledging() {
    plug([](const test::SentFrame& f) { return std::vector<Bytes>{jlReply(f.code)}; });
  }
  std::vector<Bytes> reports() { return u.bus().hostReports(); }

  test::SimUpdater u;
  std::string path_;
};

TEST_F(JlExchangeTest, FullFramesAreZeroFilledReportsOfTheirOwn) {
  plugAcknowledging();
  // Leave stale bytes in the link's shared buffer: a full frame must not carry them.
  ASSERT_NE(u.dlg.link.writeReport(Bytes(64, 0xEE)), 0);

  // The count, 0x1234, is deliberately not the data length, 3: the frame must carry the two in
  // separate fields.
  EXPECT_TRUE(writeData(u.dlg, hex("11 22 33"), 0x08014000, 0x1234, true));
  EXPECT_TRUE(queryState(u.dlg).has_value());

  const auto sent = reports();
  // The first report is the 0xEE filler, so the frames under test start at index 1.
  ASSERT_EQ(sent.size(), 3u);
  // Numbers go out low byte first. After the report's leading 00 and the 05 come command 3, two
  // zero bytes, length 3, checksum 0x7079, count 0x1234 and address 0x08014000; zeros then fill
  // the 65 bytes.
  const Bytes chunk = padded(hex("00"
                                 "05 0300 0000 0300 7970 34120000 00400108"
                                 "112233"),
                             65);
  EXPECT_EQ(sent[1], chunk) << dump(sent[1]);
  const Bytes state = padded(hex("00 05 0800 0000 0200 0000 02000000 00000000"), 65);
  EXPECT_EQ(sent[2], state) << dump(sent[2]);
}

TEST_F(JlExchangeTest, ShortFramesKeepTheStaleBytesBehindThem) {
  plugAcknowledging();
  // Fills the link's shared buffer with a pattern that must show up behind the short frames below.
  ASSERT_NE(u.dlg.link.writeReport(Bytes(64, 0xEE)), 0);

  EXPECT_TRUE(eraseRange(u.dlg, 0x08014000, 0x6000));
  EXPECT_TRUE(eraseBlock(u.dlg, 0x1000, 0x1000));
  std::array<std::uint8_t, 2> crc{};
  // Three little-endian words: offset 0, 0x1000 bytes (4096), and zero.
  const Bytes headRequest = hex("00000000 00100000 00000000");
  EXPECT_TRUE(jlCommand(u.dlg, kJlHeadChecksum, headRequest, 0, 12, crc));

  const auto sent = reports();
  ASSERT_EQ(sent.size(), 4u);
  // Erase range: no CRC. 17 frame bytes, then what the earlier report left.
  EXPECT_EQ(sent[1], padded(hex("00 05 0400 0000 0000 0000 00600000 00400108"), 65, 0xEE))
      << dump(sent[1]);
  // Erase block: the CRC of no data.
  EXPECT_EQ(sent[2], padded(hex("00 05 0400 0000 0000 FFFF 00100000 00100000"), 65, 0xEE))
      << dump(sent[2]);
  // Head checksum: 12 data bytes, no CRC; the bytes behind them are still the stale ones.
  EXPECT_EQ(sent[3], padded(hex("00 05 C300 0000 0C00 0000 0C000000 00000000"
                                "00000000 00100000 00000000"),
                            65, 0xEE))
      << dump(sent[3]);
}

TEST_F(JlExchangeTest, LengthsAboveFortySixAreCut) {
  // Device bytes start at 0x80, the host's data at 0 and the untouched output at 0x11, so a byte
  // from the wrong source is easy to tell.
  Bytes memory(64);
  for (std::size_t i = 0; i < memory.size(); ++i) {
    memory[i] = static_cast<std::uint8_t>(0x80 + i);
  }
  plug([&](const test::SentFrame& f) {
    return std::vector<Bytes>{jlReply(f.code, f.code == kJlReadMemory ? memory : Bytes{})};
  });
  Bytes data(50);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_TRUE(writeData(u.dlg, data, 0x100, 50, false));
  Bytes out(50, 0x11);
  EXPECT_TRUE(readMemory(u.dlg, 0x200, out));

  const auto frames = test::sentFrames(u.bus());
  ASSERT_EQ(frames.size(), 2u);
  // Just the data is cut: the count field still says 50. The 17 frame bytes and 46 of data make
  // 63, which fits the 64 of a report.
  EXPECT_EQ(frames[0].dataLength, 46);
  EXPECT_EQ(frames[0].count, 50u);
  EXPECT_EQ(frames[0].data, Bytes(data.begin(), data.begin() + 46));
  EXPECT_EQ(frames[0].crc, 0x7CED);
  EXPECT_EQ(frames[1].dataLength, 46);
  EXPECT_EQ(frames[1].count, 50u);
  // 46 reply bytes are copied; the rest of the caller's buffer is untouched.
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 46), Bytes(memory.begin(), memory.begin() + 46));
  EXPECT_EQ(Bytes(out.begin() + 46, out.end()), Bytes(4, 0x11));
}

TEST_F(JlExchangeTest, AReportNamingAnotherCommandIsNotAnAnswer) {
  // Each command is first answered by a report of another command, then by its own answer.
  plug([](const test::SentFrame& f) {
    // The stray answer names a command that differs from the one sent, whichever that was. Its
    // EEEEEEEE payload would turn up in the results if it were accepted.
    const std::uint16_t other = f.code == kJlReadMemory ? kJlQuery : kJlReadMemory;
    return std::vector<Bytes>{jlReply(other, hex("EEEEEEEE")), jlReply(f.code, hex("09300000"))};
  });

  // queryChip and readMemory read again without sending.
  EXPECT_EQ(queryChip(u.dlg), 0x3009u);
  std::array<std::uint8_t, 4> word{};
  EXPECT_TRUE(readMemory(u.dlg, 0x01017040, word));
  EXPECT_EQ(readLe32(word, 0), 0x3009u);
  // One send for each of the two operations: the stray answer cost a second read, not a second
  // send.
  EXPECT_EQ(reports().size(), 2u);

  // writeData reads again without sending.
  u.bus().clearWireLog();
  EXPECT_TRUE(writeData(u.dlg, hex("01"), 0, 1, true));
  EXPECT_EQ(reports().size(), 1u);

  // eraseRange sends again (after its pauses), and the second answer comes from that send.
  u.bus().clearWireLog();
  // Clearing the wire log leaves the list of pauses alone, so its length is noted here and the
  // earlier entries are cut off below.
  const auto pausesBefore = u.clock().sleeps().size();
  EXPECT_TRUE(eraseRange(u.dlg, 0x08014000, 0x100));
  EXPECT_EQ(reports().size(), 2u);
  const auto sleeps = u.clock().sleeps();
  EXPECT_EQ(std::vector(sleeps.begin() + static_cast<std::ptrdiff_t>(pausesBefore), sleeps.end()),
            (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{100},
                                                    std::chrono::milliseconds{200}}));
}

TEST_F(JlExchangeTest, QueryChipSendsAgainWhenAReadBringsNothing) {
  int queries = 0;
  plug([&](const test::SentFrame& f) {
    // The first query is lost; the second is answered.
    return ++queries == 1 ? std::vector<Bytes>{}
                          : std::vector<Bytes>{jlReply(f.code, hex("61200000"))};
  });
  EXPECT_EQ(queryChip(u.dlg), 0x2061u);
  EXPECT_EQ(reports().size(), 2u);
  EXPECT_EQ(elapsed(u), std::chrono::milliseconds{200}) << "one read timed out";
}

TEST(JlExchangeBoundsTest, ASilentDeviceGetsEachOperationsSendsReadsAndPauses) {
  using std::chrono::milliseconds;
  // Sends and reads are not paired one to one. queryChip sends 6 times, but 1000 ms covers just 5
  // reads; eraseBlock sends once and reads 50 times, 10 seconds in all. eraseRange takes 100 + 600
  // + 600 = 1300 ms over 4 sends.
  const struct {
    const char* operation;
    std::function<bool(UpdateDialog&)> run;
    std::size_t sends;
    milliseconds elapsed;  // reads of 200 ms each, plus the pauses
  } cases[] = {
      {"queryState", [](UpdateDialog& d) { return queryState(d).has_value(); }, 1,
       milliseconds{200}},
      {"queryChip", [](UpdateDialog& d) { return queryChip(d).has_value(); }, 6,
       milliseconds{1000}},
      {"readMemory",
       [](UpdateDialog& d) {
         std::array<std::uint8_t, 4> w{};
         return readMemory(d, 0x08014034, w);
       },
       6, milliseconds{1000}},
      {"eraseRange", [](UpdateDialog& d) { return eraseRange(d, 0x08014000, 0x100); }, 4,
       milliseconds{100 + 3 * 200 + 3 * 200}},
      {"eraseBlock", [](UpdateDialog& d) { return eraseBlock(d, 0, 4096); }, 1,
       milliseconds{50 * 200}},
      {"writeData", [](UpdateDialog& d) { return writeData(d, hex("01"), 0, 1, true); }, 1,
       milliseconds{20 * 200}},
      {"jlCommand", [](UpdateDialog& d) { return jlCommand(d, kJlSaveHead, {}, 0, 0, {}); }, 1,
       milliseconds{200}},
      {"closeUpdate", [](UpdateDialog& d) { return closeUpdate(d); }, 1, milliseconds{200}},
  };
  for (const auto& c : cases) {
    // A new updater for each row, so that the report count and the clock start from zero.
    test::SimUpdater u;
    // The device is present and takes the frames but returns nothing, so sends succeed and reads
    // time out.
    plugScripted(u, [](const test::SentFrame&) { return std::vector<Bytes>{}; });
    EXPECT_FALSE(c.run(u.dlg)) << c.operation;
    EXPECT_EQ(u.bus().hostReports().size(), c.sends) << c.operation;
    EXPECT_EQ(elapsed(u), c.elapsed) << c.operation;
  }
}

TEST_F(JlExchangeTest, EraseBlockFailsAtOnceWhenItsSendFails) {
  plugAcknowledging();
  // Unplugged after the link was opened, so the send itself fails. A device that was merely silent
  // would cost 50 reads, or 10 seconds.
  u.bus().unplug(path_);
  EXPECT_FALSE(eraseBlock(u.dlg, 0, 4096));
  EXPECT_EQ(elapsed(u), std::chrono::milliseconds{0}) << "no read after a failed send";
}

TEST(JlIdentityTest, ChipCodeChoosesTheAddressRow) {
  // For chip 0x3009 the version address is the write base plus 0x34: 0x08003400 gives 0x08003434.
  // The probe's default row follows the same sum, while 0x2061 and 0x2062 keep the default base
  // and take their version from 0x01017040.
  const struct {
    bool boot;
    std::optional<std::uint32_t> chip;  // nothing: the chip query goes unanswered
    std::uint32_t writeBase;
    std::uint32_t versionAddress;
  } cases[] = {
      {false, std::nullopt, 0x08014000, 0x08014034},
      {false, 0x1000, 0x08014000, 0x08014034},
      {false, 0x3009, 0x08003400, 0x08003434},
      {false, 0x2061, 0x08014000, 0x01017040},
      {false, 0x2062, 0x08014000, 0x01017040},
      {true, std::nullopt, 0x08014000, 0x01017040},
      {true, 0x1000, 0x08014000, 0x01017040},
      {true, 0x3009, 0x08003400, 0x08003434},
      // The boot variant knows no 0x2061/0x2062 row: its default row applies.
      {true, 0x2061, 0x08014000, 0x01017040},
      {true, 0x2062, 0x08014000, 0x01017040},
  };
  for (const auto& c : cases) {
    test::SimUpdater u;
    std::vector<std::uint32_t> readAddresses;
    plugScripted(u, [&](const test::SentFrame& f) {
      // With no chip in the row, the query falls through to the empty return at the end, and the
      // default addresses must apply.
      if (f.code == kJlQuery && c.chip) {
        Bytes word(4);
        writeLe32(word, 0, *c.chip);
        return std::vector<Bytes>{jlReply(f.code, word)};
      }
      if (f.code == kJlReadMemory) {
        // Recorded so that the test can prove there was a single read, at the address of the
        // chosen row.
        readAddresses.push_back(f.address);
        // As a little-endian word these bytes are 0x00020105, the version expected below.
        return std::vector<Bytes>{jlReply(f.code, hex("05010200"))};
      }
      return std::vector<Bytes>{};
    });
    // Neither value occurs in the table, so an address the exchange failed to set would be
    // noticed.
    jlContext(u.dlg).addresses = {0xDEAD0000,
                                  0xDEAD0004};  // what an earlier identity exchange left
    const std::string row = std::string(c.boot ? "boot " : "probe ") +
                            (c.chip ? std::to_string(*c.chip) : std::string("none"));
    EXPECT_TRUE(c.boot ? identifyBootDevice(u.dlg) : identifyDevice(u.dlg)) << row;
    EXPECT_EQ(jlContext(u.dlg).addresses.writeBase, c.writeBase) << row;
    EXPECT_EQ(jlContext(u.dlg).addresses.versionAddress, c.versionAddress) << row;
    EXPECT_EQ(readAddresses, std::vector<std::uint32_t>{c.versionAddress}) << row;
    EXPECT_EQ(jlContext(u.dlg).jlDeviceVersion, 0x00020105u) << row;
    EXPECT_EQ(u.state.deviceVersion, 0x00020105u) << row;
    EXPECT_TRUE(u.ui().messageBoxes().empty()) << row;
  }
}

TEST_F(JlExchangeTest, ADeviceWithoutAStoredVersionGetsTheNotice) {
  // The memory read returns four FF bytes; the chip query returns 0x1000, which selects the
  // default addresses.
  plug([](const test::SentFrame& f) {
    return std::vector<Bytes>{
        jlReply(f.code, f.code == kJlReadMemory ? hex("FFFFFFFF") : hex("00100000"))};
  });
  // The link must be free while the notice is up: the window's thread may need it.
  bool linkFree = false;
  u.ui().setMessageBoxHandler([&](const test::MessageBoxRecord&) {
    // A second thread takes the lock while the box is showing. If the exchange still held it, join
    // would not return and the test would hang; once join returns, linkFree can be read without a
    // race.
    std::thread other([&] {
      auto lock = u.dlg.link.exchangeLock();
      linkFree = true;
    });
    other.join();
    return MessageBoxAnswer::Ok;
  });
  // An erased version word still counts as a completed exchange, and the word is stored as it was
  // read.
  EXPECT_TRUE(identifyDevice(u.dlg));
  EXPECT_EQ(u.state.deviceVersion, 0xFFFFFFFFu);
  const auto boxes = u.ui().messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u.dlg.text(kTextInstructions));
  EXPECT_EQ(boxes[0].caption, "Vantix Update v2.12");
  EXPECT_EQ(boxes[0].buttons, MessageBoxButtons::Ok);
  EXPECT_TRUE(linkFree);
}

TEST_F(JlExchangeTest, AFailedVersionReadEndsTheExchangeWithTheRowSet) {
  // The chip query is answered with 0x3009 and the version read that follows is met with silence.
  plug([](const test::SentFrame& f) {
    return f.code == kJlQuery ? std::vector<Bytes>{jlReply(f.code, hex("09300000"))}
                              : std::vector<Bytes>{};
  });
  u.state.deviceVersion = kVersionUnknown;
  EXPECT_FALSE(identifyDevice(u.dlg));
  // The addresses are set before the version is read and remain after that read fails.
  EXPECT_EQ(jlContext(u.dlg).addresses.versionAddress, 0x08003434u);
  EXPECT_EQ(u.state.deviceVersion, kVersionUnknown);
  // The notice belongs to a version word read as FFFFFFFF; a read that failed shows nothing.
  EXPECT_TRUE(u.ui().messageBoxes().empty());
}

TEST_F(JlExchangeTest, WriteVersionWritesTheImageVersionWordAtTheVersionAddress) {
  plugAcknowledging();
  // No identity exchange runs here, so the addresses it would have chosen are set by hand.
  jlContext(u.dlg).addresses = {0x08003400, 0x08003434};
  u.dlg.imageVersion = 0x00020112;
  EXPECT_TRUE(writeVersion(u.dlg));
  const auto sent = reports();
  ASSERT_EQ(sent.size(), 1u);
  // Command 2 with length 4, checksum 0xFC55, count 4 and address 0x08003434; the version
  // 0x00020112 travels as 12 01 02 00.
  EXPECT_EQ(sent[0], padded(hex("00 05 0200 0000 0400 55FC 04000000 34340008 12010200"), 65))
      << dump(sent[0]);
}

}  // namespace
}  // namespace vantix

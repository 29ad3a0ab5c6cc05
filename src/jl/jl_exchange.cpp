// SPDX-License-Identifier: MIT
#include "jl/jl_exchange.h"

#include <algorithm>

#include "common/bytes.h"
#include "jl/crc16_modbus.h"
#include "jl/jl_context.h"
#include "session/update_session.h"

namespace vantix {
namespace {

// Runs each jl command as one exchange: an operation builds its frame, takes the link's exchange
// lock, sends, and reads until a report echoes the command's code or its reads are used up.
// askWithResend and sendAndAwait hold the two common rules, which differ in whether silence sends
// the command again. Replies land in a buffer shared by the session, so their data is copied out
// before the lock is released. identify builds on the chip query and the memory read to choose the
// device's addresses, and writeVersion later writes to the version address chosen there.
enum class Form { Full, Short };

/// What one read brought.
enum class Reading { Answer, OtherReport, Nothing };

// These limit the number of reads, not the time: a report that answers another command uses up a
// read just as an empty one does.
constexpr int kQueryReads = 5;
constexpr int kEraseRangeReads = 3;
constexpr int kEraseBlockReads = 50;
constexpr int kWriteReads = 20;
constexpr std::chrono::milliseconds kEraseRangeFirstPause{100};
constexpr std::chrono::milliseconds kEraseRangeResendPause{200};

constexpr std::uint32_t kChip3009 = 0x3009;
constexpr std::uint32_t kChip2061 = 0x2061;
constexpr std::uint32_t kChip2062 = 0x2062;

// Each row is the write base, then the version address. The probe and boot defaults share the base
// and differ only in where the version is read.
constexpr JlAddressSet kProbeDefaultRow{0x08014000, 0x08014034};
constexpr JlAddressSet kBootDefaultRow{0x08014000, 0x01017040};
constexpr JlAddressSet kChip3009Row{0x08003400, 0x08003434};
constexpr JlAddressSet kChip206xRow{0x08014000, 0x01017040};

bool send(UpdateSession& session, const JlFrame& frame, Form form) {
  if (form == Form::Full) {
    return session.link.writeReportId(frame.bytes, 0) != 0;
  }
  return session.link.writeReport(std::span<const std::uint8_t>(
             frame.bytes.data(), kJlFrameHeadSize + frame.placed)) != 0;
}

/// One read into inReport. The caller holds the exchange lock.
Reading readOnce(UpdateSession& session, std::uint16_t code) {
  if (session.link.readReport(session.state.inReport) != kReadOk) {
    return Reading::Nothing;
  }
  return isJlReply(session.state.inReport, code) ? Reading::Answer : Reading::OtherReport;
}

/// Copies min(out.size(), 46) reply data bytes out of inReport. The caller holds the lock.
void copyReplyData(UpdateSession& session, std::span<std::uint8_t> out) {
  // 18 + 46 is 64, so the copy ends with the report's payload. Where `out` is longer, the bytes
  // behind the first 46 keep their values.
  const std::size_t count = std::min(out.size(), kJlMaxData);
  std::copy_n(session.state.inReport.begin() + kJlReplyDataOffset, count, out.begin());
}

/// The rule of queryChip and readMemory: one send, up to five reads; a read that brings
/// nothing sends the command again, a report answering another command is passed over.
bool askWithResend(UpdateSession& session, const JlFrame& frame, std::uint16_t code,
                   std::span<std::uint8_t> out) {
  send(session, frame, Form::Short);
  for (int read = 0; read < kQueryReads; ++read) {
    switch (readOnce(session, code)) {
      case Reading::Answer:
        copyReplyData(session, out);
        return true;
      case Reading::OtherReport:
        break;
      case Reading::Nothing:
        if (session.link.openedDeviceGone()) {
          return false;  // no answer can come any more
        }
        send(session, frame, Form::Short);
        break;
    }
  }
  return false;
}

/// One send, then reads until an answer, at most `reads` of them.
bool sendAndAwait(UpdateSession& session, const JlFrame& frame, Form form, std::uint16_t code,
                  int reads, std::span<std::uint8_t> out) {
  // Nothing is sent twice here, so a write is not repeated when its reply is slow. With a limit of
  // one read, a single report for another command already makes the exchange fail.
  send(session, frame, form);
  for (int read = 0; read < reads; ++read) {
    if (readOnce(session, code) == Reading::Answer) {
      copyReplyData(session, out);
      return true;
    }
  }
  return false;
}

bool identify(UpdateSession& session, bool bootVariant) {
  std::uint32_t version = 0;
  {
    // The address set and the version are shared with the other thread's exchanges: they are
    // written while the link is held.
    auto lock = session.link.exchangeLock();
    jlContext(session).addresses = bootVariant ? kBootDefaultRow : kProbeDefaultRow;
    if (const std::optional<std::uint32_t> chip = queryChip(session)) {
      if (*chip == kChip3009) {
        jlContext(session).addresses = kChip3009Row;
      } else if (!bootVariant && (*chip == kChip2061 || *chip == kChip2062)) {
        jlContext(session).addresses = kChip206xRow;
      }
    }
    std::array<std::uint8_t, 4> word{};
    if (!readMemory(session, jlContext(session).addresses.versionAddress, word)) {
      return false;
    }
    version = readLe32(word, 0);
    jlContext(session).jlDeviceVersion = version;
    session.state.deviceVersion = version;
    session.state.firmwareErased = version == kVersionNone ? 1 : 0;
  }
  if (version == kVersionNone) {
    session.frontEnd().notice(
        {session.text(kTextInstructions), session.text(kTextTitle), NoticeKind::Information});
  }
  return true;
}

}  // namespace

JlFrame buildJlFrame(std::uint16_t code, std::uint32_t dataLength, std::uint32_t count,
                     std::uint32_t address, std::span<const std::uint8_t> data, bool withCrc) {
  JlFrame frame;
  auto& b = frame.bytes;
  frame.placed = std::min(data.size(), kJlMaxData);
  const auto placedData = data.first(frame.placed);
  b[0] = 0x05;
  writeLe16(b, 1, code);
  writeLe16(b, 3, 0);
  // The length is independent of the data placed, since a read asks for bytes without sending any.
  // A read of 60 bytes has 46 here and 60 in the count field.
  writeLe16(b, 5, static_cast<std::uint16_t>(std::min<std::uint32_t>(dataLength, kJlMaxData)));
  // The CRC covers the placed data alone, not the code, count or address in front of it.
  writeLe16(b, 7, withCrc ? crc16Modbus(placedData) : 0);
  writeLe32(b, 9, count);
  writeLe32(b, 13, address);
  std::copy(placedData.begin(), placedData.end(), b.begin() + kJlFrameHeadSize);
  return frame;
}

bool isJlReply(std::span<const std::uint8_t> reply, std::uint16_t code) {
  // The size is tested first, since the other tests read up to byte 5. A reply to command 8 begins
  // 00 05 00 00 08 00.
  return reply.size() >= 6 && reply[0] == 0x00 && reply[1] == 0x05 && readLe16(reply, 2) == 0 &&
         readLe16(reply, 4) == code;
}

std::optional<std::uint16_t> queryState(UpdateSession& session) {
  const JlFrame frame = buildJlFrame(kJlQuery, 2, 2, 0, {}, false);
  std::array<std::uint8_t, 2> word{};
  auto lock = session.link.exchangeLock();
  if (!sendAndAwait(session, frame, Form::Full, kJlQuery, 1, word)) {
    return std::nullopt;
  }
  return readLe16(word, 0);
}

std::optional<std::uint32_t> queryChip(UpdateSession& session) {
  const JlFrame frame = buildJlFrame(kJlQuery, 4, 4, 0, {}, false);
  std::array<std::uint8_t, 4> word{};
  auto lock = session.link.exchangeLock();
  if (!askWithResend(session, frame, kJlQuery, word)) {
    return std::nullopt;
  }
  return readLe32(word, 0);
}

bool readMemory(UpdateSession& session, std::uint32_t address, std::span<std::uint8_t> out) {
  const auto n = static_cast<std::uint32_t>(out.size());
  const JlFrame frame = buildJlFrame(kJlReadMemory, n, n, address, {}, false);
  auto lock = session.link.exchangeLock();
  return askWithResend(session, frame, kJlReadMemory, out);
}

bool eraseRange(UpdateSession& session, std::uint32_t start, std::uint32_t length) {
  const JlFrame frame = buildJlFrame(kJlErase, 0, length, start, {}, false);
  auto lock = session.link.exchangeLock();
  session.noteFirmwareTouched();
  send(session, frame, Form::Short);
  session.clock().sleepFor(kEraseRangeFirstPause);
  for (int read = 0; read < kEraseRangeReads; ++read) {
    if (readOnce(session, kJlErase) == Reading::Answer) {
      return true;
    }
    send(session, frame, Form::Short);
    session.clock().sleepFor(kEraseRangeResendPause);
  }
  return false;
}

bool eraseBlock(UpdateSession& session, std::uint32_t offset, std::uint32_t blockSize) {
  const JlFrame frame = buildJlFrame(kJlErase, 0, blockSize, offset, {}, true);
  auto lock = session.link.exchangeLock();
  session.noteFirmwareTouched();
  if (!send(session, frame, Form::Short)) {
    return false;
  }
  for (int read = 0; read < kEraseBlockReads; ++read) {
    if (readOnce(session, kJlErase) == Reading::Answer) {
      return true;
    }
  }
  return false;
}

bool writeData(UpdateSession& session, std::span<const std::uint8_t> data, std::uint32_t address,
               std::uint32_t count, bool chunk) {
  const std::uint16_t code = chunk ? kJlWriteChunk : kJlWriteData;
  const JlFrame frame =
      buildJlFrame(code, static_cast<std::uint32_t>(data.size()), count, address, data, true);
  auto lock = session.link.exchangeLock();
  session.noteFirmwareTouched();
  return sendAndAwait(session, frame, Form::Full, code, kWriteReads, {});
}

bool jlCommand(UpdateSession& session, std::uint16_t code, std::span<const std::uint8_t> data,
               std::uint32_t address, std::uint32_t count, std::span<std::uint8_t> reply) {
  const JlFrame frame =
      buildJlFrame(code, static_cast<std::uint32_t>(data.size()), count, address, data, false);
  auto lock = session.link.exchangeLock();
  return sendAndAwait(session, frame, Form::Short, code, 1, reply);
}

bool closeUpdate(UpdateSession& session) {
  const JlFrame frame = buildJlFrame(kJlClose, 0, 0, 0, {}, false);
  auto lock = session.link.exchangeLock();
  return sendAndAwait(session, frame, Form::Short, kJlClose, 1, {});
}

bool identifyDevice(UpdateSession& session) {
  return identify(session, false);
}

bool identifyBootDevice(UpdateSession& session) {
  return identify(session, true);
}

bool writeVersion(UpdateSession& session) {
  // Held from reading the address to the end of the write, so an identity exchange on another
  // thread cannot change the address in between.
  auto lock = session.link.exchangeLock();
  std::array<std::uint8_t, 4> word{};
  writeLe32(word, 0, session.imageVersion);
  return writeData(session, word, jlContext(session).addresses.versionAddress, 4, false);
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
// The ROM-command update: the user confirms a ROM image, the device's deferred block is erased
// and its first pieces are sent, then every other block is erased, written, committed and
// checked against the image's checksum table, and the deferred block comes last. The run
// closes with RomIdentify and RomFinish.
//
// Commands are built in the session's romCommand buffer, which keeps its bytes from one command
// and one run to the next: a command sets only its own fields, the rest goes out as it was.
#include "rom/rom_update.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/bytes.h"
#include "common/format.h"
#include "device/discovery.h"
#include "rom/rom_commands.h"
#include "rom/rom_context.h"
#include "rom/rom_image.h"
#include "session/image_selection.h"
#include "session/update_session.h"

namespace vantix {
namespace {

constexpr const char* kErrorCaption = "Error";
constexpr const char* kEraseError = "Device Rom Erase error!";
constexpr const char* kUpdateError = "Device Rom Update error!";
constexpr const char* kWriteError = "Device Rom Write error!";
constexpr const char* kChecksumReadError = "Device Checksum Read error!";
constexpr const char* kChecksumError = "Checksum error!";
constexpr const char* kInvalidImage = "Invalid firmware file!";

using Payload = std::array<std::uint8_t, 64>;

/// What one run works with. The buffers live for the run and are never cleared between uses:
/// a reply that is only read and ignored, or a short read from the image, leaves what they
/// held. The checksum reply alone is checked to have come.
struct RomRun {
  UpdateSession& session;
  ImageFile& file;
  RomLayout layout{kRomOrdinaryLayout};
  std::uint32_t blocks = 0;     ///< N
  std::uint32_t blockSize = 0;  ///< from the header
  Payload reply{};              ///< the worker's own reply buffer
  Payload piece{};              ///< image bytes on their way into romCommand
  std::array<std::uint8_t, 4> expected{};

  Payload& command() { return romContext(session).romCommand; }
  bool writeCommand() {
    // Every command of the update changes or commits the device's memory.
    session.noteFirmwareTouched();
    return session.link.writeReport(command()) != 0;
  }
  void readReply() { session.link.readReport(reply); }
};

int showError(UpdateSession& session, const char* text, FailureReason reason) {
  // A report that could not be written, or a reply that did not come, is the device's
  // leaving when its handle says so.
  if (reason == FailureReason::WriteFailed || reason == FailureReason::DeviceSilent) {
    reason = session.noAnswerReason(reason);
  }
  session.tellOutcome(UpdateOutcome::failed(reason), {text, kErrorCaption, NoticeKind::Error});
  return 0;
}

/// A block's error, and what it says about the run.
struct BlockError {
  const char* text;
  FailureReason reason;
};

void setCommandWord(Payload& command, std::uint32_t word) {
  writeLe32(command, 0, word);
}

void setAddressedCommand(Payload& command, std::uint32_t word, std::uint32_t address,
                         std::uint32_t index) {
  writeLe32(command, 0, word);
  writeLe32(command, 4, address);
  command[8] = static_cast<std::uint8_t>(index);
}

/// RomErase for one block, and its reply. False when the command could not be written.
bool eraseBlock(RomRun& run, std::uint32_t block) {
  auto lock = run.session.link.exchangeLock();
  setAddressedCommand(run.command(), RomErase, romBlockAddress(run.layout, run.blockSize, block),
                      block);
  const bool written = run.writeCommand();
  run.readReply();
  return written;
}

/// One 64-byte piece of a block, copied over the whole command payload. Pieces get no reply.
bool sendPiece(RomRun& run, std::uint32_t block, std::uint32_t piece) {
  auto lock = run.session.link.exchangeLock();
  run.file.seek(romPieceOffset(run.blocks, run.blockSize, block, piece));
  run.file.read(run.piece);
  run.command() = run.piece;
  return run.writeCommand();
}

/// Erases, writes, commits and checks one block. Nothing when the device reported the
/// checksum the image expects, otherwise the error to show.
std::optional<BlockError> updateBlock(RomRun& run, std::uint32_t block) {
  // The whole block is one exchange: the commit carries the tail of the block's last piece,
  // and nothing else may reach the device between a block's erase and its checksum reply.
  auto lock = run.session.link.exchangeLock();
  const std::uint32_t address = romBlockAddress(run.layout, run.blockSize, block);

  setAddressedCommand(run.command(), RomErase, address, block);
  if (!run.writeCommand()) {
    return BlockError{kEraseError, FailureReason::WriteFailed};
  }
  run.readReply();

  for (std::uint32_t piece = 0; piece < run.layout.piecesPerBlock; ++piece) {
    if (!sendPiece(run, block, piece)) {
      return BlockError{kUpdateError, FailureReason::WriteFailed};
    }
  }

  // Commit: only the command word changes; bytes 4..63 still hold the last piece's.
  setCommandWord(run.command(), RomWrite);
  if (!run.writeCommand()) {
    return BlockError{kWriteError, FailureReason::WriteFailed};
  }
  run.readReply();

  setAddressedCommand(run.command(), RomChecksumRead, address, 1);
  if (!run.writeCommand()) {
    return BlockError{kChecksumReadError, FailureReason::WriteFailed};
  }
  run.file.seek(romChecksumOffset(block));
  run.file.read(run.expected);
  run.session.clock().sleepFor(std::chrono::milliseconds(1));
  // The checksum decides the outcome: it must come from this reply. A reply that did not come
  // leaves the buffer with an earlier one, which may well match a padded image's block.
  if (run.session.link.readReport(run.reply) != kReadOk) {
    return BlockError{kChecksumError, FailureReason::DeviceSilent};
  }
  if (readLe32(run.expected, 0) != readLe32(run.reply, 4)) {
    return BlockError{kChecksumError, FailureReason::DeviceError};
  }
  return std::nullopt;
}

/// RomIdentify and its reply, then RomFinish without one. 1 when RomFinish was written.
int closeExchange(RomRun& run) {
  bool identified = false;
  {
    auto lock = run.session.link.exchangeLock();
    setCommandWord(run.command(), RomIdentify);
    identified = run.writeCommand();
    if (identified) {
      run.readReply();
    }
  }
  if (!identified) {
    return showError(run.session, kChecksumReadError, FailureReason::WriteFailed);
  }
  run.session.frontEnd().busy(false);
  auto lock = run.session.link.exchangeLock();
  setCommandWord(run.command(), RomFinish);
  return run.writeCommand() ? 1 : 0;
}

int runRomUpdate(RomRun& run) {
  UpdateSession& session = run.session;
  const SelectionResult selected = selectAndConfirmImage(session, romSelection(session, run.file));
  if (selected == SelectionResult::NoFile || selected == SelectionResult::Cancelled) {
    return 0;
  }
  if (selected == SelectionResult::OpenFailed) {
    return closeExchange(run);
  }

  const RomHeader header = parseRomHeader(romContext(session).romHeader);
  run.layout = romLayoutFor(session.state.deviceVariant);
  run.blocks = romBlockCount(header);
  run.blockSize = header.blockSize;
  // An image that cannot be sent whole is refused before the device is touched, so a bad file
  // never leaves the device with its deferred block erased.
  const RomImageProblem problem = checkRomImage(header, run.file.length(), run.layout);
  if (problem != RomImageProblem::None) {
    debugLine(session.debug(), "ROM image refused: %s\n", romImageProblemText(problem));
    return showError(session, kInvalidImage, FailureReason::InvalidImage);
  }

  const std::uint32_t deferred = run.layout.deferredBlock;
  if (!eraseBlock(run, deferred)) {
    return showError(session, kEraseError, FailureReason::WriteFailed);
  }
  std::uint32_t progress = 0;
  for (std::uint32_t piece = 0; piece < run.layout.piecesPerBlock; ++piece) {
    if (!sendPiece(run, deferred, piece)) {
      return showError(session, kUpdateError, FailureReason::WriteFailed);
    }
    session.frontEnd().progress(static_cast<int>(progress / run.blocks));
    progress += 100;
  }

  // Blocks 0 .. N-1 without the deferred one, then the deferred one last.
  for (std::uint32_t i = 0; i <= run.blocks; ++i) {
    if (i == deferred) {
      continue;
    }
    const std::uint32_t block = i == run.blocks ? deferred : i;
    if (const std::optional<BlockError> error = updateBlock(run, block)) {
      return showError(session, error->text, error->reason);
    }
    // Not capped: the bar shows values above 100 as full.
    session.frontEnd().progress(
        static_cast<int>(100 * (run.layout.piecesPerBlock + block) / run.blocks));
  }

  session.frontEnd().progress(0);
  session.showSuccessMessage();
  return closeExchange(run);
}

}  // namespace

int runRomUpdate(UpdateSession& session) {
  ImageFile file;  // the worker's own image file object
  RomRun run{session, file};
  const int result = runRomUpdate(run);
  file.close();
  // The update has ended, whatever its outcome: the close check no longer needs to ask, and
  // the button is set again for the device as it is now.
  session.state.idleFlag = 1;
  session.refreshUpdateButton();
  return result;
}

SelectionParams romSelection(UpdateSession& session, ImageFile& workerFile) {
  SelectionParams params;
  params.file = &workerFile;
  params.header = romContext(session).romHeader;
  params.versionOffset = 4;
  params.betaOffset = 6;
  params.deviceBeta = DeviceBetaSource::DeviceVersionHigh;
  params.coding = NumberCoding::DigitCoded;
  return params;
}

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "sim/rom_device.h"

#include <zlib.h>

#include <algorithm>

#include "common/bytes.h"
#include "rom/rom_commands.h"

namespace vantix::sim {
namespace {

// Emulates a flash-backed boot device that handles one 64-byte payload at a time. An erase opens a
// page and switches the device to taking raw pieces; when the last is in, a write programs the
// gathered page, and a checksum read reports what the flash then holds. The report entry point
// applies the leave and silence faults around that command handling. State changes happen under
// the mutex, and the endpoint is called after it is released.
constexpr std::size_t kPayloadSize = 64;
constexpr std::size_t kPieceSize = 64;
constexpr std::uint8_t kErasedByte = 0xFF;
constexpr std::uint8_t kAccepted = 0;
constexpr std::uint8_t kRefused = 1;

}  // namespace

std::uint32_t romDeviceChecksum(std::span<const std::uint8_t> page) {
  // This call yields zlib's starting value, and feeding each result into the next call gives the
  // same checksum as one pass over the whole page.
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths in uInt; pages are small, but feed it in slices all the same.
  std::size_t done = 0;
  while (done < page.size()) {
    const std::size_t slice = std::min<std::size_t>(page.size() - done, 1u << 30);
    crc = crc32(crc, page.data() + done, static_cast<uInt>(slice));
    done += slice;
  }
  return static_cast<std::uint32_t>(crc);
}

RomDeviceConfig RomDeviceConfig::forVariant(std::uint16_t variant, std::uint16_t version) {
  RomDeviceConfig config;
  config.variant = variant;
  config.version = version;
  if (variant == 0x0183) {
    config.flashBase = 0x08003400;
    config.pageSize = 1024;
  } else {
    config.flashBase = 0;
    config.pageSize = 512;
  }
  return config;
}

RomDevice::RomDevice(RomDeviceConfig config, RomDeviceFaults faults)
    : config_(config),
      faults_(faults),
      flash_(config.flashBase, config.flashSize),
      factory_(flash_),
      page_(config.pageSize, kErasedByte) {}

void RomDevice::keepOldFirmware() {
  std::lock_guard lock(mutex_);
  keepsOld_ = true;
}

// Decides under the lock whether to reply or leave, then acts outside it. With goneFromReport at
// 3, reports 0 and 1 are answered, report 2 is acted on but its reply is dropped, and the device
// leaves. Later reports are neither counted nor handled.
void RomDevice::onOutputReport(std::span<const std::uint8_t> report, DeviceEndpoint& endpoint) {
  Reply reply;
  bool leave = false;
  {
    std::lock_guard lock(mutex_);
    if (gone_) {
      return;
    }
    const std::size_t index = reports_++;
    if (faults_.goneFromReport && index >= *faults_.goneFromReport) {
      gone_ = true;
      leave = true;
    } else {
      // A usable report is the zero id plus 64 payload bytes, 65 in all; bytes beyond that are
      // ignored. A malformed one counts as unknown and does not use up an expected piece.
      if (!report.empty() && report[0] == 0 && report.size() >= 1 + kPayloadSize) {
        reply = handle(report.subspan(1, kPayloadSize));
      } else {
        ++unknown_;
      }
      if (faults_.goneFromReport && index + 1 >= *faults_.goneFromReport) {
        gone_ = true;
        leave = true;
      }
    }
  }
  // The endpoint is called without the model's lock: leaving announces the removal.
  if (reply.send && !faults_.silent && !leave) {
    endpoint.sendInput(reply.payload, 0, config_.replyDelay);
  }
  if (leave) {
    endpoint.leave();
  }
}

// The sums are done in 64 bits, since 0xFFFFFE00 + 512 would wrap to 0 in 32 bits and seem to fit.
// With the default geometry the last address accepted is 0x7FE00.
bool RomDevice::pageInFlash(std::uint32_t address) const {
  const std::uint64_t start = address;
  const std::uint64_t base = config_.flashBase;
  return start >= base && start + config_.pageSize <= base + config_.flashSize;
}

RomDevice::Reply RomDevice::handle(std::span<const std::uint8_t> payload) {
  if (piecesExpected_ > 0) {
    std::copy(payload.begin(), payload.begin() + kPieceSize,
              page_.begin() + static_cast<std::ptrdiff_t>(piecesTaken_ * kPieceSize));
    ++piecesTaken_;
    --piecesExpected_;
    return {};
  }

  const std::uint32_t word = readLe32(payload, 0);
  Reply reply;
  reply.send = true;
  reply.payload.assign(kPayloadSize, 0);
  writeLe32(reply.payload, 0, word);
  std::uint8_t status = kAccepted;

  if (word == RomIdentify) {
    // After a finish the device runs the application it was sent, which tells its own version;
    // a finish with nothing erased before it leaves it running the firmware it came with.
    // Between an erase and the finish it has no whole application: it tells the version word
    // of erased memory.
    const std::uint16_t version =
        !applicationWhole_ ? 0xFFFF
        : rewritten_       ? readLe16(flash_.read(config_.flashBase + kRomAppVersionOffset, 2), 0)
                           : config_.version;
    reply.payload[4] = static_cast<std::uint8_t>(config_.variant >> 8);
    reply.payload[5] = static_cast<std::uint8_t>(config_.variant);
    reply.payload[6] = static_cast<std::uint8_t>(version >> 8);
    reply.payload[7] = static_cast<std::uint8_t>(version);
    return reply;
  }
  if (word == RomErase) {
    const std::uint32_t address = readLe32(payload, 4);
    ++erases_[address];
    applicationWhole_ = false;
    rewritten_ = true;
    lastEraseIndex_ = payload[8];
    pageAddress_.reset();
    piecesTaken_ = 0;
    if (pageInFlash(address)) {
      flash_.erase(address, config_.pageSize);
      std::fill(page_.begin(), page_.end(), kErasedByte);
      pageAddress_ = address;
      piecesExpected_ = static_cast<std::uint32_t>(config_.pageSize / kPieceSize);
    } else {
      status = kRefused;
    }
  } else if (word == RomWrite) {
    if (pageAddress_) {
      flash_.program(*pageAddress_, page_);
      pageAddress_.reset();
    } else {
      status = kRefused;
    }
  } else if (word == RomChecksumRead) {
    const std::uint32_t address = readLe32(payload, 4);
    if (pageInFlash(address)) {
      std::uint32_t crc = romDeviceChecksum(flash_.read(address, config_.pageSize));
      if (faults_.wrongChecksumForBlock && *faults_.wrongChecksumForBlock == lastEraseIndex_) {
        crc ^= 0x00010000;
      }
      writeLe32(reply.payload, 4, crc);
    } else {
      status = kRefused;
    }
  } else if (word == RomFinish) {
    finished_ = true;
    applicationWhole_ = true;
    if (keepsOld_) {
      flash_ = factory_;  // it restarts into the firmware it came with
      rewritten_ = false;
    }
    return {};
  } else {
    ++unknown_;
    return {};
  }
  if (status != kAccepted) {
    ++refused_;
  }
  reply.payload[8] = status;
  return reply;
}

// Clips the range to the flash in 64-bit arithmetic. With the default 0x80000 bytes, asking for 32
// bytes at 0x7FFF0 returns 16, and a range wholly outside returns nothing.
std::vector<std::uint8_t> RomDevice::flash(std::uint32_t address, std::size_t length) const {
  std::lock_guard lock(mutex_);
  const std::uint64_t base = config_.flashBase;
  const std::uint64_t start = std::max<std::uint64_t>(address, base);
  const std::uint64_t end =
      std::min<std::uint64_t>(address + std::uint64_t{length}, base + config_.flashSize);
  if (start >= end) {
    return {};
  }
  return flash_.read(start, end - start);
}

std::size_t RomDevice::reportsReceived() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::size_t RomDevice::refusedCommands() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

std::size_t RomDevice::unknownReports() const {
  std::lock_guard lock(mutex_);
  return unknown_;
}

bool RomDevice::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

// Returns 0 when no erase has arrived.
std::size_t RomDevice::mostErasesOfOnePage() const {
  std::lock_guard lock(mutex_);
  std::size_t most = 0;
  for (const auto& [address, count] : erases_) {
    most = std::max(most, count);
  }
  return most;
}

}  // namespace vantix::sim

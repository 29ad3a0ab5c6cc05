// SPDX-License-Identifier: MIT
// The rules of one attempt that every front end follows.
#include "app/update_attempt.h"

#include <gtest/gtest.h>

#include <string>

#include "common/bytes.h"
#include "device/device_table.h"
#include "rom/rom_image.h"
#include "session/protocol_family.h"

namespace vantix {
namespace {

// The step after a run that did not update the device follows the run's end alone: whether
// anything was sent, why it failed, whether the time-out ended it.
TEST(UpdateAttemptTest, EachEndHasItsNextStep) {
  const struct {
    UpdateOutcome outcome;
    bool transferStarted;
    bool timedOut;
    NextStep step;
  } cases[] = {
      {UpdateOutcome::succeeded(), true, false, NextStep::None},
      {UpdateOutcome::cancelled(), false, false, NextStep::None},
      {UpdateOutcome::failed(FailureReason::WrongImage), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::InvalidImage), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::ImageTooLarge), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::BelowVersionFloor), true, false, NextStep::Unchanged},
      {UpdateOutcome::failed(FailureReason::DeviceError), true, false, NextStep::BootMode},
      {UpdateOutcome::failed(FailureReason::WriteFailed), true, false, NextStep::BootMode},
      {UpdateOutcome::failed(FailureReason::DeviceSilent), true, false, NextStep::Replug},
      {UpdateOutcome::failed(FailureReason::DeviceLeft), true, false, NextStep::PlugBack},
      {UpdateOutcome{}, true, false, NextStep::BootMode},
      {UpdateOutcome{}, false, false, NextStep::Unchanged},
      {UpdateOutcome::awaitingDevice(), true, false, NextStep::Replug},
      {UpdateOutcome{}, true, true, NextStep::Replug},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(outcomeKindName(c.outcome.kind)) + " " +
                 std::string(failureReasonName(c.outcome.reason)) +
                 (c.transferStarted ? " sent" : "") + (c.timedOut ? " timed out" : ""));
    EXPECT_EQ(nextStepAfter(c.outcome, c.transferStarted, c.timedOut), c.step);
  }
}

// Answering for the person takes a newer image only, unless the caller allows more.
TEST(UpdateAttemptTest, AnsweringForThePersonTakesOnlyWhatItWasAllowed) {
  const struct {
    VersionStep step;
    bool allowOlder;
    bool allowReinstall;
    bool refused;
  } cases[] = {
      {VersionStep::Newer, false, false, false},      {VersionStep::Same, false, false, true},
      {VersionStep::Same, false, true, false},        {VersionStep::Same, true, false, true},
      {VersionStep::Older, false, false, true},       {VersionStep::Older, false, true, true},
      {VersionStep::Older, true, false, false},       {VersionStep::UnitUnknown, false, true, true},
      {VersionStep::UnitUnknown, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.step) << " older " << c.allowOlder
                                    << " reinstall " << c.allowReinstall);
    EXPECT_EQ(refusedWithoutAsking(c.step, c.allowOlder, c.allowReinstall).has_value(), c.refused);
  }
}

/// The facts of an image of the 28-byte header that holds `payload` bytes behind it.
ImageFacts headerImage(std::uint32_t payload, std::uint32_t eraseAddress = 0x08014000) {
  ImageFacts image;
  image.header.payloadLength = payload;
  image.header.eraseAddress = eraseAddress;
  image.header.pid = 0x3013;
  image.length = kImageHeaderSize + std::uint64_t{payload};
  image.headRead = kImageHeadSize;
  return image;
}

/// The facts of a ROM image of `blocks` blocks of `blockSize`, as long as its reads need
/// (`blocksHeld` of them held, all by default).
ImageFacts romImage(std::uint32_t blocks, std::uint32_t blockSize, std::uint32_t blocksHeld = 0) {
  ImageFacts image;
  writeLe32(image.head, 8, blocks * blockSize);
  writeLe32(image.head, 12, blockSize);
  image.headRead = kImageHeadSize;
  const RomLayout layout = blockSize == 1024 ? kRom0183Layout : kRomOrdinaryLayout;
  image.length = romRequiredLength(blocksHeld != 0 ? blocksHeld : blocks, blockSize, layout);
  return image;
}

// An image larger than its device can hold is refused before anything is sent, as each family
// bounds it: a ROM layout's 255 blocks, a jl product's application area (a receiver's too, for
// the jl controller it restarts as), the packet start request's 32-bit length as the transfer
// counts it, and for every image of the 28-byte header the 32-bit address space its erase
// address and length reach. The largest image each takes is not refused.
TEST(UpdateAttemptTest, AnImageLargerThanTheDeviceHoldsIsRefusedBeforeSending) {
  const std::uint16_t rom = 0x3209;
  const std::uint16_t jl = 0x3208;
  const std::uint16_t receiver = 0x3109;
  const std::uint16_t packet = 0x0001;  // a device of the default family
  const std::uint16_t handover = 0x2007;
  const struct {
    const char* name;
    std::uint16_t productId;
    std::uint32_t variant;
    ImageFacts image;
    AttemptSkip skip;
  } cases[] = {
      {"rom, 255 blocks", rom, 0, romImage(255, 512), AttemptSkip::None},
      {"rom, 256 blocks", rom, 0, romImage(256, 512), AttemptSkip::TooLarge},
      {"rom, 256 blocks announced, 255 held", rom, 0, romImage(256, 512, 255),
       AttemptSkip::InvalidImage},
      {"rom 0x0183, 255 blocks", rom, kRomVariant0183, romImage(255, 1024), AttemptSkip::None},
      {"rom 0x0183, 256 blocks", rom, kRomVariant0183, romImage(256, 1024), AttemptSkip::TooLarge},
      {"jl, its whole area", jl, 0, headerImage(kJlLargestPayload), AttemptSkip::None},
      {"jl, a byte more", jl, 0, headerImage(kJlLargestPayload + 1), AttemptSkip::TooLarge},
      {"receiver, its whole area", receiver, 0, headerImage(kJlLargestPayload), AttemptSkip::None},
      {"receiver, a byte more", receiver, 0, headerImage(kJlLargestPayload + 1),
       AttemptSkip::TooLarge},
      {"packet, the longest count", packet, 0, headerImage(0xFFFFFFE0u, 0), AttemptSkip::None},
      {"packet, a byte more", packet, 0, headerImage(0xFFFFFFE1u, 0), AttemptSkip::TooLarge},
      {"packet, to the end of the address space", packet, 0, headerImage(0x1000, 0xFFFFF000u),
       AttemptSkip::None},
      {"packet, past the address space", packet, 0, headerImage(0x1001, 0xFFFFF000u),
       AttemptSkip::TooLarge},
      {"handover, past the address space", handover, 0, headerImage(0x1001, 0xFFFFF000u),
       AttemptSkip::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnitFacts unit = listedUnit(MakerVendorId, c.productId);
    unit.deviceVariant = c.variant;
    EXPECT_EQ(skipBeforeSending(unit, Readiness::Ready, c.image, {}), c.skip);
  }
}

}  // namespace
}  // namespace vantix

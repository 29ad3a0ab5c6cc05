// SPDX-License-Identifier: MIT
// The state the dialog thread and the worker share: family flags, status words, the reply
// and report buffers and the shared image file. Flags and status words are atomic words, so a
// value written on one thread is seen whole on the other.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "device/family_flags.h"
#include "session/image_file.h"

namespace vantix {

/// `deviceVersion` while no version has been learnt.
inline constexpr std::uint32_t kVersionUnknown = 0x5A5A5A5A;
/// A version word a device reports when it has none stored.
inline constexpr std::uint32_t kVersionNone = 0xFFFFFFFF;

struct UpdateState : FamilyFlags {
  // Status words.
  Word idleFlag{0};         ///< 1: no update runs (the stop request is the session's own word)
  Word deviceVersion{0};    ///< low half version in hundredths, high half beta
  Word gamepadType{0};      ///< device type byte of the last version reply
  Word deviceVariant{0};    ///< variant from the last identify reply (0x0183 picks the layout)
  Word targetKind{0};       ///< 0..3: which jl product (1 also: a receiver was probed)
  Word bootFlag{0};         ///< 1: the device answered from its boot loader
  Word transferPending{0};  ///< 1: a jl transfer runs or waits for its device to return
  Word imageOpen{0};        ///< nonzero exactly while imageFile is open
  Word transferStage{0};    ///< packet transfer: 1 started, 2 sending, 3 done or none
  /// 1: the device's last version answer was the word of erased memory (0xFFFF, or all ones
  /// for a 32-bit word): its firmware is not whole, as an update cut off leaves it.
  Word firmwareErased{0};

  /// Payload of the last input report read by the probe, the packet worker or a jl exchange.
  std::array<std::uint8_t, 64> inReport{};
  /// Staging buffer of outgoing packet frames: byte 0 the frame length, then the frame.
  std::array<std::uint8_t, 64> outReport{};
  /// The image a receiver start or an interrupted jl transfer leaves open for the next worker.
  ImageFile imageFile;
  /// The 28-byte header of the image in imageFile, as its selection read it.
  std::array<std::uint8_t, 28> imageFileHeader{};
};

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "rom/rom_family.h"

#include <span>

#include "rom/rom_image.h"
#include "rom/rom_update.h"
#include "session/probe_steps.h"
#include "session/update_state.h"

namespace vantix {
namespace {

/// The image's 64-byte ROM header, when the file holds one.
std::optional<RomHeader> romHeaderOf(const ImageFacts& image) {
  if (image.problem != FileProblem::None || image.headRead < kRomHeaderSize) {
    return std::nullopt;
  }
  return parseRomHeader(std::span<const std::uint8_t>(image.head.data(), kRomHeaderSize));
}

class RomFamily final : public ProtocolFamily {
 public:
  std::string_view name() const override { return "rom"; }
  std::span<const DeviceKind> kinds() const override {
    static constexpr DeviceKind kinds[] = {
        {"rom_controller", "controller (ROM commands)", "手柄（ROM 命令）"},
        {"rom_controller_with_loader", "controller with boot loader (ROM commands)",
         "带引导程序的手柄（ROM 命令）"},
    };
    return kinds;
  }
  std::span<const ImageKind> imageKinds() const override {
    static constexpr ImageKind kinds[] = {
        {"rom_controller", "rom_ordinary", "controllers with ROM commands (ordinary layout)",
         "手柄（ROM 命令，普通布局）", 0},
        {"rom_controller_0183", "rom_0x0183", "controllers with ROM commands (layout 0x0183)",
         "手柄（ROM 命令，0x0183 布局）", kRomVariant0183},
    };
    return kinds;
  }

  bool claims(const UnitFacts& unit) const override {
    return unit.fam3209 != 0 || unit.fam320A != 0;
  }

  void probe(UpdateSession& session) const override {
    sendIdentifyQuery(session);
    identifyReadLoop(session);
  }

  // A device with its own boot loader keeps the version it told across a new probe.
  bool keepsVersionAcrossProbe(const UnitFacts& unit) const override { return unit.fam320A != 0; }

  std::optional<std::string_view> layoutName(const UnitFacts& unit) const override {
    return romLayoutFor(unit.deviceVariant).name;
  }

  WorkerRoutine worker() const override { return runRomUpdate; }

  // A ROM image fits when its headers and checksums are whole for the device's layout.
  FormatMatch match(const ImageFacts& image, std::uint32_t variant) const override {
    const std::optional<RomHeader> header = romHeaderOf(image);
    return header && checkRomImage(*header, image.length, romLayoutFor(variant)) ==
                         RomImageProblem::None
               ? FormatMatch::Exact
               : FormatMatch::None;
  }

  FormatMatch matchAnyVariant(const ImageFacts& image) const override {
    const std::optional<RomHeader> header = romHeaderOf(image);
    for (const RomLayout& layout : kRomLayouts) {
      if (header && checkRomImage(*header, image.length, layout) == RomImageProblem::None) {
        return FormatMatch::Exact;
      }
    }
    return FormatMatch::None;
  }

  // The flash a layout's blocks reach: a block number travels in one byte, so a device takes at
  // most 255 blocks of its layout's size. An image of that block size that announces more
  // blocks, and holds them, is a ROM image too large for the device.
  bool tooLarge(const ImageFacts& image, std::uint32_t variant) const override {
    const std::optional<RomHeader> header = romHeaderOf(image);
    const RomLayout layout = romLayoutFor(variant);
    if (!header || header->blockSize != romLayoutBlockSize(layout)) {
      return false;
    }
    const std::uint32_t blocks = romBlockCount(*header);
    return blocks > kRomMaxBlocks &&
           image.length >= romRequiredLength(blocks, header->blockSize, layout);
  }

  // ROM devices and images store their numbers digit-coded (0x0112 is 1.12).
  FirmwareVersion imageVersion(const ImageFacts& image) const override {
    // Read from the bytes the file has (the rest are zero), whatever its length.
    const RomHeader header = parseRomHeader(image.head);
    return {codeNumber(header.version, NumberCoding::DigitCoded),
            codeNumber(header.beta, NumberCoding::DigitCoded)};
  }

  std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const override {
    return versionFromWord(unit.deviceVersion, NumberCoding::DigitCoded);
  }
};

}  // namespace

const ProtocolFamily& romFamily() {
  static const RomFamily family;
  return family;
}

}  // namespace vantix

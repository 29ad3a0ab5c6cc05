// SPDX-License-Identifier: MIT
// A protocol family: everything the core needs to know of one way of updating a device, and
// nothing else. Each family lives in a folder of its own and is listed once in the registry;
// the dialog, the probe, the device survey and the front ends ask the registry for the family
// of a unit (from its facts) and talk to it only through this interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "session/firmware_version.h"
#include "session/image_facts.h"
#include "session/image_products.h"
#include "session/unit_facts.h"
#include "session/update_session.h"

namespace vantix {

/// A kind of device a family serves: the stable word scripts and records use, and what the
/// device lists call it in each language.
struct DeviceKind {
  std::string_view word;  ///< "rom_controller", "jl_boot_loader", ...
  std::string_view english;
  std::string_view chinese;
};

/// A kind of image a family's devices take, for the devices of one layout variant: how `info`
/// names the devices it is for, in words scripts read and in each language.
struct ImageKind {
  std::string_view deviceWord;  ///< the devices it is for, as `info DIR` says ("jl_controller")
  std::string_view word;        ///< the kind of image, as `info IMAGE` says ("jl", "rom_0x0183")
  std::string_view english;     ///< the devices it is for, as `info IMAGE` lists them
  std::string_view chinese;
  std::uint32_t variant = 0;  ///< the layout variant of those devices
};

class ProtocolFamily {
 public:
  virtual ~ProtocolFamily() = default;

  /// A short name for logs and the update history ("rom", "jl", ...).
  virtual std::string_view name() const = 0;

  /// Whether the unit is one of this family's, from the family words its ids select (the
  /// registry asks the families in its order; the first that claims wins).
  virtual bool claims(const UnitFacts& unit) const = 0;

  /// The kinds of device this family serves, with their words.
  virtual std::span<const DeviceKind> kinds() const { return {}; }
  /// The kinds of image this family's devices take, one for each layout variant the family
  /// tells apart (none for a family whose devices take another family's images).
  virtual std::span<const ImageKind> imageKinds() const { return {}; }
  /// The kind of the unit once it has been asked; `listed` is the kind its ids are listed as
  /// (a device may tell that it is in its boot loader).
  virtual std::string_view kindAfterProbe(const UnitFacts& /*unit*/,
                                          std::string_view listed) const {
    return listed;
  }

  /// The name of the layout the device told it has, for a family whose devices come in more
  /// than one; nothing otherwise.
  virtual std::optional<std::string_view> layoutName(const UnitFacts& /*unit*/) const {
    return std::nullopt;
  }

  /// Asks the device the link holds who it is (version, layout variant, readiness) and leaves
  /// the answers in the link's words, for the caller to keep as that unit's facts. Runs with
  /// the device opened and no worker running on the link.
  virtual void probe(UpdateSession& session) const = 0;
  /// Whether asking makes the device restart (a look at the devices must never ask it).
  virtual bool probeRestartsDevice() const { return false; }
  /// Whether the version learnt earlier stays across a new probe of the device.
  virtual bool keepsVersionAcrossProbe(const UnitFacts& /*unit*/) const { return false; }
  /// Whether the device, probed again after an update ended well, tells the version it holds
  /// now: not when asking restarts it, nor when its probe leaves the version learnt earlier.
  virtual bool tellsVersionAfterUpdate(const UnitFacts& unit) const {
    return !probeRestartsDevice() && !keepsVersionAcrossProbe(unit);
  }

  /// The update worker of this family; nothing for a family whose devices, once probed, speak
  /// another family's protocol (the registry then asks the next family that claims).
  virtual WorkerRoutine worker() const = 0;
  /// When this family's device comes back while its transfer is unfinished: whether the update
  /// goes on by itself.
  virtual bool resumesOnReturn(const UnitFacts& /*unit*/) const { return false; }
  /// Whether a device of this family coming back takes the image an earlier run left open (a
  /// receiver hands its image to the controller it restarts as).
  virtual bool takesKeptImage() const { return false; }

  /// How well the image matches this family's format for a device of `variant`.
  virtual FormatMatch match(const ImageFacts& image, std::uint32_t variant) const = 0;
  /// The best match over every variant of the family's devices.
  virtual FormatMatch matchAnyVariant(const ImageFacts& image) const { return match(image, 0); }
  /// Whether the image, whole in the family's format, holds more than a device of `variant`
  /// can take: more than its flash holds, or more than the family's protocol can announce.
  /// Such an image is refused before the question; nothing of it is sent.
  virtual bool tooLarge(const ImageFacts& /*image*/, std::uint32_t /*variant*/) const {
    return false;
  }

  /// The product code the image names, for the families whose images name one.
  virtual std::optional<std::uint32_t> imageProduct(const ImageFacts& /*image*/) const {
    return std::nullopt;
  }
  /// Whether the image is built for the device's product, as far as the family can tell from
  /// what the device has told (`targetKind` 0 while it has not), and where its update compares
  /// the product at all.
  virtual bool namesProduct(const ImageFacts& /*image*/, const UnitFacts& /*unit*/) const {
    return true;
  }

  /// Whether the image names one of the products this family's devices run, so that some
  /// device of the family takes it (true for a family whose images name no product).
  virtual bool namesOwnProduct(const ImageFacts& /*image*/) const { return true; }
  /// The product code the unit has told it runs, for the families whose images name one;
  /// nothing while it has not told.
  virtual std::optional<std::uint32_t> deviceProduct(const UnitFacts& /*unit*/) const {
    return std::nullopt;
  }

  /// Whether a look at the devices that finds the unit, with its version known, may offer its
  /// update on the button; false leaves the readiness as the unit's probe or update set it. No
  /// unit is offered while its transfer waits to go on.
  virtual bool readyOnNotice(const UnitFacts& unit) const { return unit.transferPending == 0; }

  /// The lowest image version (in hundredths) the session's device takes, as its last run
  /// learnt it; nothing for a family whose devices take every version.
  virtual std::optional<std::uint32_t> versionFloor(UpdateSession& /*session*/) const {
    return std::nullopt;
  }

  /// Whether the family's confirmation shows the device's version beside the image's.
  virtual bool promptShowsDeviceVersion() const { return true; }

  /// The image's version as the confirmation shows it.
  virtual FirmwareVersion imageVersion(const ImageFacts& image) const = 0;
  /// The device's version as the confirmation shows it; nothing when none was learnt.
  virtual std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const = 0;
};

/// A family whose images are the 28-byte header and its payload, with plain version numbers:
/// the image's version is the header's, the device's is the version word it told.
class HeaderImageFamily : public ProtocolFamily {
 public:
  FormatMatch match(const ImageFacts& image, std::uint32_t /*variant*/) const override {
    return matchHeaderImage(image);
  }
  // The header gives the payload's erase address and length in 32 bits: a payload that would
  // run past the end of that address space fits no device.
  bool tooLarge(const ImageFacts& image, std::uint32_t /*variant*/) const override {
    return holdsWholePayload(image.header, image.length) &&
           std::uint64_t{image.header.eraseAddress} + image.header.payloadLength > std::uint64_t{1}
                                                                                       << 32;
  }
  FirmwareVersion imageVersion(const ImageFacts& image) const override {
    return {image.header.version, image.header.beta};
  }
  std::optional<FirmwareVersion> deviceVersion(const UnitFacts& unit) const override {
    return versionFromWord(unit.deviceVersion, NumberCoding::Plain);
  }
};

/// The largest payload a jl product takes. Neither of the jl ways of updating tells the size
/// of the application area before the transfer (the layout query gives only the bytes to skip
/// and the erase block size, the boot loader only its addresses), so this is the largest area
/// the emulated jl models have: the product's memory and the boot loader's flash behind its
/// write base, 256 KiB each. The image header itself would announce up to 4 GiB.
inline constexpr std::uint32_t kJlLargestPayload = 0x40000;

/// A header-image family whose images name the jl product they are built for (the jl
/// controllers, and the receivers, which restart as one).
class JlProductFamily : public HeaderImageFamily {
 public:
  std::optional<std::uint32_t> imageProduct(const ImageFacts& image) const override {
    return image.header.pid;
  }
  // Only the update of a device that has told its jl product (a receiver when probed, a jl
  // controller when its update asks its state) compares the product the image names; a
  // controller that answers from its boot loader, or has not told, takes the image whatever
  // product it names, as its update does.
  bool namesProduct(const ImageFacts& image, const UnitFacts& unit) const override {
    const std::uint32_t own = unit.bootFlag != 0 ? 0 : jlProductCode(unit.targetKind);
    return own == 0 || image.header.pid == own;
  }
  bool namesOwnProduct(const ImageFacts& image) const override {
    return isJlProductCode(image.header.pid);
  }
  // A receiver hands its image to the jl controller it restarts as: the same bound.
  bool tooLarge(const ImageFacts& image, std::uint32_t variant) const override {
    return HeaderImageFamily::tooLarge(image, variant) ||
           (holdsWholePayload(image.header, image.length) &&
            image.header.payloadLength > kJlLargestPayload);
  }
  std::optional<std::uint32_t> deviceProduct(const UnitFacts& unit) const override {
    const std::uint32_t own = jlProductCode(unit.targetKind);
    return own != 0 ? std::optional(own) : std::nullopt;
  }
  // A unit that told it runs the first or the second jl product (a receiver, once probed,
  // counts as the first), or that answered from its boot loader, keeps the readiness its probe
  // or its update set.
  bool readyOnNotice(const UnitFacts& unit) const override {
    return unit.targetKind != 1 && unit.targetKind != 2 && unit.bootFlag != 1 &&
           HeaderImageFamily::readyOnNotice(unit);
  }
};

}  // namespace vantix

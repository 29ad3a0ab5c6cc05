// SPDX-License-Identifier: MIT
// The registry of protocol families: the one table the core asks which family a device
// belongs to, which worker updates it and whether an image fits it. The built-in families are
// listed here once; a family of the tests' own is added ahead of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_table.h"
#include "ports/files.h"
#include "ports/ui_language.h"
#include "session/protocol_family.h"

namespace vantix {

/// The families in the order they are asked: the first that claims a device is its family.
/// The packet family claims every device, so it comes last.
const std::vector<const ProtocolFamily*>& protocolFamilies();

/// Adds a family ahead of the built-in ones, with the device rows discovery is to accept for
/// it. Done before any device is looked for (a test's set-up); the family lives on.
void addProtocolFamily(const ProtocolFamily& family, const std::vector<DeviceRow>& rows);

/// The family of this name; nothing for a name no family has.
const ProtocolFamily* familyNamed(std::string_view name);

/// The kind of device called `word`, of whichever family serves it; nothing for a word no
/// family has (the lists then show the word itself).
const DeviceKind* deviceKindNamed(std::string_view word);

/// The family of a unit.
const ProtocolFamily& familyOf(const UnitFacts& unit);

/// The family of a device with these ids, as discovery would accept it.
const ProtocolFamily& familyOfDevice(std::uint16_t vendorId, std::uint16_t productId);

/// The family whose worker updates a unit: the first family that claims it and has a worker
/// of its own.
const ProtocolFamily& workerFamilyOf(const UnitFacts& unit);

/// The worker that updates a unit: that of workerFamilyOf(unit).
WorkerRoutine workerFor(const UnitFacts& unit);

/// Whether a device of `family` (with its layout `variant`) can take the image: it fits when
/// it matches the family's format exactly, or loosely while no other family's format matches it
/// exactly; it is another family's when another family's format matches it exactly; it is too
/// large when it is whole in the family's format but holds more than the device can take (see
/// ProtocolFamily::tooLarge); otherwise no image the updater knows.
ImageFit fitFor(const ImageFacts& image, const ProtocolFamily& family, std::uint32_t variant);

/// Whether the image at `path` can go to the unit, read through `files`: its fit (fitFor) for
/// the unit's family and layout; Fits for a file that cannot be read (the worker says so
/// itself), Invalid for a file too short for an image header.
ImageFit imageFitsDevice(FileSystem& files, const std::string& path, const UnitFacts& unit);

/// The front ends' own lines under the confirmation of the image (its headers read) for the unit
/// (see confirmationNote), in the versions as the unit's family stores them; with the device's
/// version unless the question shows it (`promptShowsDevice`).
std::string confirmationNoteFor(const ImageFacts& image, const UnitFacts& unit,
                                bool promptShowsDevice, UiLanguage& language);

/// A kind of image of one family (see ProtocolFamily::imageKinds).
struct FamilyImageKind {
  const ProtocolFamily* family;
  const ImageKind* kind;
};

/// The kinds of image the image is, in the families' order: those whose family's fit check
/// takes it for a device of the kind's layout, as `update` checks it.
std::vector<FamilyImageKind> imageKindsFitting(const ImageFacts& image);

/// The kinds of image an image read whole is made for, in the families' order: those it fits
/// that some device of the family takes, for the product the image names where its family's
/// images name one (an image of none of the family's products is for none of its devices).
std::vector<FamilyImageKind> imageKindsMadeFor(const ImageFacts& image);

/// The families an image is made for: those whose format it matches exactly, or loosely when
/// none matches exactly.
std::vector<const ProtocolFamily*> familiesFor(const ImageFacts& image);

}  // namespace vantix

// SPDX-License-Identifier: MIT
#include "families/registry.h"

#include "handover/handover_family.h"
#include "jl/jl_family.h"
#include "packet/packet_family.h"
#include "receiver/receiver_family.h"
#include "rom/rom_family.h"
#include "session/unit_facts.h"

namespace vantix {
namespace {

// Keeps an ordered list of protocol families and answers questions about units and images by
// walking it. Unit lookups stop at the first family that qualifies and fall back to the packet
// family, so the order decides between overlapping claims. Image checks weigh a family's own match
// against the others', with fitFor as the shared step behind imageFitsDevice and both lists of
// image kinds. The list is built on the first call and holds bare pointers, so a family must
// outlive its use here.
std::vector<const ProtocolFamily*>& families() {
  static std::vector<const ProtocolFamily*> list{&jlFamily(), &receiverFamily(), &romFamily(),
                                                 &handoverFamily(), &packetFamily()};
  return list;
}

}  // namespace

const std::vector<const ProtocolFamily*>& protocolFamilies() {
  return families();
}

void addProtocolFamily(const ProtocolFamily& family, const std::vector<DeviceRow>& rows) {
  // The rows go in before the duplicate check, so a second call with a known family still passes
  // its rows on, while its place in the list stays the same.
  for (const DeviceRow& row : rows) {
    addDeviceRow(row);
  }
  for (const ProtocolFamily* known : families()) {
    if (known == &family) {
      return;
    }
  }
  // The newest goes first: adding A and then B gives B, A, then the built-in ones. The insertion
  // invalidates iterators, so this must not run while a loop walks the list.
  families().insert(families().begin(), &family);
}

const ProtocolFamily* familyNamed(std::string_view name) {
  for (const ProtocolFamily* family : families()) {
    if (family->name() == name) {
      return family;
    }
  }
  return nullptr;
}

const DeviceKind* deviceKindNamed(std::string_view word) {
  for (const ProtocolFamily* family : protocolFamilies()) {
    for (const DeviceKind& kind : family->kinds()) {
      if (kind.word == word) {
        return &kind;
      }
    }
  }
  return nullptr;
}

const ProtocolFamily& familyOf(const UnitFacts& unit) {
  for (const ProtocolFamily* family : families()) {
    if (family->claims(unit)) {
      return *family;
    }
  }
  return packetFamily();
}

const ProtocolFamily& familyOfDevice(std::uint16_t vendorId, std::uint16_t productId) {
  return familyOf(listedUnit(vendorId, productId));
}

// Can differ from familyOf: a claiming family whose worker() is null is passed over, and a later
// claimant supplies the worker.
const ProtocolFamily& workerFamilyOf(const UnitFacts& unit) {
  for (const ProtocolFamily* family : families()) {
    if (family->claims(unit) && family->worker() != nullptr) {
      return *family;
    }
  }
  return packetFamily();
}

WorkerRoutine workerFor(const UnitFacts& unit) {
  return workerFamilyOf(unit).worker();
}

ImageFit fitFor(const ImageFacts& image, const ProtocolFamily& family, std::uint32_t variant) {
  const bool tooLarge = image.problem == FileProblem::None && family.tooLarge(image, variant);
  const FormatMatch own = family.match(image, variant);
  if (own == FormatMatch::Exact) {
    return tooLarge ? ImageFit::TooLarge : ImageFit::Fits;
  }
  // Comes before the size and loose results are used, so an image that matches this family loosely
  // and another one exactly is WrongFamily. The family itself is skipped: matching it exactly
  // under a different variant does not count as another family's image.
  for (const ProtocolFamily* other : families()) {
    if (other != &family && other->matchAnyVariant(image) == FormatMatch::Exact) {
      return ImageFit::WrongFamily;
    }
  }
  // An image whole in the family's format but for more than its devices hold (a ROM image of
  // more than 255 blocks) matches no layout, yet it is too large rather than no image.
  if (tooLarge) {
    return ImageFit::TooLarge;
  }
  return own == FormatMatch::Loose ? ImageFit::Fits : ImageFit::Invalid;
}

ImageFit imageFitsDevice(FileSystem& files, const std::string& path, const UnitFacts& unit) {
  const ImageFacts image = readImageFacts(files, path);
  // A file that cannot be opened goes on to the open, which fails with its own reason; one
  // too short for a header holds no version to ask about and no image to send.
  if (image.problem != FileProblem::None && image.problem != FileProblem::TooShort) {
    return ImageFit::Fits;
  }
  if (image.problem != FileProblem::None) {
    return ImageFit::Invalid;
  }
  // The format is judged by the first claiming family, even where workerFamilyOf picks a later one
  // for the update.
  return fitFor(image, familyOf(unit), unit.deviceVariant);
}

std::string confirmationNoteFor(const ImageFacts& image, const UnitFacts& unit,
                                bool promptShowsDevice, UiLanguage& language) {
  const ProtocolFamily& family = familyOf(unit);
  return confirmationNote(language, promptShowsDevice, family.imageVersion(image),
                          family.deviceVersion(unit));
}

std::vector<FamilyImageKind> imageKindsFitting(const ImageFacts& image) {
  std::vector<FamilyImageKind> kinds;
  for (const ProtocolFamily* family : families()) {
    for (const ImageKind& kind : family->imageKinds()) {
      if (fitFor(image, *family, kind.variant) == ImageFit::Fits) {
        kinds.push_back({family, &kind});
      }
    }
  }
  return kinds;
}

std::vector<FamilyImageKind> imageKindsMadeFor(const ImageFacts& image) {
  std::vector<FamilyImageKind> kinds;
  if (image.problem != FileProblem::None) {
    return kinds;
  }
  for (const FamilyImageKind& fit : imageKindsFitting(image)) {
    if (fit.family->namesOwnProduct(image)) {
      kinds.push_back(fit);
    }
  }
  return kinds;
}

std::vector<const ProtocolFamily*> familiesFor(const ImageFacts& image) {
  std::vector<const ProtocolFamily*> exact;
  std::vector<const ProtocolFamily*> loose;
  for (const ProtocolFamily* family : families()) {
    const FormatMatch match = family->matchAnyVariant(image);
    if (match == FormatMatch::Exact) {
      exact.push_back(family);
    } else if (match == FormatMatch::Loose) {
      loose.push_back(family);
    }
  }
  // One exact match drops the loose ones entirely: A exact with B and C loose gives just A.
  return exact.empty() ? loose : exact;
}

}  // namespace vantix

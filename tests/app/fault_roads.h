// SPDX-License-Identifier: MIT
// The fault matrix: one family's road through the dialog, with the world moving under it:
// another device is plugged in (one of another maker, or one the program serves at a port the
// bus lists before ours), our device leaves for good, leaves and comes back, or falls silent, at
// each stage an update can be in. Every run must end within its bound in a defined
// state, and a success message must mean that the device holds the image. A road is an
// emulated device and an image it takes; each family's tests bring their own roads and say how
// each fault ends on them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/outcome.h"
#include "sim/emulated_models.h"

namespace vantix::faults {

enum class Stage { FileDialog, Confirmation, Start, MidTransfer, LastBlock, AfterSuccess };
enum class Fault {
  UnrelatedArrives,         ///< a HID device of another maker
  OtherFamilyArrivesFirst,  ///< a served device of another family, listed before ours
  TwinArrivesFirst,         ///< a second unit of our model, listed before ours
  LeavesForGood,
  LeavesAndComesBack,
  FallsSilent,
};

/// Whether the fault is another device's arrival, which leaves our update as it was.
bool anotherArrives(Fault fault);

const char* name(Stage stage);
const char* name(Fault fault);

/// An emulated device and the image it takes whole.
struct Road {
  std::string name;
  std::function<sim::EmulatedDevice()> device;  ///< a fresh device for each run
  sim::SampleImage image;
  /// Whether the family takes an interrupted transfer up again when its device comes back.
  bool resumes = false;
  /// A fresh device the program serves, of another family than the road's.
  std::function<sim::EmulatedDevice()> otherFamily;
};

/// Whether the family of the device takes an interrupted transfer up again when the device
/// comes back: what its family says of the update's unit in the middle of a clean transfer.
bool resumesMidTransfer(const std::function<sim::EmulatedDevice()>& device,
                        const sim::SampleImage& image);

/// How each fault at each stage ends the road.
using ExpectedEnd = std::function<UpdateOutcome(Fault, Stage)>;

/// Every fault at every stage: each run ends within its bound in a defined state, asks at most
/// once, never claims a success the device does not hold, and ends as `expectedEnd` says.
void checkEveryFault(const Road& road, const ExpectedEnd& expectedEnd);

/// The device falls silent after any one report (every report of one block around the middle
/// and the end, every tenth elsewhere): never a false success.
void checkSilenceSweep(const Road& road);

}  // namespace vantix::faults

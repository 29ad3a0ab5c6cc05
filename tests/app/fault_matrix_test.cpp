// SPDX-License-Identifier: MIT
// The fault matrix over every emulated model the program offers, with how each fault ends on
// each of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/fault_roads.h"

namespace vantix::faults {
namespace {

/// The road of emulated model `model`, with its sample image.
Road roadOf(const std::string& model) {
  // A served device of another family, chosen to be the hardest to tell from ours: beside a
  // receiver, the jl device it hands over to; beside the 2007 controller, the packet device its
  // boot loader speaks like.
  const std::map<std::string, std::string> otherFamily{
      {"rom", "jl"},      {"rom-0183", "jl"},   {"packet", "rom"},  {"jl", "packet"},
      {"jl-boot", "rom"}, {"jl-normal", "rom"}, {"receiver", "jl"}, {"handover", "packet"}};
  const std::string other = otherFamily.at(model);
  const auto device = [model] { return *sim::makeEmulatedDevice(model); };
  const sim::SampleImage image = sim::sampleImageFor(model);
  return {model, device, image, resumesMidTransfer(device, image),
          [other] { return *sim::makeEmulatedDevice(other); }};
}

/// How a run ends, by road, fault and stage; the first row that holds decides (an empty list
/// holds for all).
struct EndRow {
  std::vector<std::string> roads;
  std::vector<Fault> faults;
  std::vector<Stage> stages;
  UpdateOutcome end;
};

UpdateOutcome expectedEnd(const std::string& road, Fault fault, Stage stage) {
  using enum Fault;
  using enum Stage;
  const UpdateOutcome ok = UpdateOutcome::succeeded();
  const UpdateOutcome waits = UpdateOutcome::awaitingDevice();
  const auto failed = [](FailureReason reason) { return UpdateOutcome::failed(reason); };
  const std::vector<std::string> rom{"rom", "rom-0183"}, packet{"packet", "handover"};
  const std::vector<Fault> leaves{LeavesForGood, LeavesAndComesBack};
  const std::vector<EndRow> rows{
      {{}, {UnrelatedArrives, OtherFamilyArrivesFirst, TwinArrivesFirst}, {}, ok},
      {{}, {}, {AfterSuccess}, ok},
      // A device whose handle says it has left is reported as having left, whatever the
      // worker was doing (a ROM write, the read after the last block); one that stays
      // connected and silent as silent.
      {rom, leaves, {}, failed(FailureReason::DeviceLeft)},
      {rom, {}, {}, failed(FailureReason::DeviceSilent)},
      // The last report of a packet or jl transfer comes after the device holds the image, and
      // the check after the success asks the device again. Gone for good or silent from that
      // report on, it tells no version where its family could: a receiver's road too, whose
      // image the jl device it restarted as took (the receiver's own family cannot tell, the
      // jl device's can). A packet device that leaves with the finish command comes back
      // without it: it tells the version word of erased memory, none, as it holds no whole
      // firmware.
      {{}, {LeavesForGood, FallsSilent}, {LastBlock}, failed(FailureReason::VersionUnread)},
      {packet, {LeavesAndComesBack}, {LastBlock}, failed(FailureReason::VersionUnread)},
      {{}, {}, {LastBlock}, ok},
      {packet, leaves, {}, failed(FailureReason::DeviceLeft)},
      {packet, {FallsSilent}, {}, failed(FailureReason::DeviceSilent)},
      {{"jl-normal"}, leaves, {}, failed(FailureReason::DeviceLeft)},
      {{"jl-normal"}, {}, {}, failed(FailureReason::DeviceSilent)},
      // A receiver gone before its start request cannot be written to; gone with its start
      // request, it may be handing over: the run waits for the jl device. Back as itself, the
      // hand-over did not happen.
      {{"receiver"}, leaves, {FileDialog, Confirmation}, failed(FailureReason::DeviceLeft)},
      {{"receiver"}, {LeavesAndComesBack}, {Start}, failed(FailureReason::DeviceError)},
      // The jl roads take an interrupted transfer up again when the device comes back, and
      // wait for it while it is gone or silent.
      {{}, {LeavesAndComesBack}, {}, ok},
      {{}, {}, {}, waits},
  };
  const auto holds = [](const auto& list, const auto& value) {
    return list.empty() || std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const EndRow& row : rows) {
    if (holds(row.roads, road) && holds(row.faults, fault) && holds(row.stages, stage)) {
      return row.end;
    }
  }
  return {};
}

class FaultMatrixTest : public ::testing::TestWithParam<std::string> {};

TEST_P(FaultMatrixTest, EveryFaultEndsInADefinedStateAndSuccessMeansTheImageIsThere) {
  const std::string model = GetParam();
  checkEveryFault(roadOf(model),
                  [&model](Fault fault, Stage stage) { return expectedEnd(model, fault, stage); });
}

// A device that falls silent after any one report: whatever the worker's last good reply was,
// it is never taken for the answer that proves the image is there.
TEST_P(FaultMatrixTest, FallingSilentAfterAnyReportNeverEndsInAFalseSuccess) {
  checkSilenceSweep(roadOf(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, FaultMatrixTest, ::testing::ValuesIn(sim::emulatedModelNames()),
                         [](const ::testing::TestParamInfo<std::string>& road) {
                           std::string id = road.param;
                           for (char& c : id) {
                             c = c == '-' ? '_' : c;
                           }
                           return id;
                         });

}  // namespace
}  // namespace vantix::faults

// SPDX-License-Identifier: MIT
#include "sim/sim_bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "sim/scripted_model.h"
#include "support/virtual_clock.h"

namespace vantix::sim {
namespace {

using namespace std::chrono_literals;

// Drives the emulated bus and the virtual clock together, with no hardware and no real delays.
// Each bus test plugs in a ScriptedModel whose callback answers a written report through its
// DeviceEndpoint, then checks the outcome through handles, sink notices or the wire log. A read
// that has to wait moves the virtual clock, so delays can be compared exactly. The last test takes
// the clock alone and needs a second thread, since a waiting thread does not move time itself.
class RecordingSink : public DeviceChangeSink {
 public:
  void postDeviceChange(DeviceChange event) override { events.push_back(event); }
  std::vector<DeviceChange> events;
};

TEST(SimBusTest, ReplugUnderANewIdentityAnnouncesRemovalAndArrival) {
  test::VirtualClock clock;
  SimBus bus(clock);
  RecordingSink sink;
  ASSERT_TRUE(bus.registerSink(&sink));

  // A receiver that, on its start request, comes back as a jl device.
  auto jl = std::make_shared<ScriptedModel>();
  auto receiver =
      std::make_shared<ScriptedModel>([&](std::span<const std::uint8_t>, DeviceEndpoint& ep) {
        // This runs in answer to the write below, which still counts as a success; it is the next
        // write on that handle that fails.
        ep.reenumerate(0x1209, 0x3208, jl);
      });
  const std::string before = bus.plug(0x1209, 0x3109, receiver);
  auto handle = bus.open(before, HidAccess::ReadWrite);
  ASSERT_TRUE(handle);
  const std::uint8_t report[] = {0x81, 0x05, 0x00, 0x51};
  EXPECT_TRUE(handle->write(report));

  const auto devices = bus.enumerate();
  ASSERT_EQ(devices.size(), 1u);
  // A new identity must bring a new path, and the product id shows that the one device left is the
  // replacement.
  EXPECT_NE(devices[0].path, before);
  EXPECT_EQ(devices[0].productId, 0x3208);
  // The first pair of notices comes from plug, so the sink has to be registered before it; the
  // other two pairs come from the re-enumeration, removal first.
  EXPECT_EQ(sink.events,
            (std::vector<DeviceChange>{DeviceChange::Arrival, DeviceChange::NodesChanged,
                                       DeviceChange::RemoveComplete, DeviceChange::NodesChanged,
                                       DeviceChange::Arrival, DeviceChange::NodesChanged}));
  // The old handle belongs to a device that has gone: writes fail, reads wait out their time.
  EXPECT_FALSE(handle->write(report));
  InputReport input{};
  const auto start = clock.now();
  EXPECT_EQ(handle->read(input, 200ms), ReadResult::DeviceGone);
  EXPECT_EQ(clock.now() - start, 200ms);
  // The bus was given a plain pointer and outlives the sink, which is declared after it and so
  // destroyed first.
  bus.unregisterSink(&sink);
}

TEST(SimBusTest, RepliesArriveInOrderAfterTheirDelayOnTheVirtualClock) {
  test::VirtualClock clock;
  SimBus bus(clock);
  auto model =
      std::make_shared<ScriptedModel>([](std::span<const std::uint8_t> report, DeviceEndpoint& ep) {
        const std::uint8_t first[] = {report[1]};
        const std::uint8_t second[] = {static_cast<std::uint8_t>(report[1] + 1)};
        // The second argument comes back as byte 0 and the payload from byte 1: writing {0x00,
        // 0x10} yields {0, 0x10} at once and {7, 0x11} after 50 ms.
        ep.sendInput(first, 0, 0ms);
        ep.sendInput(second, 7, 50ms);
      });
  const std::string path = bus.plug(0x1209, 0x3209, model);
  auto handle = bus.open(path, HidAccess::ReadWrite);
  const std::uint8_t out[] = {0x00, 0x10};
  ASSERT_TRUE(handle->write(out));

  InputReport input{};
  ASSERT_EQ(handle->read(input, 10ms), ReadResult::Report);
  EXPECT_EQ(input[0], 0);
  EXPECT_EQ(input[1], 0x10);
  // The second reply is not there within 10 ms...
  EXPECT_EQ(handle->read(input, 10ms), ReadResult::TimedOut);
  // ...but comes within 200 ms, 50 ms after it was sent.
  ASSERT_EQ(handle->read(input, 200ms), ReadResult::Report);
  EXPECT_EQ(input[0], 7);
  EXPECT_EQ(input[1], 0x11);
  // The first read took no time, the timed-out one 10 ms, and the last only the 40 ms still
  // missing, not its full 200 ms.
  EXPECT_EQ(clock.now(), 50ms);

  const auto log = bus.wireLog();
  // One write and two replies; the last record carries its delivery time, and its one-byte payload
  // has been filled up to a whole report.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].direction, WireRecord::Direction::HostToDevice);
  EXPECT_EQ(log[0].bytes, (std::vector<std::uint8_t>{0x00, 0x10}));
  EXPECT_EQ(log[2].time, 50ms);
  EXPECT_EQ(log[2].bytes.size(), kInputReportSize);
}

TEST(SimBusTest, EachReadHandleGetsReportsSentAfterItOpened) {
  test::VirtualClock clock;
  SimBus bus(clock);
  auto model = std::make_shared<ScriptedModel>(
      [](std::span<const std::uint8_t> report, DeviceEndpoint& ep) { ep.sendInput(report); });
  const std::string path = bus.plug(0x1209, 0x3209, model);
  auto writer = bus.open(path, HidAccess::Write);
  auto early = bus.open(path, HidAccess::Read);
  const std::uint8_t out[] = {0x00, 0x01};
  ASSERT_TRUE(writer->write(out));
  auto late = bus.open(path, HidAccess::Read);
  InputReport input{};
  // With a bound of 0 ms a read takes only what is already queued for its handle.
  EXPECT_EQ(early->read(input, 0ms), ReadResult::Report);
  EXPECT_EQ(late->read(input, 0ms), ReadResult::TimedOut);
  // This handle was open before the report was sent, so its access mode alone explains the
  // time-out.
  EXPECT_EQ(writer->read(input, 0ms), ReadResult::TimedOut) << "a write-only handle reads nothing";
}

TEST(VirtualClockTest, WaitForEndsWhenReadyOrWhenOtherThreadsMoveTimePastTheDeadline) {
  test::VirtualClock clock;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    // Three pauses make 300 ms, well short of the 1000 ms bound, so the wait can only succeed
    // through `done`.
    for (int i = 0; i < 3; ++i) {
      clock.sleepFor(100ms);
    }
    done = true;
    // The last pause wakes the waiter before `done` is set; without this call it could sleep on
    // with nobody left to move time.
    clock.notify();
  });
  EXPECT_TRUE(clock.waitFor([&] { return done.load(); }, 1000ms));
  worker.join();

  // The other thread moves time until the wait is over; a fixed number of pauses could all be
  // taken before the wait begins, and the wait would then stand still.
  const auto start = clock.now();
  std::atomic<bool> waited{false};
  std::thread slow([&] {
    while (!waited) {
      clock.sleepFor(100ms);
    }
  });
  EXPECT_FALSE(clock.waitFor([] { return false; }, 1000ms));
  waited = true;
  // At least, not exactly: the other thread may pause again before the wait has noticed its
  // deadline.
  EXPECT_GE(clock.now() - start, 1000ms);
  slow.join();
  // Three pauses from the first worker, and at least ten of 100 ms to cover the second wait's 1000
  // ms.
  EXPECT_GE(clock.sleeps().size(), 3u + 10u);
}

// Once threads take part in the clock's waits, time moves by itself when every one of them
// waits, to the earliest end of their waits; never while one of them runs, nor while one is
// counted but not started yet.
TEST(VirtualClockTest, TimeMovesByItselfOnlyWhenEveryThreadThatTakesPartWaits) {
  test::VirtualClock clock;
  const ClockShare driver = ClockShare::ofThisThread(clock);
  std::atomic<bool> go{false};
  std::atomic<bool> ended{false};
  std::chrono::nanoseconds endedAt{};
  ClockShare share(clock);  // counted from here, though the thread has not started
  std::thread other([&, share = std::move(share)]() mutable {
    while (!go) {
      std::this_thread::yield();
    }
    share.bind();
    ended = !clock.waitFor([] { return false; }, 10s);
    endedAt = clock.now();
  });
  // The test's thread waits while the other one is counted but not bound: nothing moves time
  // until the other one waits too, and then only to the earlier end, the other's.
  std::thread release([&] {
    while (clock.waitBounds().empty()) {
      std::this_thread::yield();
    }
    go = true;
  });
  EXPECT_FALSE(clock.waitFor([] { return false; }, 20s));
  release.join();
  other.join();
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(endedAt, 10s) << "time moved to the earlier end of the two waits";
  EXPECT_EQ(clock.now(), 20s) << "then, the other thread gone, to the end of this one's";
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace vantix::sim

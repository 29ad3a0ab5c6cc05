// SPDX-License-Identifier: MIT
#include "platform/linux/hidraw_bus.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantix {
namespace {

TEST(LinuxHidBusTest, OnlyHidrawNodesOpen) {
  LinuxHidBus bus;
  EXPECT_FALSE(bus.open("/dev/vantix-no-such-node", HidAccess::ReadWrite));
  // This node exists and can be opened, so the refusal must come from the check for a report
  // descriptor, not from a failed open.
  EXPECT_FALSE(bus.open("/dev/null", HidAccess::ReadWrite)) << "no report descriptor";
  EXPECT_FALSE(bus.open("/dev/null", HidAccess::Read));
}

TEST(LinuxHidBusTest, TellsPermissionDeniedFromAbsent) {
  const auto dir = std::filesystem::temp_directory_path() / "vantix-hidraw-bus-test";
  std::filesystem::create_directories(dir);
  const auto node = (dir / "hidraw-standin").string();
  std::ofstream(node).put('x');
  EXPECT_FALSE(LinuxHidBus::permissionDenied(node));
  // A missing file also cannot be opened, but must not be reported as a permission problem.
  EXPECT_FALSE(LinuxHidBus::permissionDenied((dir / "absent").string()));
  std::filesystem::permissions(node, std::filesystem::perms::none);
  // Root passes the permission bits, so with mode none the file would still open and the
  // expectation would not hold.
  if (::geteuid() != 0) {
    EXPECT_TRUE(LinuxHidBus::permissionDenied(node));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantix

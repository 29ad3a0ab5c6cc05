// SPDX-License-Identifier: MIT
#include "platform/linux/hidraw_bus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace vantix {
namespace {

// Opens paths that are no HID device and expects no handle, then checks that a file closed by its
// permissions is told apart from a missing one.
TEST(LinuxHidBusTest, OnlyHidrawNodesOpen) {
  LinuxHidBus bus;
  EXPECT_FALSE(bus.open("/dev/vantix-no-such-node", HidAccess::ReadWrite));
  EXPECT_FALSE(bus.open("/dev/null", HidAccess::ReadWrite)) << "no report descriptor";
  EXPECT_FALSE(bus.open("/dev/null", HidAccess::Read));
}

TEST(LinuxHidBusTest, TellsPermissionDeniedFromAbsent) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("vantix-hidraw-bus-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto node = (dir / "hidraw-standin").string();
  std::ofstream(node).put('x');
  EXPECT_FALSE(LinuxHidBus::permissionDenied(node));
  EXPECT_FALSE(LinuxHidBus::permissionDenied((dir / "absent").string()));
  std::filesystem::permissions(node, std::filesystem::perms::none);
  if (::geteuid() != 0) {
    EXPECT_TRUE(LinuxHidBus::permissionDenied(node));
  } else {
    // Root opens every file whatever its permissions: the denied case is asked as an ordinary
    // user (nobody), in a child process.
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // The group changes first, since setgid to another group is refused once setuid has given up
      // root. The verdict travels as the exit status, because an expectation failing in the child
      // would not reach the parent's results: 0 denied, 1 not denied.
      const bool asNobody = ::setgid(65534) == 0 && ::setuid(65534) == 0;
      ::_exit(!asNobody ? 2 : LinuxHidBus::permissionDenied(node) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: could not become an ordinary user";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantix

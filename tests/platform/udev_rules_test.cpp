// SPDX-License-Identifier: MIT
#include "platform/linux/udev_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/format.h"
#include "device/device_table.h"

namespace vantix {
namespace {

TEST(UdevRulesTest, EveryAcceptedIdGetsItsHidrawNodeAndOnlyTheHandOverItsUsbNode) {
  const std::string text = udevRulesText();
  for (const DeviceRow& entry : kDeviceTable) {
    const std::string hidraw = formatText(
        "ACTION==\"add|change\", KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", "
        "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    const std::string usb = formatText(
        "ACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
        "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    EXPECT_NE(text.find(hidraw), std::string::npos) << hidraw;
    EXPECT_EQ(text.find(usb) != std::string::npos, sendsUsbRequest(entry)) << usb;
  }
  EXPECT_NE(text.find("ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5750\""), std::string::npos)
      << "the boot loader the 2007 product restarts into";
  // The raw USB node: the 2007 product only, never the generic 0483:5750 id nor 320A.
  EXPECT_NE(
      text.find(formatText("ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"2007\"", MakerVendorId)),
      std::string::npos);
  EXPECT_EQ(text.find("ATTR{idVendor}==\"0483\", ATTR{idProduct}==\"5750\""), std::string::npos);
  EXPECT_EQ(text.find("ATTR{idProduct}==\"320a\""), std::string::npos);

  // Every line is a comment, empty, or a rule that only tags; none is left without the tag.
  std::istringstream lines(text);
  std::string line;
  int rules = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    ++rules;
    EXPECT_NE(line.find("TAG+=\"uaccess\""), std::string::npos) << line;
    EXPECT_EQ(line.find("MODE"), std::string::npos) << line;
    EXPECT_EQ(line.find("GROUP"), std::string::npos) << line;
  }
  EXPECT_EQ(rules, static_cast<int>(kDeviceTable.size()) + 1);
}

// Every id of the maker's devices is announced, each once; the boot loader's generic id is not
// (software centres would offer the updater for every unrelated device that uses it).
TEST(UdevRulesTest, TheMetainfoAnnouncesTheMakersIdsAsModaliases) {
  const std::string metainfo = withModaliases(
      "<provides>\n    <binary>x</binary>\n    <!-- device table -->\n  </provides>\n");
  for (const DeviceRow& entry : kDeviceTable) {
    const std::string alias =
        formatText("    <modalias>usb:v%04Xp%04Xd*</modalias>\n", entry.vendorId, entry.productId);
    const std::size_t at = metainfo.find(alias);
    if (entry.vendorId == BootLoaderVendorId) {
      EXPECT_EQ(at, std::string::npos) << alias;
    } else {
      EXPECT_NE(at, std::string::npos) << alias;
      EXPECT_EQ(at, metainfo.rfind(alias)) << alias << " more than once";
    }
  }
  EXPECT_EQ(metainfo.find("device table"), std::string::npos);
  EXPECT_EQ(metainfo.substr(0, 42), "<provides>\n    <binary>x</binary>\n    <mod");
  EXPECT_EQ(metainfo.substr(metainfo.size() - 14), "  </provides>\n");
  EXPECT_EQ(withModaliases("<component/>\n"), "<component/>\n");
}

TEST(UdevRulesTest, TheBuildWritesTheSameRules) {
  std::ifstream file(VANTIX_UDEV_RULES_FILE, std::ios::binary);
  ASSERT_TRUE(file) << VANTIX_UDEV_RULES_FILE;
  std::ostringstream content;
  content << file.rdbuf();
  EXPECT_EQ(content.str(), udevRulesText());
}

}  // namespace
}  // namespace vantix

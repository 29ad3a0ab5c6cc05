#include "platform/linux/udev_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/format.h"
#include "device/family_table.h"

namespace vantix {
namespace {

TEST(UdevRulesTest, EveryAcceptedIdGetsItsHidrawAndUsbNode) {
  const std::string text = udevRulesText();
  for (const FamilyEntry& entry : kFamilyTable) {
    const std::string hidraw = formatText(
        "ACTION==\"add|change\", KERNEL==\"hidraw*\", ATTRS{idVendor}==\"%04x\", "
        "ATTRS{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    const std::string usb = formatText(
        "ACTION==\"add|change\", SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", "
        "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n",
        entry.vendorId, entry.productId);
    EXPECT_NE(text.find(hidraw), std::string::npos) << hidraw;
    EXPECT_NE(text.find(usb), std::string::npos) << usb;
  }
  EXPECT_NE(text.find("ATTRS{idVendor}==\"0483\", ATTRS{idProduct}==\"5750\""), std::string::npos)
      << "the boot loader the 2007 product restarts into";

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
  EXPECT_EQ(rules, 2 * static_cast<int>(kFamilyTable.size()));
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

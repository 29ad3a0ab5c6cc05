// The udev rules that let the user at the machine's seat open the devices the updater serves.
#pragma once

#include <string>

namespace vantix {

/// The file name the rules install under. 70- puts them ahead of the rules that turn the
/// uaccess tag into access for the logged-in user.
inline constexpr const char* kUdevRulesFileName = "70-vantix-update.rules";

/// The rules text, made from the device table: for every vendor and product the updater
/// accepts, the hidraw node (reports) and the USB device node (string requests) get
/// TAG+="uaccess" when they are added or changed. Ids are four lower-case hex digits.
std::string udevRulesText();

}  // namespace vantix

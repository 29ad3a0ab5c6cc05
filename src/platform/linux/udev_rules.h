// SPDX-License-Identifier: MIT
// The udev rules that let the user at the machine's seat open the devices the updater serves.
#pragma once

#include <string>

namespace vantix {

/// The file name the rules install under. 70- puts them ahead of the rules that turn the
/// uaccess tag into access for the logged-in user.
inline constexpr const char* kUdevRulesFileName = "70-vantix-update.rules";

/// The rules text, made from the device table: for every vendor and product the updater
/// accepts, the hidraw node (reports) gets TAG+="uaccess" when it is added or changed; the
/// USB device node gets it only for the ids the updater sends a USB request to
/// (sendsUsbRequest). Ids are four lower-case hex digits.
std::string udevRulesText();

/// The AppStream `<modalias>` lines that announce the same devices (`usb:vVVVVpPPPPd*`, upper-case
/// hex, as the kernel writes modaliases), one per id, each starting with `indent`.
std::string appStreamModaliases(const std::string& indent);

/// `metainfo` with its line `<!-- device table -->` replaced by appStreamModaliases() at that
/// line's indent; unchanged when it has no such line.
std::string withModaliases(const std::string& metainfo);

}  // namespace vantix

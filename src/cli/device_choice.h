// SPDX-License-Identifier: MIT
// The devices the command line works on: the list's lines and the choice of one device for
// an update (--device, or the only one connected).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/device_survey.h"
#include "ports/ui_language.h"

namespace vantix::cli {

class Machine;

/// The kind of a device in words, in the user's language.
std::string kindWords(UiLanguage& language, std::string_view kind);

/// One line of the list: "ID VVVV:PPPP kind, version 1.10, ready, USB port 1-2".
std::string describeDevice(UiLanguage& language, const SurveyedDevice& device);

/// A device as the choice lists it, before anything is asked: "ID VVVV:PPPP kind, USB port P".
std::string listedDevice(UiLanguage& language, const HidInterfaceInfo& info);

/// Whether `id` names the device: its path, its USB port path, or "vvvv:pppp" (hexadecimal,
/// either case).
bool namesDevice(const std::string& id, const HidInterfaceInfo& interface);

/// The interface an update is to use, and whether it is the only served device connected.
struct ChosenDevice {
  HidInterfaceInfo interface;
  bool alone = true;
};

/// The interface an update is to use: the one `id` names, or the only served one when `id` is
/// empty. Nothing after telling why on standard error, with the exit code in `exitCode`: no
/// device (4), or several and no way to tell which (2, listing them).
std::optional<ChosenDevice> chooseDevice(Machine& machine, UiLanguage& language,
                                         const std::string& id, int& exitCode);

}  // namespace vantix::cli

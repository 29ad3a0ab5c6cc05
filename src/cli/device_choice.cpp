// SPDX-License-Identifier: MIT
#include "cli/device_choice.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "cli/cli_texts.h"
#include "cli/commands.h"
#include "cli/json_failure.h"
#include "cli/machine.h"
#include "common/format.h"
#include "families/registry.h"

namespace vantix::cli {

namespace {

/// What stands between the parts of a device's line: the comma of the texts' language.
std::string listComma(UiLanguage& language) {
  // The full-width comma brings its own spacing, so only the other one is followed by a space.
  return chineseTexts(language) ? "，" : ", ";
}

}  // namespace

std::string kindWords(UiLanguage& language, std::string_view kind) {
  // A null result means there are no words for this kind; the kind's own identifier is then
  // printed as it is.
  if (const DeviceKind* words = deviceKindNamed(kind)) {
    return std::string(chineseTexts(language) ? words->chinese : words->english);
  }
  return std::string(kind);
}

std::string describeDevice(UiLanguage& language, const SurveyedDevice& device) {
  const HidInterfaceInfo& info = device.interface;
  // The IDs are zero-padded lower-case hex, 0x5ac giving "05ac". That is the form namesDevice
  // compares with, so what a user copies from this line works as `id`.
  std::string line = formatText("%s %04x:%04x %s", info.path.c_str(), info.vendorId, info.productId,
                                kindWords(language, device.kind).c_str());
  const std::string comma = listComma(language);
  // Each part brings its comma in front, so parts left out below leave no stray separator.
  const auto part = [&](const std::string& text) { line += comma + text; };
  // An unprobed device has told nothing yet, so neither a version nor readiness is claimed for it.
  if (!device.probed) {
    part(cliText(language, CliText::NotAsked));
  } else {
    // A device that tells erased firmware has no version to tell: what it tells is that its
    // update was cut off.
    part(device.interrupted ? cliText(language, CliText::UpdateInterrupted)
         : device.version   ? cliText(language, CliText::VersionIs, {*device.version})
                            : cliText(language, CliText::VersionNotKnown));
    part(cliText(language, device.ready ? CliText::Ready : CliText::NotReadyShort));
  }
  // The ordinary ROM layout goes without saying; the other one is named.
  if (device.layout && *device.layout != "ordinary") {
    part(cliText(language, CliText::LayoutIs, {*device.layout}));
  }
  if (!info.portPath.empty()) {
    part(cliText(language, CliText::AtPort, {info.portPath}));
  }
  return line;
}

std::string listedDevice(UiLanguage& language, const HidInterfaceInfo& info) {
  std::string line =
      formatText("%s %04x:%04x %s", info.path.c_str(), info.vendorId, info.productId,
                 kindWords(language, deviceKind(info.vendorId, info.productId)).c_str());
  if (!info.portPath.empty()) {
    line += listComma(language) + cliText(language, CliText::AtPort, {info.portPath});
  }
  return line;
}

bool namesDevice(const std::string& id, const HidInterfaceInfo& interface) {
  // Path and port path must match exactly, case included. Without the check for an empty port
  // path, an empty `id` would name every device whose port is unknown.
  if (id == interface.path || (!interface.portPath.empty() && id == interface.portPath)) {
    return true;
  }
  // Only the vendor:product form ignores case. The zeros count: "05AC:0001" matches "05ac:0001",
  // while "5ac:1" does not.
  std::string lower = id;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == formatText("%04x:%04x", interface.vendorId, interface.productId);
}

std::optional<ChosenDevice> chooseDevice(Machine& machine, UiLanguage& language,
                                         const std::string& id, int& exitCode) {
  std::vector<SurveyedDevice> served;
  std::size_t connected = 0;
  for (const HidInterfaceInfo& info : machine.bus().enumerate()) {
    const std::string_view kind = deviceKind(info.vendorId, info.productId);
    if (kind.empty()) {
      continue;
    }
    // Counted before `id` is looked at, so `connected` covers every device of a known kind and not
    // just the named ones.
    ++connected;
    if (id.empty() || namesDevice(id, info)) {
      SurveyedDevice device;
      device.interface = info;
      device.kind = kind;
      served.push_back(std::move(device));
    }
  }
  if (served.size() == 1) {
    // With two known devices connected and `id` naming one, `served` holds 1 and `connected` is 2,
    // so `alone` is false.
    return ChosenDevice{served.front().interface, connected == 1};
  }
  if (served.empty()) {
    if (id.empty()) {
      reportNoDevice(machine, language);
    } else {
      json_failure::note("no_such_device");
      sayLine(stderr, language, CliText::NoSuchDevice, {id});
    }
    // `exitCode` is written only on the paths that return nothing; after a successful choice it
    // still holds the caller's value.
    exitCode = kExitNoDevice;
    return std::nullopt;
  }
  // Reached with an `id` too: two units of one model share their vendor:product, and only a path
  // or port path tells them apart.
  json_failure::note("several_devices");
  sayLine(stderr, language, CliText::SeveralDevices);
  for (const SurveyedDevice& device : served) {
    std::fprintf(stderr, "  %s\n", listedDevice(language, device.interface).c_str());
  }
  sayLine(stderr, language, CliText::ChooseWithDevice);
  exitCode = kExitUsage;
  return std::nullopt;
}

}  // namespace vantix::cli

// SPDX-License-Identifier: MIT
// The status line of the windows: one line under the steps that says what the updater sees
// now, in the person's language. The dialog decides which state holds (UpdateDialog's
// tellStatus) and its front end shows the line (UpdateFrontEnd::status); the words are here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ports/ui_language.h"
#include "session/firmware_version.h"
#include "session/unit_facts.h"

namespace vantix {

/// What the status line says.
enum class DeviceStatus {
  Found,             ///< a device is there: its kind, and its version where it told one
  NoDevice,          ///< no device the updater serves is connected
  Updating,          ///< a transfer runs
  AwaitingReturn,    ///< the update waits for its device to come back (a hand-over, a resume)
  RestartWait,       ///< the check after a success waits for the device to restart
  StoppedTouched,    ///< stopped after the device's firmware was touched
  StoppedUntouched,  ///< stopped before anything was erased or written
  StoppedInCheck,    ///< stopped during the check after a success: the image was sent whole
};

struct StatusFacts {
  DeviceStatus status = DeviceStatus::NoDevice;
  /// The kind word of the device found ("jl_controller", "jl_boot_loader", ...).
  std::string kind;
  /// Its version, as it told it; nothing when it told none.
  std::optional<FirmwareVersion> version;
  /// It told erased firmware: an update of it was cut off (see updateInterrupted).
  bool interrupted = false;
};

/// Whether the unit's last version answer was the word of erased memory: its firmware is not
/// whole, as an update cut off leaves a ROM-command device in its update mode, a packet boot
/// loader or a jl boot loader. The list and the status line call it "update interrupted".
bool updateInterrupted(const UnitFacts& unit);

/// The facts of a unit the dialog has found: its kind after its probe (a controller in its
/// boot loader is one), and its version as its family shows it.
StatusFacts foundStatus(const UnitFacts& unit);

/// The line for `facts` in the user's language.
std::string statusLineText(UiLanguage& language, const StatusFacts& facts);

/// The words for an interrupted update, shared with the command line's list.
inline constexpr const char* kUpdateInterruptedChinese = "更新已中断";
inline constexpr const char* kUpdateInterruptedEnglish = "update interrupted";

/// The stop's words, shared with the command line: the device is left without working
/// firmware, or nothing was touched.
inline constexpr const char* kStoppedTouchedChinese =
    "已停止。设备没有可用的固件，它停留在引导模式，可以再次更新。";
inline constexpr const char* kStoppedTouchedEnglish =
    "Stopped. The device is left without working firmware; it stays in its boot mode and can be "
    "updated again.";
inline constexpr const char* kStoppedUntouchedChinese =
    "已停止。设备上未擦除或写入任何内容，设备保留原有固件。";
inline constexpr const char* kStoppedUntouchedEnglish =
    "Stopped. Nothing was erased or written on the device; it keeps its firmware.";

/// The accessible names of the progress bar and the status line.
std::string progressNameText(UiLanguage& language);
std::string statusNameText(UiLanguage& language);

}  // namespace vantix

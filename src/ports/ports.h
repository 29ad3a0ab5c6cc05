// SPDX-License-Identifier: MIT
// Everything the updater takes from the platform, in one bundle. The protocol code sees the
// machine only through these references.
#pragma once

#include "ports/clock.h"
#include "ports/debug_output.h"
#include "ports/device_notices.h"
#include "ports/files.h"
#include "ports/front_end.h"
#include "ports/hid.h"
#include "ports/ui_language.h"

namespace vantix {

struct Ports {
  HidBus& bus;
  DeviceNotices& notices;
  Clock& clock;
  DebugOutput& debug;
  UiLanguage& language;
  UpdateFrontEnd& frontEnd;
  FileSystem& files;
};

}  // namespace vantix

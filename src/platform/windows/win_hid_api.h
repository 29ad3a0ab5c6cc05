// SPDX-License-Identifier: MIT
// The HID class driver's calls (HidD_, HidP_), SetupAPI and the configuration manager's (CM_).
// mingw-w64's HID headers declare their functions without C linkage for C++, so they are
// included inside extern "C" here.
#pragma once

// clang-format off
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

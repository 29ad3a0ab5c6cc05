// SPDX-License-Identifier: MIT
// A picture of a window as it is on the screen, frame and title bar included, saved as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantix::win32 {

/// PNG file bytes of an image of `width` x `height` pixels given as rows of RGB bytes, top row
/// first (8-bit colour, no alpha).
std::vector<std::uint8_t> encodePng(const std::vector<std::uint8_t>& rgbRows, int width,
                                    int height);

/// Draws `window` (an HWND) and its pending paints now, copies its rectangle off the screen
/// and writes it to `path`. False when any step failed.
bool saveWindowPicture(void* window, const std::wstring& path);

}  // namespace vantix::win32

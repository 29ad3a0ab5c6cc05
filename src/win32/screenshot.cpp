// SPDX-License-Identifier: MIT
#include "win32/screenshot.h"

#include <windows.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace vantix::win32 {
namespace {

// Takes a window's picture off the screen and writes it as a PNG. saveWindowPicture repaints the
// window, copies its rectangle into a bitmap, reorders the pixels to RGB and hands them to
// encodePng, which compresses the rows with zlib and frames them as chunks. An empty result from
// encodePng means that compression failed, and the save then returns false.
void putBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// The length counts the data only, while the checksum covers type and data: IHDR with its 13 bytes
// gets length 13 and a CRC over 17. The fifth character of `type` is the closing NUL, which is not
// written.
void putChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
              const std::vector<std::uint8_t>& data) {
  putBig32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const uLong crc = ::crc32(0L, out.data() + start, static_cast<uInt>(out.size() - start));
  putBig32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

// `rgbRows` must hold width * height * 3 bytes, with no padding between rows.
std::vector<std::uint8_t> encodePng(const std::vector<std::uint8_t>& rgbRows, int width,
                                    int height) {
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  // Every row starts with its filter type, 0 (none).
  std::vector<std::uint8_t> raw;
  // For 2 x 2 pixels the stride is 6, so a row takes 7 bytes and the image 14.
  raw.reserve((stride + 1) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    const auto row = rgbRows.begin() + static_cast<std::ptrdiff_t>(stride * y);
    raw.insert(raw.end(), row, row + static_cast<std::ptrdiff_t>(stride));
  }
  uLongf packedSize = ::compressBound(static_cast<uLong>(raw.size()));
  std::vector<std::uint8_t> packed(packedSize);
  // packedSize goes in as the room available, the worst case for this input, and comes back as the
  // bytes used; without the resize below, the unused tail would land in IDAT.
  if (::compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK) {
    return {};
  }
  packed.resize(packedSize);

  std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  putBig32(header, static_cast<std::uint32_t>(width));
  putBig32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, no interlace
  putChunk(png, "IHDR", header);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}

bool saveWindowPicture(void* windowHandle, const std::wstring& path) {
  const HWND window = static_cast<HWND>(windowHandle);
  if (window == nullptr) {
    return false;
  }
  ::RedrawWindow(window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_FRAME | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  ::GdiFlush();
  // Zeroed, so that a failed GetWindowRect leaves an empty rectangle, which the size check turns
  // away.
  RECT frame{};
  ::GetWindowRect(window, &frame);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  if (width <= 0 || height <= 0) {
    return false;
  }
  const HDC screen = ::GetDC(nullptr);
  const HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top row first
  info.bmiHeader.biPlanes = 1;
  // At four bytes a pixel the rows need no alignment padding, so pixel i starts at byte i * 4.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool copied = false;
  if (bitmap != nullptr) {
    // The old bitmap is selected back afterwards, because a bitmap still selected into a device
    // context cannot be deleted.
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    copied = ::BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY) != 0;
    ::SelectObject(memory, previous);
  }
  std::vector<std::uint8_t> rgb;
  if (copied) {
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
         ++i) {
      // The bitmap stores blue, green, red and an unused byte: 10 20 30 00 becomes 30 20 10.
      rgb.push_back(pixels[i * 4 + 2]);
      rgb.push_back(pixels[i * 4 + 1]);
      rgb.push_back(pixels[i * 4]);
    }
  }
  if (bitmap != nullptr) {
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (!copied) {
    return false;
  }
  const std::vector<std::uint8_t> png = encodePng(rgb, width, height);
  std::ofstream file(std::filesystem::path(path), std::ios::binary);
  return !png.empty() && file.write(reinterpret_cast<const char*>(png.data()),
                                    static_cast<std::streamsize>(png.size()));
}

}  // namespace vantix::win32

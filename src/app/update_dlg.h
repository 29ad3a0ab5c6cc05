// CUpdateDlg: the main dialog as the update logic sees it. It owns the link and the update
// fields the workers share, and reaches the machine through the ports. It knows no window
// toolkit: the window (or the command line) implements the user-interface port.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "app/image_file.h"
#include "app/texts.h"
#include "app/update_state.h"
#include "device/hid_link.h"
#include "ports/ports.h"

namespace vantix {

/// Where a jl device keeps its application and its version word.
struct JlAddressSet {
  std::uint32_t writeBase = 0x08014000;
  std::uint32_t versionAddress = 0x08014034;
};

class CUpdateDlg {
 public:
  CUpdateDlg(Ports& ports, UpdateState& state);
  ~CUpdateDlg();
  CUpdateDlg(const CUpdateDlg&) = delete;
  CUpdateDlg& operator=(const CUpdateDlg&) = delete;

  Ports& ports;
  UpdateState& state;

  UserInterface& ui() { return ports.ui; }
  DebugOutput& debug() { return ports.debug; }
  Clock& clock() { return ports.clock; }
  FileSystem& files() { return ports.files; }
  /// The text of `index` in the user's language at this moment.
  std::string text(int index) { return LoadText(ports.language, index); }

  /// The link to the device.
  CHid m_hid;

  // Update fields. One worker at a time uses them; they keep their values between runs.
  std::string imagePath;                        ///< full path of the chosen image
  ImageFile transferFile;                       ///< the dialog's own image file object
  std::array<std::uint8_t, 128> blockBuffer{};  ///< image bytes on their way to the device
  std::uint32_t imageVersion = 0;               ///< version word of the chosen image
  std::uint32_t imageDataLength = 0;            ///< payload length of the chosen image
  std::uint32_t imageParam = 0;                 ///< erase address of the chosen image
  std::uint32_t imageOffset = 0;                ///< payload bytes sent so far
  std::uint16_t identityCode = 0;               ///< from the packet identity frame
  std::uint8_t identitySubCode = 0;             ///< from the packet identity frame

  // Header copies kept by the selections.
  std::array<std::uint8_t, 28> packetHeader{};  ///< packet selection
  std::array<std::uint8_t, 28> jlHeader{};      ///< jl and receiver selections
  std::array<std::uint8_t, 64> romHeader{};     ///< ROM selection

  // jl exchange: where the device keeps its application and version, and the version word it
  // reported last.
  JlAddressSet addresses;
  std::uint32_t jlDeviceVersion = 0;
  std::array<std::uint8_t, 4096> headBuffer{};  ///< the first 4 KiB for the head check
};

}  // namespace vantix

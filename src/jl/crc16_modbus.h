// SPDX-License-Identifier: MIT
// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final exclusive-or.
// It checks the data of jl command frames and the first 4 KiB of a jl image on the device.
#pragma once

#include <cstdint>
#include <span>

namespace vantix {

/// The CRC of `data`; 0xFFFF over zero bytes.
std::uint16_t crc16Modbus(std::span<const std::uint8_t> data);

}  // namespace vantix

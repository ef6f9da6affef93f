#pragma once
// CRC-16/ARC of link packet payloads.

#include <cstdint>
#include <span>

namespace tarvelin::miwear {

// CRC-16/ARC: polynomial 0x8005 reflected (0xA001), initial value 0, input and output reflected, no final
// XOR. "123456789" gives 0xBB3D; no bytes give 0. Computed eight bytes at a time from tables; the value is
// that of the bitwise definition.
std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tarvelin::miwear

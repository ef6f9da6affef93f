#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF), the check
// that closes a mass transfer's body. The value of "123456789" is 0xCBF43926.

#include <cstdint>
#include <span>

namespace tarvelin::miwear {

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tarvelin::miwear

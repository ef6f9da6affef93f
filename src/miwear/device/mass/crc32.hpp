#pragma once
// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial and final XOR 0xFFFFFFFF), the check
// that closes a mass transfer's body. The value of "123456789" is 0xCBF43926.

#include <cstdint>
#include <span>

namespace tarvelin::miwear {

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes) noexcept;

// The register itself, for bytes that arrive in pieces: crc32_ieee(b) is
// crc32_update(0xFFFFFFFF, b) ^ 0xFFFFFFFF, and updates over consecutive pieces chain.
std::uint32_t crc32_update(std::uint32_t reg, std::span<const std::uint8_t> bytes) noexcept;

// The register that `reg` becomes over `len` zero bytes, in O(log len). The register is linear in its
// start, so update(a, B) == shift(a, |B|) ^ update(0, B): a body's check can be finished once the bytes
// in front of B are known, without reading B again.
std::uint32_t crc32_shift(std::uint32_t reg, std::uint64_t len) noexcept;

}  // namespace tarvelin::miwear

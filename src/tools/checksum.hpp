#pragma once
// The Internet checksum (one's-complement sum of 16-bit words), as used by IPv4 and UDP headers.

#include <cstdint>
#include <span>

namespace tarvelin {

// Big-endian words; an odd last byte is the high byte of a final word. The empty input gives 0xFFFF.
std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) noexcept;

}  // namespace tarvelin

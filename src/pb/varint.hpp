#pragma once
// Varint lengths and the zigzag mapping of signed integers.

#include <bit>
#include <cstddef>
#include <cstdint>

namespace tarvelin::pb {

// Number of bytes of the varint form of v: 1 below 128, 10 from 2^63 on.
constexpr std::size_t varint_len(std::uint64_t v) noexcept {
  return static_cast<std::size_t>(((63 - std::countl_zero(v | 1)) * 9 + 73) / 64);
}

// Zigzag maps small negative numbers to small unsigned ones: 0, -1, 1, -2 -> 0, 1, 2, 3.
constexpr std::uint32_t zigzag32(std::int32_t n) noexcept {
  return (static_cast<std::uint32_t>(n) << 1) ^ static_cast<std::uint32_t>(n >> 31);
}
constexpr std::uint64_t zigzag64(std::int64_t n) noexcept {
  return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63);
}
constexpr std::int32_t unzigzag32(std::uint32_t n) noexcept {
  return static_cast<std::int32_t>((n >> 1) ^ (~(n & 1) + 1));
}
constexpr std::int64_t unzigzag64(std::uint64_t n) noexcept {
  return static_cast<std::int64_t>((n >> 1) ^ (~(n & 1) + 1));
}

// int32 values travel sign-extended to 64 bits, so a negative one takes ten bytes.
constexpr std::uint64_t sign_extend(std::int32_t v) noexcept {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

}  // namespace tarvelin::pb

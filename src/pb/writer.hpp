#pragma once
// Writes protobuf values at a pointer into a buffer that the caller sized exactly beforehand.
// Each function takes the write position and returns the position after what it wrote; keeping
// the position in a value rather than in an object lets it stay in a register.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelin::pb {

// None of these check bounds: callers measure first and hand in a buffer of that size.

inline std::uint8_t* put_byte(std::uint8_t* p, std::uint8_t b) noexcept {
  *p = b;
  return p + 1;
}

// Groups of 7 bits, least significant first; 1 to 10 bytes.
inline std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) noexcept {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// A key known at compile time, written without a loop.
template <std::uint32_t Key>
std::uint8_t* put_key(std::uint8_t* p) noexcept {
  if constexpr (Key < (1U << 7)) {
    p[0] = static_cast<std::uint8_t>(Key);
    return p + 1;
  } else if constexpr (Key < (1U << 14)) {
    p[0] = static_cast<std::uint8_t>(Key | 0x80);
    p[1] = static_cast<std::uint8_t>(Key >> 7);
    return p + 2;
  } else {
    return put_varint(p, Key);
  }
}

template <class U>
std::uint8_t* put_little_endian(std::uint8_t* p, U v) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (std::size_t i = 0; i < sizeof v; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  return p + sizeof v;
}

inline std::uint8_t* put_raw(std::uint8_t* p, const void* data, std::size_t n) noexcept {
  if (n != 0) std::memcpy(p, data, n);
  return p + n;
}

}  // namespace tarvelin::pb

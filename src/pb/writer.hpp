#pragma once
// Writes protobuf values into a buffer that the caller sized exactly beforehand.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tarvelin::pb {

// The writer never checks bounds: callers compute encoded_len first and hand in a buffer of that
// size, so every write lands inside it.
class Writer {
 public:
  explicit Writer(std::uint8_t* out) noexcept : p_(out) {}

  // One past the last byte written.
  [[nodiscard]] std::uint8_t* position() const noexcept { return p_; }

  void put_byte(std::uint8_t b) noexcept { *p_++ = b; }

  // Groups of 7 bits, least significant first; 1 to 10 bytes.
  void put_varint(std::uint64_t v) noexcept {
    while (v >= 0x80) {
      *p_++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *p_++ = static_cast<std::uint8_t>(v);
  }

  // A key known at compile time, written without a loop.
  template <std::uint32_t Key>
  void put_key() noexcept {
    if constexpr (Key < (1U << 7)) {
      *p_++ = static_cast<std::uint8_t>(Key);
    } else if constexpr (Key < (1U << 14)) {
      p_[0] = static_cast<std::uint8_t>(Key | 0x80);
      p_[1] = static_cast<std::uint8_t>(Key >> 7);
      p_ += 2;
    } else {
      put_varint(Key);
    }
  }

  void put_fixed32(std::uint32_t v) noexcept { put_little_endian(v); }
  void put_fixed64(std::uint64_t v) noexcept { put_little_endian(v); }

  void put_raw(const void* data, std::size_t n) noexcept {
    if (n != 0) std::memcpy(p_, data, n);
    p_ += n;
  }

 private:
  template <class U>
  void put_little_endian(U v) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(p_, &v, sizeof v);
      p_ += sizeof v;
    } else {
      for (std::size_t i = 0; i < sizeof v; ++i) *p_++ = static_cast<std::uint8_t>(v >> (8 * i));
    }
  }

  std::uint8_t* p_;
};

}  // namespace tarvelin::pb

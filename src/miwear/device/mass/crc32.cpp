#include "miwear/device/mass/crc32.hpp"

#include <array>

namespace tarvelin::miwear {

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320U;

constexpr std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr auto kTable = make_table();

// A linear map of the register over GF(2), as the images of its 32 bits.
using Matrix = std::array<std::uint32_t, 32>;

std::uint32_t apply(const Matrix& m, std::uint32_t v) noexcept {
  std::uint32_t out = 0;
  for (int i = 0; v != 0; ++i, v >>= 1) {
    if (v & 1) out ^= m[i];
  }
  return out;
}

Matrix compose(const Matrix& outer, const Matrix& inner) noexcept {
  Matrix out{};
  for (int i = 0; i < 32; ++i) out[i] = apply(outer, inner[i]);
  return out;
}

Matrix one_zero_byte() noexcept {
  Matrix bit{};  // one zero bit
  bit[0] = kPoly;
  for (int i = 1; i < 32; ++i) bit[i] = 1U << (i - 1);
  Matrix m = bit;
  for (int i = 0; i < 3; ++i) m = compose(m, m);  // 2, 4, then 8 bits
  return m;
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t reg, std::span<const std::uint8_t> bytes) noexcept {
  for (std::uint8_t b : bytes) reg = kTable[(reg ^ b) & 0xFF] ^ (reg >> 8);
  return reg;
}

std::uint32_t crc32_ieee(std::span<const std::uint8_t> bytes) noexcept {
  return crc32_update(0xFFFFFFFFU, bytes) ^ 0xFFFFFFFFU;
}

std::uint32_t crc32_shift(std::uint32_t reg, std::uint64_t len) noexcept {
  Matrix power = one_zero_byte();
  while (len != 0) {
    if (len & 1) reg = apply(power, reg);
    len >>= 1;
    if (len != 0) power = compose(power, power);
  }
  return reg;
}

}  // namespace tarvelin::miwear

#include "miwear/device/mass/crc32.hpp"

#include <array>

namespace tarvelin::miwear {

namespace {

constexpr std::uint32_t kPoly = 0xEDB88320U;

using Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// tables[0] is the classic byte table; tables[k] advances a byte's contribution by k more zero bytes,
// so eight bytes are folded in per step (slicing-by-8).
constexpr Tables make_tables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? kPoly ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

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
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t lo = reg ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                    std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    reg = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
          kTables[4][lo >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) reg = kTables[0][(reg ^ *p) & 0xFF] ^ (reg >> 8);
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

#include "miwear/packet/crc16.hpp"

#include <array>

namespace tarvelin::miwear {

namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

// tables[0] is the classic byte table; tables[k] advances a byte's contribution by k more zero bytes,
// so eight bytes can be folded in at once (slicing-by-8).
constexpr Tables make_tables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    t[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    }
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint16_t crc16_arc(std::span<const std::uint8_t> bytes) noexcept {
  std::uint16_t crc = 0;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    crc = static_cast<std::uint16_t>(
        kTables[7][(p[0] ^ crc) & 0xFF] ^ kTables[6][(p[1] ^ (crc >> 8)) & 0xFF] ^ kTables[5][p[2]] ^
        kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]]);
  }
  for (; n > 0; --n, ++p) crc = static_cast<std::uint16_t>((crc >> 8) ^ kTables[0][(crc ^ *p) & 0xFF]);
  return crc;
}

}  // namespace tarvelin::miwear

#pragma once
// Byte strings in tests are written as hexadecimal, as the protocol notes give them.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hex_bytes.hpp"

namespace tarvelin::pb::test {

using ::tarvelin::testing::from_hex;
using ::tarvelin::testing::to_hex;

inline std::string repeat_hex(std::string_view pair, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i != 0) out += ' ';
    out += pair;
  }
  return out;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace tarvelin::pb::test

#pragma once
// Byte strings written as hexadecimal text in test tables ("A5 A5 01", spaces ignored).

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hex_bytes.hpp"

namespace tarvelin::test_util {

inline std::vector<std::uint8_t> hex(std::string_view text) { return ::tarvelin::testing::from_hex(text); }
using ::tarvelin::testing::to_hex;

inline std::vector<std::uint8_t> text_bytes(std::string_view s) { return {s.begin(), s.end()}; }

inline std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace tarvelin::test_util

#pragma once
// Strict UTF-8 validation for string fields.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lib/utf8.hpp"

namespace tarvelin::pb {

// True when the n bytes at data are well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. Reads exactly n bytes.
inline bool is_valid_utf8(const std::uint8_t* data, std::size_t n) noexcept {
  return tarvelin::valid_utf8(std::string_view(reinterpret_cast<const char*>(data), n));
}

}  // namespace tarvelin::pb

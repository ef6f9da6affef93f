#pragma once
// Strict UTF-8 validation for string fields.

#include <cstddef>
#include <cstdint>

namespace tarvelin::pb {

// True when the n bytes at data are well-formed UTF-8: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence. Reads exactly n bytes.
bool is_valid_utf8(const std::uint8_t* data, std::size_t n) noexcept;

}  // namespace tarvelin::pb

#pragma once
// Decoding a picked file's bytes into text (UTF-8 out). A label names the encoding (unknown labels mean
// UTF-8); without one a statistical detector guesses, and the guess, then a fixed list of common encodings,
// is tried until one decodes without malformed sequences. Malformed sequences become U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::plugins {

std::string decode_text(std::string_view bytes, const std::optional<std::string>& label);

// The number of Unicode scalar values of a UTF-8 text.
std::size_t char_count(std::string_view utf8);

// The characters [offset, offset + len) of a UTF-8 text, cut at the text's end.
std::string char_slice(std::string_view utf8, std::size_t offset, std::size_t len);

}  // namespace tarvelin::plugins

#pragma once
// The published building blocks of the maker's cloud protocol: Base64 (RFC 4648 standard alphabet, "="
// padding), digests and RC4 with a dropped keystream start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::micloud {

using Bytes = std::vector<std::uint8_t>;

std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::string base64_encode(std::string_view text) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Strict: padding required, no stray bits, no blanks. The error names the offset, never the text.
Result<Bytes> base64_decode(std::string_view text);

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> bytes);
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);
// The MD5 digest of the text as 32 upper-case hexadecimal digits.
Result<std::string> md5_upper_hex(std::string_view text);

// An RC4 keystream (key 1 to 256 bytes); each apply continues where the last one ended.
class Rc4 {
 public:
  explicit Rc4(std::span<const std::uint8_t> key);
  void skip(std::size_t n);
  void apply(std::span<std::uint8_t> data);

 private:
  std::uint8_t next();
  std::array<std::uint8_t, 256> s_{};
  std::uint8_t i_ = 0, j_ = 0;
};

inline constexpr std::size_t kRc4Drop = 1024;

}  // namespace tarvelin::micloud

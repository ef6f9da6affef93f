#pragma once
// AES-128-CCM (NIST SP 800-38C, RFC 3610), the sealing side, through OpenSSL's EVP interface.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::crypto {

// The ciphertext followed by the tag. The nonce is 7 to 13 bytes (the length field takes the other
// 15 - nonce bytes), the tag 4, 6, 8, 10, 12, 14 or 16 bytes; `aad` may be empty. Fails on a key that is
// not 16 bytes, an invalid size or an OpenSSL failure; the texts name sizes only, never key bytes.
Result<std::vector<std::uint8_t>> aes128_ccm_seal(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> aad,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::size_t tag_len);

}  // namespace tarvelin::crypto

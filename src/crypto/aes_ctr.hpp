#pragma once
// AES-128 in counter mode as the watch link uses it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::crypto {

inline constexpr std::size_t kAes128KeySize = 16;
inline constexpr std::size_t kAesBlockSize = 16;

// AES-128-CTR (NIST SP 800-38A): block i of the data is XORed with AES(key, counter_block + i), the
// counter a 128-bit big-endian integer carrying through all 16 bytes; a final partial block uses the
// leading bytes of its keystream block. Encrypting and decrypting are the same call. Fails when the key
// or the counter block is not 16 bytes (the texts name sizes only, never key bytes).
Result<std::vector<std::uint8_t>> aes_ctr_apply(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> counter_block,
                                                std::span<const std::uint8_t> data);

// As aes_ctr_apply, transforming `data` in place; a size error leaves `data` untouched.
Result<void> aes_ctr_apply_in_place(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> counter_block,
                                    std::span<std::uint8_t> data);

// The link cipher: the session key is also the first counter block, so every frame's keystream starts
// from the same block (the watch expects exactly this; there is no per-frame nonce).
inline Result<void> link_cipher_apply_in_place(std::span<const std::uint8_t> session_key,
                                               std::span<std::uint8_t> data) {
  return aes_ctr_apply_in_place(session_key, session_key, data);
}

}  // namespace tarvelin::crypto

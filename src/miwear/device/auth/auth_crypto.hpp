#pragma once
// The computations of the authentication exchange: the key text, the session keys (HKDF-SHA256), both
// proofs (HMAC-SHA256) and the sealed app information record (AES-128-CCM). Pure functions; none of
// their error texts shows key material.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/hmac_sha256.hpp"
#include "lib/error.hpp"
#include "records/device_records.hpp"

namespace tarvelin::miwear {

inline constexpr std::size_t kAuthKeySize = 16;
inline constexpr std::size_t kAuthNonceSize = 16;
inline constexpr std::size_t kAuthProofSize = 32;

using AuthKey = std::array<std::uint8_t, kAuthKeySize>;
using AuthNonce = std::array<std::uint8_t, kAuthNonceSize>;

// The 16 bytes of a key given as 32 hexadecimal digits, either case. Anything else fails with
// "The auth key must be 32 hexadecimal digits".
Result<AuthKey> parse_auth_key(std::string_view text);

// 16 bytes from OpenSSL's cryptographically secure generator.
Result<AuthNonce> make_app_nonce();

// HKDF-SHA256 with salt = app nonce + watch nonce, the key as input and info "miwear-auth", 64 bytes
// split into dec_key (0-15), enc_key (16-31), dec_nonce (32-35) and enc_nonce (36-39).
Result<SecurityKeys> derive_session_keys(const AuthKey& key, std::span<const std::uint8_t> app_nonce,
                                         std::span<const std::uint8_t> watch_nonce);

// HMAC-SHA256 under enc_key of app nonce + watch nonce: what the app proves to the watch.
Result<crypto::Sha256Digest> app_proof(const SecurityKeys& keys, std::span<const std::uint8_t> app_nonce,
                                       std::span<const std::uint8_t> watch_nonce);

// HMAC-SHA256 under dec_key of watch nonce + app nonce: what the watch must have sent.
Result<crypto::Sha256Digest> expected_watch_proof(const SecurityKeys& keys,
                                                  std::span<const std::uint8_t> app_nonce,
                                                  std::span<const std::uint8_t> watch_nonce);

// The encoded AuthAppInfo sealed with AES-128-CCM: key enc_key, nonce enc_nonce + 8 zero bytes, 4-byte
// tag, no associated data; ciphertext followed by the tag.
Result<std::vector<std::uint8_t>> seal_auth_app_info(const SecurityKeys& keys);

}  // namespace tarvelin::miwear

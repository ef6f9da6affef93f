#pragma once
// HKDF with SHA-256 (RFC 5869), extract and expand, through OpenSSL's EVP_KDF.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::crypto {

// `length` bytes of key material (at most 255 * 32). Fails when OpenSSL refuses the derivation; the text
// never shows input bytes.
Result<std::vector<std::uint8_t>> hkdf_sha256(std::span<const std::uint8_t> salt,
                                              std::span<const std::uint8_t> input_key_material,
                                              std::span<const std::uint8_t> info, std::size_t length);

}  // namespace tarvelin::crypto

#pragma once
// HMAC-SHA256 (RFC 2104 with SHA-256), through OpenSSL's EVP_MAC.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/error.hpp"

namespace tarvelin::crypto {

inline constexpr std::size_t kSha256Size = 32;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

// The MAC of `data` under `key` (any length, the empty key included). Fails only when OpenSSL cannot
// set the MAC up; the text never shows key bytes.
Result<Sha256Digest> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// Whether two MACs are equal, in time that does not depend on where they differ. Different lengths are
// unequal.
bool mac_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace tarvelin::crypto

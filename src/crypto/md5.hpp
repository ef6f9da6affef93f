#pragma once
// MD5 digests of whole files, as the watch's transfer checks use them (not for security).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/error.hpp"

namespace tarvelin::crypto {

inline constexpr std::size_t kMd5Size = 16;
using Md5Digest = std::array<std::uint8_t, kMd5Size>;

// The digest of `data`; fails only when OpenSSL offers no MD5.
Result<Md5Digest> md5_digest(std::span<const std::uint8_t> data);

}  // namespace tarvelin::crypto

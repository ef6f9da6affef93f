#pragma once
// MD5 digests of whole files, as the watch's transfer checks use them (not for security).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/error.hpp"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace tarvelin::crypto {

inline constexpr std::size_t kMd5Size = 16;
using Md5Digest = std::array<std::uint8_t, kMd5Size>;

// The digest of `data`; fails only when OpenSSL offers no MD5.
Result<Md5Digest> md5_digest(std::span<const std::uint8_t> data);

// The same digest fed in pieces, so a file need not be held whole.
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;

  void update(std::span<const std::uint8_t> data) noexcept;
  // The digest of everything fed; "MD5 failed" when OpenSSL offers no MD5 or a step failed.
  Result<Md5Digest> finish();

 private:
  evp_md_ctx_st* ctx_;
  bool failed_ = false;
};

}  // namespace tarvelin::crypto

/*
 * Computes MD5 through OpenSSL, in one call or over pieces fed to a stream. The stream keeps a
 * failure flag that is never cleared: a failed set-up or step raises it, later updates then do
 * nothing, and the error surfaces in finish().
 */
#include "crypto/md5.hpp"

#include <openssl/evp.h>

namespace tarvelin::crypto {

Result<Md5Digest> md5_digest(std::span<const std::uint8_t> data) {
  Md5Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr) != 1 || len != out.size()) {
    return CoreError::message("MD5 failed");
  }
  return out;
}

Md5Stream::Md5Stream() : ctx_(EVP_MD_CTX_new()) {
  failed_ = ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1;
}

Md5Stream::~Md5Stream() { EVP_MD_CTX_free(ctx_); }

void Md5Stream::update(std::span<const std::uint8_t> data) noexcept {
  if (!failed_ && EVP_DigestUpdate(ctx_, data.data(), data.size()) != 1) failed_ = true;
}

// Can give a digest only once: the flag is raised on both paths, so a second call answers "MD5
// failed".
Result<Md5Digest> Md5Stream::finish() {
  Md5Digest out{};
  unsigned int len = 0;
  if (failed_ || EVP_DigestFinal_ex(ctx_, out.data(), &len) != 1 || len != out.size()) {
    failed_ = true;
    return CoreError::message("MD5 failed");
  }
  failed_ = true;  // a finished context takes no more input
  return out;
}

}  // namespace tarvelin::crypto

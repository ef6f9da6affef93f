/*
 * Applies the AES-128 counter keystream through OpenSSL. The copying form duplicates its input and
 * runs the in-place form on the copy, so the size checks and the loop exist once.
 */
#include "crypto/aes_ctr.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

namespace tarvelin::crypto {

namespace {

// Fetched once; the implementation is shared read-only by every thread.
const EVP_CIPHER* aes_128_ctr() {
  // If the fetch fails, the null stays for the life of the process and each later call with data
  // reports a set-up failure.
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
  return cipher;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

CoreError size_error(const char* what, std::size_t got) {
  return CoreError::message(std::string(what) + " must be 16 bytes, got " + std::to_string(got));
}

}  // namespace

Result<void> aes_ctr_apply_in_place(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> counter_block,
                                    std::span<std::uint8_t> data) {
  if (key.size() != kAes128KeySize) return size_error("AES-128 key", key.size());
  if (counter_block.size() != kAesBlockSize) return size_error("AES-CTR counter block", counter_block.size());
  // Comes after the size checks, so a wrong key length is reported even when there is no data.
  if (data.empty()) return ok();
  const EVP_CIPHER* cipher = aes_128_ctr();
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx ||
      EVP_EncryptInit_ex2(ctx.get(), cipher, key.data(), counter_block.data(), nullptr) != 1) {
    return CoreError::message("AES-128-CTR set-up failed");
  }
  std::size_t done = 0;
  while (done < data.size()) {
    // OpenSSL takes an int length, so long data goes in steps of at most 1073741823 bytes. That is
    // no multiple of 16, but the context keeps its place within the keystream block between calls.
    // 3 GiB takes three full steps and one of 3 bytes.
    const int step = static_cast<int>(std::min<std::size_t>(data.size() - done, INT_MAX / 2));
    int out_len = 0;
    if (EVP_EncryptUpdate(ctx.get(), data.data() + done, &out_len, data.data() + done, step) != 1 ||
        out_len != step) {
      return CoreError::message("AES-128-CTR failed");
    }
    done += static_cast<std::size_t>(step);
  }
  // Counter mode has no padding and holds no bytes back, so no final call is needed.
  return ok();
}

Result<std::vector<std::uint8_t>> aes_ctr_apply(std::span<const std::uint8_t> key,
                                                std::span<const std::uint8_t> counter_block,
                                                std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  auto r = aes_ctr_apply_in_place(key, counter_block, out);
  if (!r) return std::move(r).error();
  return out;
}

}  // namespace tarvelin::crypto

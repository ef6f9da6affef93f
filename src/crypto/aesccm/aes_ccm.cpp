/*
 * Seals one message with AES-128-CCM and returns the ciphertext followed by the tag. All lengths
 * are checked before OpenSSL is called; then the order is fixed: nonce and tag lengths, key and
 * nonce, message length, associated data, plaintext, tag.
 */
#include "crypto/aesccm/aes_ccm.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

#include "crypto/aes_ctr.hpp"

namespace tarvelin::crypto {

namespace {

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

bool valid_tag_len(std::size_t n) { return n >= 4 && n <= 16 && n % 2 == 0; }

// CCM encrypts in one call, so the input must fit an int; the length field must hold its length too.
bool fits_length_field(std::size_t len, std::size_t nonce_len) {
  // The length field gets what the nonce leaves of 15 bytes: a 13-byte nonce leaves 2, so at most
  // 65535 bytes of plaintext. A 7-byte nonce leaves 8, where the shift would be 64 bits wide and
  // undefined, hence the first test. The nonce must be checked beforehand, or the subtraction
  // could wrap.
  const std::size_t field_bytes = 15 - nonce_len;
  return field_bytes >= sizeof(std::size_t) || len < (std::size_t{1} << (8 * field_bytes));
}

}  // namespace

Result<std::vector<std::uint8_t>> aes128_ccm_seal(std::span<const std::uint8_t> key,
                                                  std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> aad,
                                                  std::span<const std::uint8_t> plaintext,
                                                  std::size_t tag_len) {
  if (key.size() != kAes128KeySize) {
    return CoreError::message("AES-128 key must be 16 bytes, got " + std::to_string(key.size()));
  }
  if (nonce.size() < 7 || nonce.size() > 13) {
    return CoreError::message("CCM nonce must be 7 to 13 bytes, got " + std::to_string(nonce.size()));
  }
  if (!valid_tag_len(tag_len)) {
    return CoreError::message("CCM tag must be an even length from 4 to 16 bytes, got " +
                              std::to_string(tag_len));
  }
  if (plaintext.size() > INT_MAX / 2 || aad.size() > INT_MAX / 2 ||
      !fits_length_field(plaintext.size(), nonce.size())) {
    return CoreError::message("CCM input too long");
  }
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // Ten bytes of plaintext with a 4-byte tag give 14 bytes, the tag starting at offset 10.
  std::vector<std::uint8_t> out(plaintext.size() + tag_len);
  int n = 0;
  const auto fail = [] { return CoreError::message("AES-128-CCM failed"); };
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ccm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag_len), nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    return fail();
  }
  // CCM needs the message length before any data; a null output pointer passes it.
  if (EVP_EncryptUpdate(ctx.get(), nullptr, &n, nullptr, static_cast<int>(plaintext.size())) != 1)
    return fail();
  // Associated data is authenticated but not encrypted, so it produces no output and must come
  // before the plaintext.
  if (!aad.empty() &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1) {
    return fail();
  }
  static const std::uint8_t kEmpty = 0;
  // An empty span may have a null pointer, and OpenSSL gives a null input a meaning of its own.
  // With length 0 the stand-by byte is not read.
  const std::uint8_t* in = plaintext.empty() ? &kEmpty : plaintext.data();
  // The plaintext must go in as a single call, and the tag can be fetched only after it.
  if (EVP_EncryptUpdate(ctx.get(), out.data(), &n, in, static_cast<int>(plaintext.size())) != 1 ||
      static_cast<std::size_t>(n) != plaintext.size() ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag_len),
                          out.data() + plaintext.size()) != 1) {
    return fail();
  }
  return out;
}

}  // namespace tarvelin::crypto

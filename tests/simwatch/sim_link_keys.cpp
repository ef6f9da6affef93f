/*
 * Runs data through AES-128-CTR with OpenSSL and returns a buffer of the same length, or a plain
 * copy of the input where the cipher cannot be run.
 */
#include "simwatch/sim_link_keys.hpp"

#include <openssl/evp.h>

#include <memory>

namespace tarvelin::simwatch {

std::vector<std::uint8_t> sim_link_cipher(std::span<const std::uint8_t> key,
                                          std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(data.begin(), data.end());
  if (key.size() != 16 || data.empty()) return out;
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  int len = 0;
  // CTR works as a stream cipher: 5 bytes in give 5 bytes out, so no final call has to flush
  // padding.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, key.data(), key.data()) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, data.data(), static_cast<int>(data.size())) != 1) {
    return std::vector<std::uint8_t>(data.begin(), data.end());
  }
  return out;
}

}  // namespace tarvelin::simwatch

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

}  // namespace tarvelin::crypto

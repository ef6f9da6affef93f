/*
 * Wraps one-shot Brotli and OpenSSL calls in stateless functions that turn a library failure into
 * an exception, plus a suffix test on keys.
 */
#include "encode.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <stdexcept>
#include <vector>

namespace assetgen {

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  // The size bound is 0 when it would overflow, so 0 counts as failure; otherwise `size` goes in
  // as the buffer's capacity and comes back as the stream's length.
  if (size == 0 || !BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                                          reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  // A 32-byte digest gives 4 * 11 + 1 = 45: 44 characters plus the NUL that EVP_EncodeBlock
  // appends but doesn't count in `n`.
  std::vector<unsigned char> base64(4 * ((digest_size + 2) / 3) + 1);
  const int n = EVP_EncodeBlock(base64.data(), digest, static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), static_cast<std::size_t>(n)) +
         "'";
}

bool is_script(std::string_view key) { return key.ends_with(".js"); }

}  // namespace assetgen

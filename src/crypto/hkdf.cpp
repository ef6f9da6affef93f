/*
 * Derives key bytes with OpenSSL's HKDF. The algorithm object is fetched once and kept for the
 * life of the process, while each call builds its own context and parameter list and hands both to
 * a single derive call. A failed fetch, context or derivation all end in the same fixed error
 * text.
 */
#include "crypto/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

namespace tarvelin::crypto {

namespace {

struct KdfFree {
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
  void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};

EVP_KDF* hkdf() {
  // Initialised once, even with several threads calling. A failed fetch leaves null here and is
  // not tried again.
  static std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  return kdf.get();
}

// OSSL_PARAM takes non-const pointers; the KDF only reads them. Empty inputs get a valid pointer.
OSSL_PARAM octets(const char* name, std::span<const std::uint8_t> bytes) {
  static std::uint8_t empty = 0;
  void* p = bytes.empty() ? &empty : const_cast<std::uint8_t*>(bytes.data());
  return OSSL_PARAM_construct_octet_string(name, p, bytes.size());
}

}  // namespace

Result<std::vector<std::uint8_t>> hkdf_sha256(std::span<const std::uint8_t> salt,
                                              std::span<const std::uint8_t> input_key_material,
                                              std::span<const std::uint8_t> info, std::size_t length) {
  EVP_KDF* kdf = hkdf();
  std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf) : nullptr);
  char digest_name[] = "SHA256";
  // The entries point into the caller's spans and digest_name, which must stay alive until the
  // derive call returns. The size 0 makes OpenSSL measure the digest name with strlen.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest_name, 0),
      octets(OSSL_KDF_PARAM_SALT, salt),
      octets(OSSL_KDF_PARAM_KEY, input_key_material),
      octets(OSSL_KDF_PARAM_INFO, info),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> out(length);
  // A zero length is refused here without asking OpenSSL.
  if (!ctx || length == 0 || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
    return CoreError::message("HKDF-SHA256 failed");
  }
  return out;
}

}  // namespace tarvelin::crypto

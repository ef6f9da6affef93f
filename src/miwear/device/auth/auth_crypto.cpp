/*
 * Turns the key text and the two nonces into the keys, proofs and ciphertext of the handshake.
 * derive_session_keys has to run before the proofs and the sealing, because they take their keys
 * from the SecurityKeys it returns. The two proofs differ in both key and nonce order, so the
 * app's own proof sent back does not pass as the watch's. No state is kept between calls, and
 * failures come back as Result errors.
 */
#include "miwear/device/auth/auth_crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <string>

#include "crypto/aesccm/aes_ccm.hpp"
#include "crypto/hkdf.hpp"
#include "miwear/device/auth/auth_packets.hpp"
#include "pb/watch.hpp"
#include "tools/hex.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::string_view kHkdfInfo = "miwear-auth";
constexpr std::size_t kKeyMaterialSize = 64;
constexpr std::size_t kCcmNonceSize = 12;
constexpr std::size_t kCcmTagSize = 4;

std::vector<std::uint8_t> joined(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// Does no bounds check: the caller must keep at + n within v.size(). The furthest use here ends at
// 36 + 4 = 40 of 64 bytes.
std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& v, std::size_t at, std::size_t n) {
  return {v.begin() + static_cast<std::ptrdiff_t>(at), v.begin() + static_cast<std::ptrdiff_t>(at + n)};
}

}  // namespace

Result<AuthKey> parse_auth_key(std::string_view text) {
  const auto bad = [] { return CoreError::message("The auth key must be 32 hexadecimal digits"); };
  // Checked before the loop, so that the highest index read, 2 * 15 + 1 = 31, exists.
  if (text.size() != 2 * kAuthKeySize) return bad();
  AuthKey key{};
  for (std::size_t i = 0; i < kAuthKeySize; ++i) {
    auto byte = hex_pair_value(text[2 * i], text[2 * i + 1]);
    if (!byte) return bad();
    key[i] = *byte;
  }
  return key;
}

Result<AuthNonce> make_app_nonce() {
  AuthNonce nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
    return CoreError::message("The random generator failed");
  }
  return nonce;
}

Result<SecurityKeys> derive_session_keys(const AuthKey& key, std::span<const std::uint8_t> app_nonce,
                                         std::span<const std::uint8_t> watch_nonce) {
  const auto info = std::span(reinterpret_cast<const std::uint8_t*>(kHkdfInfo.data()), kHkdfInfo.size());
  auto material = crypto::hkdf_sha256(joined(app_nonce, watch_nonce), key, info, kKeyMaterialSize);
  if (!material) return std::move(material).error();
  // The initialiser is positional: enc_key, dec_key, enc_nonce, dec_nonce. The encryption halves
  // therefore come first here although they lie later in the material. Swapping two slices still
  // compiles but breaks both proofs or the sealing.
  SecurityKeys keys{slice(*material, 16, 16), slice(*material, 0, 16), slice(*material, 36, 4),
                    slice(*material, 32, 4)};
  // The slices are copies, so wiping the buffer leaves the returned keys intact.
  OPENSSL_cleanse(material->data(), material->size());
  return keys;
}

Result<crypto::Sha256Digest> app_proof(const SecurityKeys& keys, std::span<const std::uint8_t> app_nonce,
                                       std::span<const std::uint8_t> watch_nonce) {
  return crypto::hmac_sha256(keys.enc_key, joined(app_nonce, watch_nonce));
}

Result<crypto::Sha256Digest> expected_watch_proof(const SecurityKeys& keys,
                                                  std::span<const std::uint8_t> app_nonce,
                                                  std::span<const std::uint8_t> watch_nonce) {
  return crypto::hmac_sha256(keys.dec_key, joined(watch_nonce, app_nonce));
}

Result<std::vector<std::uint8_t>> seal_auth_app_info(const SecurityKeys& keys) {
  // Works on a copy, so the 4-byte enc_nonce in keys keeps its length while this one grows to 12.
  std::vector<std::uint8_t> nonce(keys.enc_nonce);
  nonce.resize(kCcmNonceSize, 0);
  return crypto::aes128_ccm_seal(keys.enc_key, nonce, {}, pb::encode_to_vec(auth::make_app_info()),
                                 kCcmTagSize);
}

}  // namespace tarvelin::miwear

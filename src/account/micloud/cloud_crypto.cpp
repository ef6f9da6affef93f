/*
 * Turns bytes into Base64 and back, computes digests and runs the RC4 keystream for the cloud
 * requests. The functions are stateless, while an Rc4 object carries its position: the constructor
 * mixes the key into the table, and skip and apply both advance it through next. Two sides get
 * matching bytes only if they use the same key and the same sequence of skipped and applied
 * lengths.
 */
#include "account/micloud/cloud_crypto.hpp"

#include <openssl/sha.h>

#include <utility>

#include "crypto/md5.hpp"

namespace tarvelin::micloud {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  const auto at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

CoreError base64_error(const std::string& what, std::size_t offset) {
  return CoreError::message("invalid Base64: " + what + " at offset " + std::to_string(offset));
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Each started group of three bytes takes four symbols: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
    // Bytes fill the 24 bits from the top and absent ones stay zero. The single byte 0x4D gives
    // the sextets 19 and 16, so "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(bytes[at]) << 16;
    if (n > 1) group |= static_cast<std::uint32_t>(bytes[at + 1]) << 8;
    if (n > 2) group |= bytes[at + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return base64_error("length not a multiple of 4", text.size());
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int pad = 0;
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[at + k];
      // Padding counts only in the last two places of the last group; anywhere else "=" reaches
      // sextet and is refused as an invalid symbol.
      if (c == '=' && last && k >= 2) {
        if (k == 2 && text[at + 3] != '=') return base64_error("misplaced padding", at + k);
        ++pad;
        group <<= 6;
        continue;
      }
      const int v = sextet(c);
      if (v < 0 || pad > 0) return base64_error("invalid symbol", at + k);
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits below the last whole byte must be zero, so a byte string has just one accepted
    // spelling: "TQ==" passes, while "TR==" leaves 0x1000 in the low 16 bits and fails.
    if ((pad == 1 && (group & 0xff) != 0) || (pad == 2 && (group & 0xffff) != 0)) {
      return base64_error("stray bits", at + 3 - static_cast<std::size_t>(pad));
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

std::array<std::uint8_t, 20> sha1(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 20> out{};
  SHA1(bytes.data(), bytes.size(), out.data());
  return out;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out{};
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

Result<std::string> md5_upper_hex(std::string_view text) {
  auto digest =
      crypto::md5_digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!digest.ok()) return std::move(digest).error();
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : *digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// The key must not be empty, because its size is the divisor in k % key.size(); cipher() in the
// device list code checks this first. A key shorter than 256 bytes is repeated.
Rc4::Rc4(std::span<const std::uint8_t> key) {
  for (std::size_t k = 0; k < 256; ++k) s_[k] = static_cast<std::uint8_t>(k);
  std::uint8_t j = 0;
  for (std::size_t k = 0; k < 256; ++k) {
    j = static_cast<std::uint8_t>(j + s_[k] + key[k % key.size()]);
    std::swap(s_[k], s_[j]);
  }
}

std::uint8_t Rc4::next() {
  // The casts wrap the indices at 256, which keeps them inside the table.
  i_ = static_cast<std::uint8_t>(i_ + 1);
  j_ = static_cast<std::uint8_t>(j_ + s_[i_]);
  std::swap(s_[i_], s_[j_]);
  return s_[static_cast<std::uint8_t>(s_[i_] + s_[j_])];
}

void Rc4::skip(std::size_t n) {
  // The output is dropped, but the table and both indices move on as if it had been used.
  for (std::size_t k = 0; k < n; ++k) next();
}

void Rc4::apply(std::span<std::uint8_t> data) {
  // XOR undoes itself, so the same call encrypts and decrypts when the keystream stands at the
  // same position.
  for (auto& b : data) b ^= next();
}

}  // namespace tarvelin::micloud

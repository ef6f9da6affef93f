// AES-128-CTR as the link uses it, checked against the NIST vector and against a keystream computed here
// block by block with AES-ECB.

#include "crypto/aes_ctr.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

#include "hex_util.hpp"

namespace tarvelin::crypto {
namespace {

using test_util::hex;
using test_util::to_hex;
using Bytes = std::vector<std::uint8_t>;

// AES-128 of one block, with OpenSSL's ECB mode: the raw block cipher.
Bytes aes_block(const Bytes& key, const Bytes& block) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Leaves room for one block more than expected; the resize below trims the result to the block
  // itself.
  Bytes out(32);
  int n = 0, m = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
  // With padding on, the final call would add a whole extra block after the 16 bytes. With it off,
  // n is 16 and m is 0.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
  EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(16);
  return out;
}

// Counter mode written out: keystream block i = AES(key, counter + i), counter a 128-bit big-endian
// integer.
Bytes reference_ctr(const Bytes& key, Bytes counter, const Bytes& data) {
  Bytes out = data;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    const Bytes ks = aes_block(key, counter);
    // The last block may be short. For 17 bytes the second pass touches only index 16, with ks[0],
    // and drops the rest of the keystream block.
    for (std::size_t i = at; i < std::min(at + 16, data.size()); ++i) out[i] ^= ks[i - at];
    // Adds one from the last byte leftwards and goes on only while a byte wraps to zero: 0e ff ff
    // ff ff becomes 0f 00 00 00 00, and sixteen ff bytes become all zero. The counter was passed
    // by value, so the caller's copy is unchanged.
    for (int i = 15; i >= 0 && ++counter[i] == 0; --i) {
    }
  }
  return out;
}

TEST(AesCtr, NistSp800_38aVector) {
  const Bytes key = hex("2b7e151628aed2a6abf7158809cf4f3c");
  // The last byte is ff, so the second block already needs a carry: fe ff becomes ff 00.
  const Bytes counter = hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  const Bytes plain =
      hex("6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
          "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const Bytes cipher =
      hex("874d6191b620e3261bef6864990db6ce 9806f66b7970fdff8617187bb9fffdff"
          "5ae4df3edbd5d35e5b4f09020db03eab 1e031dda2fbe03d1792170a0f3009cee");
  EXPECT_EQ(to_hex(*aes_ctr_apply(key, counter, plain)), to_hex(cipher));
  // Counter mode XORs the same keystream both ways, so one function encrypts and decrypts.
  EXPECT_EQ(to_hex(*aes_ctr_apply(key, counter, cipher)), to_hex(plain));
}

TEST(AesCtr, CounterCarriesThroughAllSixteenBytes) {
  const Bytes key = hex("000102030405060708090a0b0c0d0e0f");
  // A fixed seed gives the same data in every run, so a failure can be repeated.
  std::mt19937 rng(3);
  Bytes data(100);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  // The 100 bytes take seven counter values. The first start wraps to zero after one block, the
  // second carries out of the low four bytes, the third carries into the upper eight bytes at its
  // third block, and the last has no carry.
  for (const char* counter : {"ffffffffffffffffffffffffffffffff", "00000000000000000000000effffffff",
                              "0000000000000000fffffffffffffffe", "000102030405060708090a0b0c0d0e0f"}) {
    EXPECT_EQ(to_hex(*aes_ctr_apply(key, hex(counter), data)), to_hex(reference_ctr(key, hex(counter), data)))
        << counter;
  }
}

TEST(AesCtr, LinkCipherStartsEveryFrameFromTheSessionKey) {
  const Bytes session_key = hex("8899aabbccddeeff0011223344556677");
  const Bytes data = test_util::text_bytes("seventeen bytes!!");
  // One byte more than a block, so that the second keystream block is used too.
  ASSERT_EQ(data.size(), 17u);
  Bytes first = data, second = data;
  ASSERT_TRUE(link_cipher_apply_in_place(session_key, first));
  ASSERT_TRUE(link_cipher_apply_in_place(session_key, second));
  // Two blocks of keystream: AES(k, k) and AES(k, k + 1); the same for every frame.
  EXPECT_EQ(to_hex(first), to_hex(reference_ctr(session_key, session_key, data)));
  EXPECT_EQ(first, second);
  // This restores the text because the keystream restarts; a counter that ran on between calls
  // would give something else.
  ASSERT_TRUE(link_cipher_apply_in_place(session_key, first));
  EXPECT_EQ(first, data);
}

TEST(AesCtr, RefusesWrongSizesWithoutShowingKeyBytes) {
  Bytes data = hex("0102");
  auto short_key = aes_ctr_apply_in_place(hex("00112233445566778899aabbccddee"), Bytes(16, 0), data);
  ASSERT_FALSE(short_key);
  EXPECT_EQ(short_key.error().plain_text(), "AES-128 key must be 16 bytes, got 15");
  auto short_counter = aes_ctr_apply(Bytes(16, 1), Bytes(8, 0), data);
  ASSERT_FALSE(short_counter);
  EXPECT_EQ(short_counter.error().plain_text(), "AES-CTR counter block must be 16 bytes, got 8");
  // A refused in-place call must leave the buffer as it was.
  EXPECT_EQ(data, hex("0102"));
  // Empty input is valid and gives an empty result, not an error.
  EXPECT_TRUE(aes_ctr_apply(Bytes(16, 1), Bytes(16, 0), {})->empty());
}

}  // namespace
}  // namespace tarvelin::crypto

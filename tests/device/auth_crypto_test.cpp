// The computations of authentication: published vectors for the primitives, and the watch simulator's
// own derivation (written from the protocol description, from SHA-256 and the AES block up) for the
// compositions the program makes of them.

#include "miwear/device/auth/auth_crypto.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "crypto/aesccm/aes_ccm.hpp"
#include "crypto/hkdf.hpp"
#include "crypto/hmac_sha256.hpp"
#include "hex_util.hpp"
#include "simwatch/sim_auth.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::hex;
using test_util::text_bytes;
using Bytes = std::vector<std::uint8_t>;

// Checks the HMAC, HKDF and CCM primitives against fixed expected bytes and against the
// simulator's separate implementation, then uses the simulator as the reference for the session
// keys, the proofs and the sealed app information. The first part supports the second: a simulator
// that failed the fixed vectors would be no reference. Generators have fixed seeds, so a failing
// round can be repeated. Most computations return a result that may hold an error, which is why
// ok() is asserted before the value is read.
Bytes bytes_of(std::span<const std::uint8_t> s) { return Bytes(s.begin(), s.end()); }

// Keeps the low byte of each generator output. The generator is passed by reference, so successive
// calls continue one sequence and give different bytes.
Bytes random_bytes(std::mt19937& rng, std::size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

TEST(AuthPrimitives, HmacSha256MatchesRfc4231) {
  struct Case {
    Bytes key, data;
    const char* mac;
  };
  const Case cases[] = {
      {Bytes(20, 0x0b), text_bytes("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {text_bytes("Jefe"), text_bytes("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      // A key longer than the block is hashed first.
      {Bytes(131, 0xaa), text_bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const auto& c : cases) {
    auto mac = crypto::hmac_sha256(c.key, c.data);
    ASSERT_TRUE(mac.ok());
    EXPECT_EQ(bytes_of(*mac), hex(c.mac));
    // The simulator must give the same bytes, because the derivation tests below compare against
    // it.
    EXPECT_EQ(bytes_of(*mac), simwatch::sim_hmac_sha256(c.key, c.data));
  }
}

TEST(AuthPrimitives, HkdfSha256MatchesRfc5869) {
  const Bytes okm =
      hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // The arguments are salt, input key material, info and length. The first three are all byte
  // strings, so swapping them would still compile. 42 bytes need two 32-byte HMAC blocks, the
  // second cut to 10 bytes, which covers both chaining and truncation.
  auto out = crypto::hkdf_sha256(hex("000102030405060708090a0b0c"), Bytes(22, 0x0b),
                                 hex("f0f1f2f3f4f5f6f7f8f9"), 42);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, okm);
  EXPECT_EQ(simwatch::sim_hkdf_sha256(hex("000102030405060708090a0b0c"), Bytes(22, 0x0b),
                                      hex("f0f1f2f3f4f5f6f7f8f9"), 42),
            okm);
}

TEST(AuthPrimitives, CcmSealMatchesSp80038cExamples) {
  struct Case {
    const char *nonce, *aad, *plain;
    std::size_t tag_len;
    const char* sealed;
  };
  // The sealed text is the ciphertext followed by the tag: 4 + 4 = 8 bytes in the first case, 16 +
  // 6 = 22 in the second.
  const Case cases[] = {
      {"10111213141516", "0001020304050607", "20212223", 4, "7162015b4dac255d"},
      {"1011121314151617", "000102030405060708090a0b0c0d0e0f", "202122232425262728292a2b2c2d2e2f", 6,
       "d2a1f0e051ea5f62081a7792073d593d1fc64fbfaccd"},
  };
  const Bytes key = hex("404142434445464748494a4b4c4d4e4f");
  for (const auto& c : cases) {
    auto sealed = crypto::aes128_ccm_seal(key, hex(c.nonce), hex(c.aad), hex(c.plain), c.tag_len);
    ASSERT_TRUE(sealed.ok()) << sealed.error().full_text();
    EXPECT_EQ(*sealed, hex(c.sealed));
    EXPECT_EQ(simwatch::sim_ccm_seal(key, hex(c.nonce), hex(c.aad), hex(c.plain), c.tag_len), hex(c.sealed));
  }
}

TEST(AuthPrimitives, CcmRefusesBadSizesWithoutShowingTheKey) {
  const Bytes key(16, 0x42);
  struct Case {
    Bytes key, nonce;
    std::size_t tag_len;
    const char* text;
  };
  // Each case breaks one limit and keeps the other sizes valid, so the message can come from one
  // check only. Nonces of 6 and 14 bytes lie just outside the range, a tag of 5 is in range but
  // odd, and 18 is even but too long. The whole text is compared, so key bytes added to a message
  // would fail the test.
  const Case cases[] = {
      {Bytes(15, 0x42), Bytes(12), 4, "AES-128 key must be 16 bytes, got 15"},
      {key, Bytes(6), 4, "CCM nonce must be 7 to 13 bytes, got 6"},
      {key, Bytes(14), 4, "CCM nonce must be 7 to 13 bytes, got 14"},
      {key, Bytes(12), 5, "CCM tag must be an even length from 4 to 16 bytes, got 5"},
      {key, Bytes(12), 18, "CCM tag must be an even length from 4 to 16 bytes, got 18"},
  };
  for (const auto& c : cases) {
    auto sealed = crypto::aes128_ccm_seal(c.key, c.nonce, {}, Bytes{1, 2, 3}, c.tag_len);
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().full_text(), c.text);
  }
}

TEST(AuthPrimitives, MacEqualComparesWholeValues) {
  // b differs from a in the last byte only, and c is a prefix of a. A comparison that stopped
  // early, or looked only at the shorter length, would take one of them for equal.
  const Bytes a = hex("00112233"), b = hex("00112234"), c = hex("001122");
  EXPECT_TRUE(crypto::mac_equal(a, a));
  EXPECT_FALSE(crypto::mac_equal(a, b));
  EXPECT_FALSE(crypto::mac_equal(a, c));
  EXPECT_TRUE(crypto::mac_equal({}, {}));
}

TEST(AuthKeyText, ThirtyTwoHexDigitsInEitherCase) {
  const Bytes expected = hex("00112233445566778899aabbccddeeff");
  for (const char* text : {"00112233445566778899aabbccddeeff", "00112233445566778899AABBCCDDEEFF",
                           "00112233445566778899aAbBcCdDeEfF"}) {
    auto key = parse_auth_key(text);
    ASSERT_TRUE(key.ok()) << text;
    EXPECT_EQ(bytes_of(*key), expected) << text;
  }
  // Several of these are exactly 32 bytes long and must be refused for their content: the one
  // ending in "g", the one with a space, the one with two non-ASCII bytes and the one starting
  // with "0x". A length check alone would let them through.
  const std::string rejected[] = {
      "",
      "00112233445566778899aabbccddeef",    // 31 digits
      "00112233445566778899aabbccddeeff0",  // 33 digits
      "00112233445566778899aabbccddeefg",
      "0011223344556677 8899aabbccddeef",
      "00112233445566778899aabbccddee\xC3\xA9",  // 32 bytes, not all ASCII
      "0x112233445566778899aabbccddeeff",
  };
  for (const auto& text : rejected) {
    auto key = parse_auth_key(text);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_EQ(key.error().full_text(), "The auth key must be 32 hexadecimal digits");
  }
}

TEST(AuthDerivation, SessionKeysAndProofsMatchTheWatchsOwnDerivation) {
  std::mt19937 rng(7);
  for (int round = 0; round < 8; ++round) {
    const Bytes key_bytes = random_bytes(rng, 16), app_nonce = random_bytes(rng, 16),
                watch_nonce = random_bytes(rng, 16);
    AuthKey key{};
    std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
    const auto watch = simwatch::sim_derive_keys(key_bytes, app_nonce, watch_nonce);
    auto keys = derive_session_keys(key, app_nonce, watch_nonce);
    ASSERT_TRUE(keys.ok());
    EXPECT_EQ(keys->enc_key, watch.enc_key);
    EXPECT_EQ(keys->dec_key, watch.dec_key);
    EXPECT_EQ(keys->enc_nonce, watch.enc_nonce);
    EXPECT_EQ(keys->dec_nonce, watch.dec_nonce);

    // The two proofs differ in both key and order. The app's uses enc_key over app nonce then
    // watch nonce, the watch's uses dec_key over watch nonce then app nonce, so mixing up either
    // would change the MAC.
    auto proof = app_proof(*keys, app_nonce, watch_nonce);
    ASSERT_TRUE(proof.ok());
    EXPECT_EQ(bytes_of(*proof),
              simwatch::sim_hmac_sha256(watch.enc_key, test_util::concat({app_nonce, watch_nonce})));
    auto expected = expected_watch_proof(*keys, app_nonce, watch_nonce);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(bytes_of(*expected),
              simwatch::sim_hmac_sha256(watch.dec_key, test_util::concat({watch_nonce, app_nonce})));
  }
}

TEST(AuthDerivation, KeyMaterialSplitsInItsFixedOrder) {
  const Bytes key_bytes(16, 0x11), app_nonce(16, 0x22), watch_nonce(16, 0x33);
  AuthKey key{};
  key.fill(0x11);
  // The joined nonces are the salt and the auth key is the input key material. The three inputs
  // have different fill bytes, so exchanging any two of them changes the output.
  const Bytes m = simwatch::sim_hkdf_sha256(test_util::concat({app_nonce, watch_nonce}), key_bytes,
                                            text_bytes("miwear-auth"), 64);
  auto keys = derive_session_keys(key, app_nonce, watch_nonce);
  ASSERT_TRUE(keys.ok());
  // The decryption half comes first in both pairs: keys at 0 to 15 and 16 to 31, nonces at 32 to
  // 35 and 36 to 39. The remaining 24 of the 64 bytes are not compared here.
  EXPECT_EQ(keys->dec_key, Bytes(m.begin(), m.begin() + 16));
  EXPECT_EQ(keys->enc_key, Bytes(m.begin() + 16, m.begin() + 32));
  EXPECT_EQ(keys->dec_nonce, Bytes(m.begin() + 32, m.begin() + 36));
  EXPECT_EQ(keys->enc_nonce, Bytes(m.begin() + 36, m.begin() + 40));
}

TEST(AuthDerivation, AppInfoIsSealedWithEncKeyAndPaddedNonce) {
  // field 1 = 0, field 3 = "Tarvelin", field 4 = 0xFFFFFFFF, as encoded by hand.
  const Bytes info = hex("08 00 1A 08 54 61 72 76 65 6C 69 6E 20 FF FF FF FF 0F");
  std::mt19937 rng(11);
  SecurityKeys keys{random_bytes(rng, 16), random_bytes(rng, 16), random_bytes(rng, 4), random_bytes(rng, 4)};
  auto sealed = seal_auth_app_info(keys);
  ASSERT_TRUE(sealed.ok());
  // The 4-byte nonce is filled up with eight zero bytes to 12, which is within CCM's 7 to 13.
  const Bytes nonce = test_util::concat({keys.enc_nonce, Bytes(8, 0)});
  // 18 bytes of app information plus a 4-byte tag make 22.
  EXPECT_EQ(sealed->size(), info.size() + 4);
  EXPECT_EQ(*sealed, simwatch::sim_ccm_seal(keys.enc_key, nonce, {}, info, 4));
  EXPECT_EQ(simwatch::sim_ccm_open(keys.enc_key, nonce, {}, *sealed, 4), info);
}

TEST(AuthDerivation, AppNoncesAreFreshEachTime) {
  auto a = make_app_nonce(), b = make_app_nonce();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace tarvelin::miwear

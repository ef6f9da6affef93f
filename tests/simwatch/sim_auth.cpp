/*
 * Answers the two authentication requests with session keys derived from the shared key and both
 * sides' nonces, on crypto built from OpenSSL's SHA-256 and single AES blocks. A start request
 * discards the old session and leaves the new keys pending; a finish request is checked against
 * those pending keys, and only an accepted one makes them current and hands them to the watch. The
 * handlers and the getters share their state under one mutex, which is released before crypto,
 * sending or calls into the watch. The options change what is answered, not what is checked and
 * recorded.
 */
#include "simwatch/sim_auth.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "pb/message.hpp"

namespace tarvelin::simwatch {

namespace {

constexpr std::uint8_t kPbChannel = 1;
// Used only to misdirect the start reply when the options ask for one that is not protobuf.
constexpr std::uint8_t kMassChannel = 2;
constexpr std::uint8_t kPlain = 1;
constexpr std::size_t kShaBlock = 64;

Bytes cat(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Stops at the shorter of the two, so a 4-byte tag takes just the first 4 bytes of a 16-byte
// keystream block.
void xor_into(Bytes& a, std::span<const std::uint8_t> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) a[i] ^= b[i];
}

// The counter fills the q bytes the nonce leaves free, big-endian from the end. With a 12-byte
// nonce q is 3: byte 0 is 2, bytes 1 to 12 are the nonce, and counter 1 gives 00 00 01.
Bytes ccm_counter(std::span<const std::uint8_t> nonce, std::size_t i) {
  const std::size_t q = 15 - nonce.size();
  Bytes block(16, 0);
  block[0] = static_cast<std::uint8_t>(q - 1);
  std::copy(nonce.begin(), nonce.end(), block.begin() + 1);
  // Stopping at sizeof(i) keeps the shift below the width of the type; counter bytes further left
  // stay zero.
  for (std::size_t k = 0; k < q && k < sizeof(i); ++k)
    block[15 - k] = static_cast<std::uint8_t>(i >> (8 * k));
  return block;
}

// The CBC-MAC of SP 800-38C over B0, the encoded associated data and the padded payload.
Bytes ccm_mac(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
              std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
              std::size_t tag_len) {
  const std::size_t q = 15 - nonce.size();
  Bytes blocks(16, 0);
  // For no associated data, a 4-byte tag and a 12-byte nonce this is 0 + 8 * 1 + 2 = 10.
  blocks[0] = static_cast<std::uint8_t>((aad.empty() ? 0 : 64) + 8 * ((tag_len - 2) / 2) + (q - 1));
  std::copy(nonce.begin(), nonce.end(), blocks.begin() + 1);
  for (std::size_t k = 0; k < q; ++k) blocks[15 - k] = static_cast<std::uint8_t>(plaintext.size() >> (8 * k));
  if (!aad.empty()) {
    // This two-byte length form holds for associated data shorter than 65280 bytes.
    blocks.push_back(static_cast<std::uint8_t>(aad.size() >> 8));
    blocks.push_back(static_cast<std::uint8_t>(aad.size()));
    blocks.insert(blocks.end(), aad.begin(), aad.end());
    // Zero padding to a whole block keeps the payload from sharing one with the associated data:
    // 16 + 2 + 5 = 23 bytes become 32.
    blocks.resize((blocks.size() + 15) / 16 * 16, 0);
  }
  blocks.insert(blocks.end(), plaintext.begin(), plaintext.end());
  blocks.resize((blocks.size() + 15) / 16 * 16, 0);
  Bytes y(16, 0);
  for (std::size_t at = 0; at < blocks.size(); at += 16) {
    xor_into(y, std::span(blocks).subspan(at, 16));
    y = sim_aes_block(key, y);
  }
  y.resize(tag_len);
  return y;
}

// The payload XORed with the keystream of counter blocks 1, 2, ...
Bytes ccm_crypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                std::span<const std::uint8_t> data) {
  Bytes out(data.begin(), data.end());
  // Counting starts at 1 because block 0 is kept for masking the tag. A 20-byte payload uses block
  // 1 for bytes 0 to 15 and the first 4 bytes of block 2.
  for (std::size_t at = 0, i = 1; at < out.size(); at += 16, ++i) {
    const Bytes s = sim_aes_block(key, ccm_counter(nonce, i));
    for (std::size_t k = at; k < std::min(at + 16, out.size()); ++k) out[k] ^= s[k - at];
  }
  return out;
}

// Replies to authentication carry the request's sequence number: that is how the app finds them.
void reply_to(SimSession& session, const DataFrameView& frame, const pb::WatchPacket& reply,
              std::uint8_t channel) {
  session.send_frame(data_frame(frame.seq, channel, kPlain, reply.encode_to_vec()));
}

}  // namespace

Bytes sim_sha256(std::span<const std::uint8_t> data) {
  Bytes out(32);
  unsigned int n = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("sha256");
  }
  return out;
}

Bytes sim_hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  // A key over 64 bytes is replaced by its 32-byte hash; either way it is then zero-filled to a
  // full block.
  Bytes k = key.size() > kShaBlock ? sim_sha256(key) : Bytes(key.begin(), key.end());
  k.resize(kShaBlock, 0);
  Bytes inner = k, outer = k;
  for (auto& b : inner) b ^= 0x36;
  for (auto& b : outer) b ^= 0x5C;
  return sim_sha256(cat(outer, sim_sha256(cat(inner, data))));
}

Bytes sim_hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                      std::span<const std::uint8_t> info, std::size_t length) {
  const Bytes prk = sim_hmac_sha256(salt, ikm);
  Bytes out, t;
  // Each round hashes the previous output, the info and a one-byte round number, starting from an
  // empty t. A length of 64 takes two rounds; the one-byte number limits the length to 255 * 32 =
  // 8160.
  for (std::uint8_t i = 1; out.size() < length; ++i) {
    Bytes input = cat(t, info);
    input.push_back(i);
    t = sim_hmac_sha256(prk, input);
    out.insert(out.end(), t.begin(), t.end());
  }
  out.resize(length);
  return out;
}

Bytes sim_aes_block(std::span<const std::uint8_t> key, std::span<const std::uint8_t> block) {
  if (key.size() != 16 || block.size() != 16) throw std::runtime_error("aes block");
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  Bytes out(32);
  int n = 0, m = 0;
  const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16) == 1 &&
                  EVP_EncryptFinal_ex(ctx, out.data() + n, &m) == 1;
  // Freed before the result is checked, so the throw does not leak the context.
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("aes block");
  out.resize(16);
  return out;
}

Bytes sim_ccm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                   std::size_t tag_len) {
  Bytes tag = ccm_mac(key, nonce, aad, plaintext, tag_len);
  xor_into(tag, sim_aes_block(key, ccm_counter(nonce, 0)));
  return cat(ccm_crypt(key, nonce, plaintext), tag);
}

std::optional<Bytes> sim_ccm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                  std::size_t tag_len) {
  // Also keeps the subtraction below from wrapping. Input of exactly tag_len bytes is allowed and
  // opens to an empty payload, which differs from nothing.
  if (sealed.size() < tag_len) return std::nullopt;
  const Bytes plain = ccm_crypt(key, nonce, sealed.first(sealed.size() - tag_len));
  // Sealing is deterministic, so sealing the recovered text again must reproduce the input; the
  // ciphertext part always does, which leaves the tag to decide.
  if (sim_ccm_seal(key, nonce, aad, plain, tag_len) != Bytes(sealed.begin(), sealed.end()))
    return std::nullopt;
  return plain;
}

SimSessionKeys sim_derive_keys(std::span<const std::uint8_t> auth_key,
                               std::span<const std::uint8_t> app_nonce,
                               std::span<const std::uint8_t> watch_nonce) {
  // The app's nonce comes first in the salt; swapping the two would give other keys. Of the 64
  // bytes, 0 to 15 become dec_key, 16 to 31 enc_key, 32 to 35 dec_nonce and 36 to 39 enc_nonce;
  // the rest is unused.
  const Bytes m = sim_hkdf_sha256(cat(app_nonce, watch_nonce), auth_key, text_bytes("miwear-auth"), 64);
  const auto part = [&](std::size_t at, std::size_t n) { return Bytes(m.begin() + at, m.begin() + at + n); };
  return SimSessionKeys{part(16, 16), part(0, 16), part(36, 4), part(32, 4)};
}

SimAuth::SimAuth(Bytes auth_key, SimAuthOptions options)
    : auth_key_(std::move(auth_key)), options_(options) {}

// The handlers capture this object and it keeps the watch's address, so both must outlive any
// handler call.
void SimAuth::install(SimWatch& watch) {
  watch_ = &watch;
  watch.on_packet(
      1, 26, [this](SimSession& s, const pb::WatchPacket& p, const DataFrameView& f) { on_start(s, p, f); });
  watch.on_packet(
      1, 27, [this](SimSession& s, const pb::WatchPacket& p, const DataFrameView& f) { on_finish(s, p, f); });
}

// Takes the mutex itself, so code already holding it must append to errors_ directly, as on_finish
// does.
void SimAuth::fail(std::string what) {
  std::lock_guard lock(mutex_);
  errors_.push_back(std::move(what));
}

void SimAuth::on_start(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame) {
  const auto* service = pb::get_if<3>(packet.payload);
  const auto* request = service ? pb::get_if<30>(service->packet) : nullptr;
  // A malformed request gets no reply and leaves the earlier session as it was.
  if (request == nullptr || request->f1.size() != 16) return fail("bad start request");
  Bytes watch_nonce(16);
  if (RAND_bytes(watch_nonce.data(), 16) != 1) return fail("random");
  const SimSessionKeys keys = sim_derive_keys(auth_key_, request->f1, watch_nonce);
  {
    std::lock_guard lock(mutex_);
    keys_.reset();
    app_nonce_ = request->f1;
    watch_nonce_ = watch_nonce;
    pending_ = keys;
  }
  // Drops the previous session's link keys before replying, since the new exchange starts in
  // plain.
  watch_->set_link_keys(std::nullopt);
  pb::WatchPacket reply = sim_packet(options_.start == SimStartReply::WrongType ? 2 : 1, 26);
  auto& response = pb::emplace<31>(pb::emplace<3>(reply.payload).packet);
  response.f1 = watch_nonce;
  // The watch proves itself with dec_key over its own nonce first; the app's proof uses enc_key
  // and the opposite order, so one cannot stand in for the other.
  response.f2 = sim_hmac_sha256(keys.dec_key, cat(watch_nonce, request->f1));
  reply_to(session, frame, reply, options_.start == SimStartReply::NotProtobuf ? kMassChannel : kPbChannel);
}

void SimAuth::on_finish(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame) {
  const auto* service = pb::get_if<3>(packet.payload);
  const auto* request = service ? pb::get_if<32>(service->packet) : nullptr;
  SimSessionKeys keys;
  Bytes app_nonce, watch_nonce;
  {
    std::lock_guard lock(mutex_);
    // Counted before any check, so rejected requests count too. The pending keys are not used up:
    // a repeated finish request is checked against the same start.
    ++finish_requests_;
    if (!pending_ || request == nullptr) {
      errors_.push_back("finish request without a start or without its message");
      return;
    }
    keys = *pending_;
    app_nonce = app_nonce_;
    watch_nonce = watch_nonce_;
  }
  const bool proof_ok = request->f1 == sim_hmac_sha256(keys.enc_key, cat(app_nonce, watch_nonce));
  Bytes nonce = keys.enc_nonce;
  // The derived nonce has 4 bytes; zeros extend it to the 12 that CCM is given here.
  nonce.resize(12, 0);
  std::optional<pb::AuthAppInfo> info;
  if (const auto opened = sim_ccm_open(keys.enc_key, nonce, {}, request->f2, 4)) {
    auto decoded = pb::decode<pb::AuthAppInfo>(*opened);
    if (decoded) info = decoded.value();
  }
  const bool accepted = proof_ok && info.has_value();
  {
    std::lock_guard lock(mutex_);
    // A failed opening overwrites earlier information with nothing.
    app_info_ = info;
    if (!proof_ok) errors_.push_back("app proof mismatch");
    if (!info) errors_.push_back("app information did not open");
  }
  if (options_.finish == SimFinishReply::Silent) return;
  pb::WatchPacket reply = sim_packet(1, 27);
  if (options_.finish == SimFinishReply::OtherService) {
    pb::emplace<17>(pb::emplace<4>(reply.payload).packet);
  } else {
    auto& response = pb::emplace<33>(pb::emplace<3>(reply.payload).packet);
    response.f1 = accepted;
    response.f2 = accepted ? 0 : 1;
  }
  reply_to(session, frame, reply, kPbChannel);
  // Keys stay unset after a refusal and also after a deliberately wrong reply, even if the app's
  // proof was right.
  if (!accepted || options_.finish != SimFinishReply::Normal) return;
  {
    std::lock_guard lock(mutex_);
    keys_ = keys;
  }
  // Comes after the plain reply, so the app learns the result before the link switches to
  // encryption.
  watch_->set_link_keys(SimLinkKeys{keys.enc_key, keys.dec_key});
}

bool SimAuth::authenticated() const {
  std::lock_guard lock(mutex_);
  return keys_.has_value();
}

// Returns a copy made under the lock, so the caller's keys do not change when a new start request
// clears the stored ones.
std::optional<SimSessionKeys> SimAuth::keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

std::size_t SimAuth::finish_requests() const {
  std::lock_guard lock(mutex_);
  return finish_requests_;
}

std::optional<pb::AuthAppInfo> SimAuth::app_info() const {
  std::lock_guard lock(mutex_);
  return app_info_;
}

std::vector<std::string> SimAuth::errors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

}  // namespace tarvelin::simwatch

#pragma once
// The watch's side of authentication and of the encrypted protobuf channel, for SimWatch.
//
// It answers the start request with a nonce and its proof, checks the app's proof and the sealed app
// information in the finish request, and from then on decrypts the app's Encrypted frames and encrypts
// its own replies. Every computation here is written from the protocol description on its own (HMAC
// from SHA-256, HKDF from that HMAC, CCM and CTR from the bare AES block), so that it checks the
// program's code rather than repeating it. Decoded packets of other services go to the handlers
// registered by (type, id); their replies go out through reply(), encrypted once the link is authenticated.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pb/watch.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {

// The watch's own crypto, from the primitives up.
Bytes sim_sha256(std::span<const std::uint8_t> data);
Bytes sim_hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes sim_hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> ikm,
                      std::span<const std::uint8_t> info, std::size_t length);
Bytes sim_aes_block(std::span<const std::uint8_t> key, std::span<const std::uint8_t> block);
// Counter mode with a 128-bit big-endian counter starting at `counter`.
Bytes sim_ctr(std::span<const std::uint8_t> key, std::span<const std::uint8_t> counter,
              std::span<const std::uint8_t> data);
// CCM (SP 800-38C): ciphertext + tag, and the opening side (nothing when the tag does not match).
Bytes sim_ccm_seal(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                   std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                   std::size_t tag_len);
std::optional<Bytes> sim_ccm_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                                  std::size_t tag_len);

// The session keys, named from the app's side: the app encrypts with enc_key, the watch with dec_key.
struct SimSessionKeys {
  Bytes enc_key, dec_key, enc_nonce, dec_nonce;
};
SimSessionKeys sim_derive_keys(std::span<const std::uint8_t> auth_key,
                               std::span<const std::uint8_t> app_nonce,
                               std::span<const std::uint8_t> watch_nonce);

// What the watch does wrong on purpose in the exchange.
enum class SimStartReply { Normal, WrongType, OtherService, OtherMember, NoPayload, NotProtobuf, ShortNonce };
enum class SimFinishReply { Normal, OtherService, OtherMember, NotProtobuf, Silent };

struct SimAuthOptions {
  SimStartReply start = SimStartReply::Normal;
  SimFinishReply finish = SimFinishReply::Normal;
  std::optional<Bytes> watch_nonce;  // random when absent
};

// Where a handler sends its replies: the frame it answers, and the way back.
class SimPbReply {
 public:
  SimPbReply(class SimAuth& auth, SimSession& session, std::uint8_t seq)
      : auth_(auth), session_(session), seq_(seq) {}
  // The packet as a Data frame on the Pb channel with the request's sequence number.
  void reply(const pb::WatchPacket& packet);
  // The packet's bytes, plain, on another channel: a reply that is not a protobuf packet to the app.
  void reply_on(std::uint8_t channel, const pb::WatchPacket& packet);
  // A packet the watch sends on its own, numbered by the watch.
  void notify(const pb::WatchPacket& packet);

 private:
  SimAuth& auth_;
  SimSession& session_;
  std::uint8_t seq_;
};

class SimAuth {
 public:
  using PacketHandler = std::function<void(SimPbReply&, const pb::WatchPacket&)>;

  explicit SimAuth(Bytes auth_key, SimAuthOptions options = {});

  // Takes the Pb channel of the watch; call before SimWatch::start.
  void install(SimWatch& watch);
  // Decoded packets with this (type, id), other than authentication's, go to the handler.
  void on_packet(std::int32_t type, std::uint32_t id, PacketHandler handler);

  bool authenticated() const;
  std::optional<SimSessionKeys> keys() const;
  std::size_t finish_requests() const;
  // The app information the last finish request carried, opened and decoded.
  std::optional<pb::AuthAppInfo> app_info() const;
  // Encrypted frames that did not decrypt into a packet, frames encrypted before authentication, ...
  std::vector<std::string> errors() const;
  // Packets of other services, in arrival order, and whether each came encrypted.
  std::vector<std::pair<pb::WatchPacket, bool>> packets() const;

  // Encrypts for the app once authenticated.
  Bytes seal_for_app(std::span<const std::uint8_t> data, std::uint8_t* encryption) const;

 private:
  void on_frame(SimSession& session, const DataFrameView& frame);
  void on_start(SimPbReply& out, const pb::WatchPacket& packet);
  void on_finish(SimPbReply& out, const pb::WatchPacket& packet);
  void fail(std::string what);

  const Bytes auth_key_;
  const SimAuthOptions options_;
  std::map<std::pair<std::int32_t, std::uint32_t>, PacketHandler> handlers_;

  mutable std::mutex mutex_;
  Bytes app_nonce_, watch_nonce_;
  std::optional<SimSessionKeys> pending_;
  std::optional<SimSessionKeys> keys_;
  std::size_t finish_requests_ = 0;
  std::optional<pb::AuthAppInfo> app_info_;
  std::vector<std::string> errors_;
  std::vector<std::pair<pb::WatchPacket, bool>> packets_;
};

}  // namespace tarvelin::simwatch

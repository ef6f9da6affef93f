#pragma once
// The watch's side of authentication for SimWatch.
//
// It answers the start request with a nonce and its proof, checks the app's proof and the sealed app
// information in the finish request, and then gives the session keys to the SimWatch, which from then on
// decrypts the app's Encrypted frames and encrypts its replies. Every computation here is written from
// the protocol description on its own (HMAC from SHA-256, HKDF from that HMAC, CCM from the bare AES
// block), so that it checks the program's code rather than repeating it.

#include <cstdint>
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
enum class SimStartReply { Normal, WrongType, NotProtobuf };
enum class SimFinishReply { Normal, OtherService, Silent };

struct SimAuthOptions {
  SimStartReply start = SimStartReply::Normal;
  SimFinishReply finish = SimFinishReply::Normal;
};

class SimAuth {
 public:
  explicit SimAuth(Bytes auth_key, SimAuthOptions options = {});

  // Answers (1, 26) and (1, 27) on the watch; call before SimWatch::start.
  void install(SimWatch& watch);

  // Whether the current connection's app finished authentication with the right proof and information.
  bool authenticated() const;
  std::optional<SimSessionKeys> keys() const;
  std::size_t finish_requests() const;
  // The app information the last finish request carried, opened and decoded.
  std::optional<pb::AuthAppInfo> app_info() const;
  // What the watch found wrong with the app's requests.
  std::vector<std::string> errors() const;

 private:
  void on_start(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame);
  void on_finish(SimSession& session, const pb::WatchPacket& packet, const DataFrameView& frame);
  void fail(std::string what);

  const Bytes auth_key_;
  const SimAuthOptions options_;
  SimWatch* watch_ = nullptr;

  mutable std::mutex mutex_;
  Bytes app_nonce_, watch_nonce_;
  std::optional<SimSessionKeys> pending_;
  std::optional<SimSessionKeys> keys_;
  std::size_t finish_requests_ = 0;
  std::optional<pb::AuthAppInfo> app_info_;
  std::vector<std::string> errors_;
};

}  // namespace tarvelin::simwatch

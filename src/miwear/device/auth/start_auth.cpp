/*
 * Runs the handshake in a fixed order: record the key text, exchange nonces, check the watch's
 * proof, install the session keys, then send the finish request. The state's sec_keys field marks
 * a device as authenticated and is read and changed only inside change_state callbacks. The keys
 * go in before the finish exchange, so a failure there has to take them out again. The
 * configuration is written last, after the finish reply has been accepted.
 */
#include "miwear/device/auth/start_auth.hpp"

#include <openssl/crypto.h>

#include "config/config_store.hpp"
#include "crypto/hmac_sha256.hpp"
#include "logger/log.hpp"
#include "miwear/device/auth/auth_crypto.hpp"
#include "miwear/device/auth/auth_packets.hpp"
#include "miwear/device/auth/auth_replies.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::device";

CoreError already_authenticated() { return CoreError::message("The device has been authenticated"); }

// The key bytes, wiped when they go out of scope.
struct KeyBytes {
  AuthKey bytes{};
  ~KeyBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Step 1: refuses a second authentication and records the key text.
asio::awaitable<Result<void>> record_key(ServiceDevice& device, const std::string& key_text) {
  // Carries the decision out of the callback, which returns nothing itself. The test and the write
  // share one callback, so no other state change can come between them. When keys exist, the
  // stored authkey stays as it was.
  bool authenticated = false;
  const std::function<void(MiWearState&)> change = [&](MiWearState& state) {
    authenticated = state.sec_keys.has_value();
    if (!authenticated) state.authkey = key_text;
  };
  co_await device.change_state(change);
  if (authenticated) co_return already_authenticated();
  co_return ok();
}

// Keeps a copy of the keys beside the request, so that forget_keys can later tell whether the
// state still holds this attempt's keys.
struct FinishInput {
  SecurityKeys keys;
  pb::WatchPacket request;
};

// Checks the watch's proof and builds the finish request.
Result<FinishInput> finish_input(const AuthKey& key, const AuthNonce& app_nonce,
                                 const pb::AuthStartResponse& start) {
  // Both views point into start, which has to stay alive until this function returns.
  const auto watch_nonce = auth::watch_nonce(start);
  const auto watch_proof = auth::watch_hmac(start);
  // The watch chooses these lengths, so they are checked before any key is derived: 16 bytes for
  // the nonce and 32 for the proof.
  if (watch_nonce.size() != kAuthNonceSize || watch_proof.size() != kAuthProofSize) {
    return CoreError::message("nonce/hmac length mismatch");
  }
  auto keys = derive_session_keys(key, app_nonce, watch_nonce);
  if (!keys) return std::move(keys).error();
  auto expected = expected_watch_proof(*keys, app_nonce, watch_nonce);
  if (!expected) return std::move(expected).error();
  // The derived keys depend on the auth key, so a wrong key shows up here as a different proof.
  // Returning now means that neither the app's proof nor the sealed record is produced.
  if (!crypto::mac_equal(*expected, watch_proof))
    return CoreError::message("Auth HMAC mismatch - wrong auth key?");
  auto proof = app_proof(*keys, app_nonce, watch_nonce);
  if (!proof) return std::move(proof).error();
  auto sealed = seal_auth_app_info(*keys);
  if (!sealed) return std::move(sealed).error();
  return FinishInput{*std::move(keys), auth::make_finish_request(*proof, *sealed)};
}

// Steps 6 to 11 under the state's write lock: the checks, then the keys go into the state.
asio::awaitable<Result<FinishInput>> accept_watch(ServiceDevice& device, const AuthKey& key,
                                                  const AuthNonce& app_nonce,
                                                  const pb::AuthStartResponse& start) {
  // Empty until the callback runs; each path through the callback fills it, which the dereference
  // at the end relies on.
  std::optional<Result<FinishInput>> out;
  const std::function<void(MiWearState&)> change = [&](MiWearState& state) {
    // Tested again because the state was not locked during the start exchange, and another attempt
    // may have installed its keys since record_key looked.
    if (state.sec_keys) {
      out.emplace(already_authenticated());
      return;
    }
    out.emplace(finish_input(key, app_nonce, start));
    // Keys are stored only after every check has passed, so a failed attempt leaves sec_keys
    // empty.
    if (out->ok()) state.sec_keys = (*out)->keys;
  };
  co_await device.change_state(change);
  co_return std::move(*out);
}

// A failed finish exchange takes its keys back out, unless another attempt has replaced them meanwhile.
asio::awaitable<void> forget_keys(ServiceDevice& device, const SecurityKeys& keys) {
  const std::function<void(MiWearState&)> change = [&keys](MiWearState& state) {
    // An empty sec_keys compares unequal to keys, so nothing happens if they are already gone.
    if (state.sec_keys == keys) state.sec_keys.reset();
  };
  co_await device.change_state(change);
}

// Step 15: the authenticated state goes to current_device and replaces every paired entry of its name.
asio::awaitable<void> store_in_config(ServiceDevice& device) {
  // Taken after the handshake, so this snapshot carries the key text and session keys into the
  // configuration. Each matching entry is overwritten whole, not just its key fields.
  const MiWearState state = co_await device.state();
  update_config([&state](AppConfig& config) {
    for (auto& paired : config.paired_devices) {
      if (paired.name == state.name) paired = state;
    }
    config.current_device = state;
  });
}

}  // namespace

asio::awaitable<Result<void>> start_auth(ServiceDevice& device, std::string auth_key, AuthOptions options) {
  // Comes before parsing, so a malformed key text is still recorded, and an authenticated device
  // reports that error even for a malformed key.
  auto recorded = co_await record_key(device, auth_key);
  if (!recorded) co_return recorded;
  // Declared at function level because the key is needed after the start exchange; its destructor
  // wipes it on every exit, early errors included.
  KeyBytes key;
  {
    auto parsed = parse_auth_key(auth_key);
    if (!parsed) co_return std::move(parsed).error();
    key.bytes = *parsed;
  }
  auto app_nonce = make_app_nonce();
  if (!app_nonce) co_return std::move(app_nonce).error();

  const pb::WatchPacket start_request = auth::make_start_request(*app_nonce);
  // Sent plain because no session keys exist yet: deriving them needs the watch's nonce from this
  // reply.
  auto start_reply = co_await device.request(start_request, DataEncryption::Plain, options.reply_timeout);
  if (!start_reply) co_return std::move(start_reply).error();
  TLOG_INFO(kTarget, "[MiWearDevice.Auth] do_auth get app_verify ret.");
  auto start = auth_start_reply(*start_reply);
  if (!start) co_return std::move(start).error();

  auto finish = co_await accept_watch(device, key.bytes, *app_nonce, *start);
  if (!finish) co_return std::move(finish).error();

  // Also sent plain, although the keys are now in the state; the app information inside is already
  // sealed.
  auto finish_reply = co_await device.request(finish->request, DataEncryption::Plain, options.reply_timeout);
  // Folds a failed request and an unacceptable reply into one result, so both go through the same
  // removal of the keys below.
  Result<pb::AuthFinishResponse> done =
      finish_reply ? auth_finish_reply(*finish_reply) : Result<pb::AuthFinishResponse>(finish_reply.error());
  if (!done) {
    co_await forget_keys(device, finish->keys);
    co_return std::move(done).error();
  }
  TLOG_INFO(kTarget, "[MiWearDevice.Auth] Auth Finished: {}", done->f2.value_or(0));
  TLOG_INFO(kTarget, "[MiWearDevice.Auth] Auth Ok");
  co_await store_in_config(device);
  co_return ok();
}

}  // namespace tarvelin::miwear

#pragma once
// Authentication of the connected watch: the start and finish exchanges that prove the app knows the
// watch's key and give both sides the session keys.

#include <asio/awaitable.hpp>
#include <chrono>
#include <string>

#include "lib/error.hpp"
#include "miwear/device/service_device.hpp"

namespace tarvelin::miwear {

struct AuthOptions {
  std::chrono::milliseconds reply_timeout = kDefaultReplyTimeout;  // for each of the two exchanges
};

// Authenticates the device with a key of 32 hexadecimal digits (either case). On success the session
// keys are in the device's state (every later Encrypted frame uses them) and in the configuration's
// current_device and paired entries of the same name. Fails with one text: "The device has been
// authenticated" (keys already there; nothing is sent), the key format error (nothing is sent), the
// request's own error, "Packet type error", the reply-check texts, "nonce/hmac length mismatch" or
// "Auth HMAC mismatch - wrong auth key?" (no finish request is sent). A failed finish exchange takes
// the keys back out, so the device stays unauthenticated and a retry may run. The key text is stored
// as the state's authkey in every case; no key material reaches a log or an error text.
asio::awaitable<Result<void>> start_auth(ServiceDevice& device, std::string auth_key,
                                         AuthOptions options = {});

}  // namespace tarvelin::miwear

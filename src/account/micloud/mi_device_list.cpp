/*
 * Fetches the device list with one signed and encrypted POST and decrypts the answer. A fresh
 * nonce is hashed with the account's ssecurity into the signed nonce, which serves both as the RC4
 * key and as the closing part of each signature. The form carries the nonce but not the signed
 * nonce, so the request builder hands the latter back for decrypting the answer. The coroutine at
 * the end runs the blocking call on the pool.
 */
#include "account/micloud/mi_device_list.hpp"

#include <openssl/rand.h>

#include <chrono>
#include <vector>

#include "lib/async/runtime.hpp"
#include "lib/utf8.hpp"
#include "logger/log.hpp"
#include "net/http_client.hpp"
#include "records/record.hpp"
#include "tools/url.hpp"

namespace tarvelin::micloud {
namespace {

constexpr const char* kTarget = "app_lib::frontapi";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Returns a keystream that already stands behind its dropped first 1024 bytes. Each call starts
// anew from the key, so two ciphers made from the same signed nonce produce the same bytes.
Result<Rc4> cipher(std::string_view signed_nonce_b64) {
  auto key = base64_decode(signed_nonce_b64);
  if (!key.ok()) return std::move(key).error();
  // Empty text decodes without an error to no bytes, and Rc4 divides by the key's size, so this
  // has to be caught here.
  if (key->empty()) return CoreError::message("empty RC4 key");
  Rc4 rc4(*key);
  rc4.skip(kRc4Drop);
  return rc4;
}

std::string blank_out(std::string text, std::string_view secret) {
  // An empty string is found at every position, so the loop below would insert stars without end.
  if (secret.empty()) return text;
  // The search goes on behind the three stars just written, so a replacement is never matched
  // again.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
    text.replace(at, secret.size(), "***");
  }
  return text;
}

std::int64_t now_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// `path` must be the path of `url`, because the signatures cover it. `signed_out` is written only
// on success and is the key for the answer to this very request.
Result<net::HttpRequest> device_list_request(const MiAccountToken& token, const std::string& ua,
                                             const std::string& url, const std::string& path,
                                             std::string& signed_out) {
  auto nonce = make_nonce(now_millis());
  if (!nonce.ok()) return std::move(nonce).error();
  const std::string nonce_b64 = base64_encode(*nonce);
  auto signed_b64 = signed_nonce(token.ssecurity, nonce_b64);
  if (!signed_b64.ok()) return std::move(signed_b64).error();
  auto form = encrypted_params(path, Params{{"data", std::string(kDeviceListData)}}, *signed_b64, nonce_b64);
  if (!form.ok()) return std::move(form).error();
  net::HttpRequest r;
  r.method = "POST";
  r.url = url;
  // The client is built without a cookie store, so the token and the user id travel in a Cookie
  // header written by hand.
  r.headers = {
      {"User-Agent", ua},
      {"region_tag", "cn"},
      {"HandleParams", "true"},
      {"Cookie", "cUserId=" + token.c_user_id + "; serviceToken=" + token.service_token + "; locale=en_us;"},
      {"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = net::form_urlencoded({form->begin(), form->end()});
  signed_out = std::move(*signed_b64);
  return r;
}

}  // namespace

Result<Bytes> make_nonce(std::int64_t unix_millis) {
  Bytes out(12);
  if (RAND_bytes(out.data(), 8) != 1) return CoreError::message("no random bytes for the nonce");
  // The conversion to 32 bits keeps the low part of the minute count. 1700000000000 ms give
  // 28333333 minutes, or 0x01B05515, stored by the loop as 01 B0 55 15.
  const auto minutes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(unix_millis / 60000));
  for (int k = 0; k < 4; ++k) out[8 + k] = static_cast<std::uint8_t>(minutes >> (24 - 8 * k));
  return out;
}

Result<std::string> signed_nonce(std::string_view ssecurity_b64, std::string_view nonce_b64) {
  auto key = base64_decode(ssecurity_b64);
  if (!key.ok()) return std::move(key).error().context("ssecurity is not valid Base64");
  auto nonce = base64_decode(nonce_b64);
  if (!nonce.ok()) return std::move(nonce).error();
  // The decoded bytes are joined, not the Base64 texts, with ssecurity in front; the other order
  // would give a different hash and so a different key.
  key->insert(key->end(), nonce->begin(), nonce->end());
  return base64_encode(sha256(*key));
}

std::string params_signature(std::string_view path, const Params& params, std::string_view signed_nonce_b64) {
  std::string joined = "POST&" + std::string(path);
  // The map yields the keys in ascending order, which fixes the text being hashed. Path "/a", data
  // "x" and signed nonce "N" give "POST&/a&data=x&N".
  for (const auto& [key, value] : params) joined += "&" + key + "=" + value;
  joined += "&" + std::string(signed_nonce_b64);
  return base64_encode(sha1(bytes_of(joined)));
}

Result<Params> encrypted_params(std::string_view path, const Params& params,
                                std::string_view signed_nonce_b64, std::string_view nonce_b64) {
  Params signed_params = params;
  // This first signature covers the plain values and is then encrypted along with them.
  signed_params["rc4_hash__"] = params_signature(path, params, signed_nonce_b64);
  auto rc4 = cipher(signed_nonce_b64);
  if (!rc4.ok()) return std::move(rc4).error();
  Params out;
  // One keystream runs through all values in key order: data takes the first bytes after the drop
  // and rc4_hash__ continues where it ended. A new cipher for each value, or another order, would
  // change the ciphertext.
  for (const auto& [key, value] : signed_params) {
    Bytes data(value.begin(), value.end());
    rc4->apply(data);
    out[key] = base64_encode(data);
  }
  // The second signature covers the encrypted values. It has to be computed while `out` holds
  // nothing else, so _nonce is added afterwards and both stay unencrypted.
  out["signature"] = params_signature(path, out, signed_nonce_b64);
  out["_nonce"] = std::string(nonce_b64);
  return out;
}

Result<std::string> decrypt_answer(std::string_view body, std::string_view signed_nonce_b64) {
  while (!body.empty() && body.front() == '"') body.remove_prefix(1);
  while (!body.empty() && body.back() == '"') body.remove_suffix(1);
  auto data = base64_decode(body);
  if (!data.ok()) return std::move(data).error();
  // The answer is decrypted from the start of the keystream, not from where the request's
  // encryption stopped.
  auto rc4 = cipher(signed_nonce_b64);
  if (!rc4.ok()) return std::move(rc4).error();
  rc4->apply(*data);
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
}

Result<DeviceListRespone> mi_device_list(const MiAccountToken& token, const std::string& ua,
                                         const MiCloudEndpoints& endpoints, const net::SystemProxy& proxy) {
  auto client = net::http_client_builder(proxy).build();
  if (!client.ok()) return std::move(client).error();
  auto url = Url::parse(endpoints.device_list_url);
  if (!url.ok()) return CoreError::message("invalid address " + endpoints.device_list_url);
  std::string signed_b64;
  // Only the path of the address is signed, without scheme and host, while the request itself goes
  // to the full address.
  auto request =
      device_list_request(token, ua, endpoints.device_list_url, std::string(url->path()), signed_b64);
  if (!request.ok()) return std::move(request).error();
  auto response = client->perform(*request);
  if (!response.ok()) return std::move(response).error();
  if (!response->success()) {
    // The body of a failed call is quoted as received, without decryption. It is made valid UTF-8
    // first, then both secrets are blanked before the text enters the error.
    std::string body = blank_out(blank_out(lossy_utf8(response->body), token.service_token), token.ssecurity);
    return CoreError::message("Mi API call failed: " + response->status_text() + ", body: " + body);
  }
  auto plain = decrypt_answer(response->body, signed_b64);
  if (!plain.ok()) return std::move(plain).error();
  auto list = records::read_json<DeviceListRespone>(*plain);
  if (!list.ok()) return std::move(list).error();
  // Only the number of devices is logged, because the entries hold device keys.
  TLOG_INFO(kTarget, "[MiAccount.DeviceList] got devices: {}", list->result.list.size());
  return list;
}

asio::awaitable<Result<DeviceListRespone>> get_mi_device_list(MiAccountToken token, std::string ua,
                                                              MiCloudEndpoints endpoints,
                                                              const net::SystemProxy& proxy) {
  // The lambda owns its inputs apart from the proxy, which is captured by reference and must live
  // until the await ends.
  auto list = [token = std::move(token), ua = std::move(ua), endpoints = std::move(endpoints), &proxy] {
    return mi_device_list(token, ua, endpoints, proxy);
  };
  co_return co_await async::spawn_blocking(std::move(list));
}

}  // namespace tarvelin::micloud

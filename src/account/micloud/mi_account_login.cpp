/*
 * Signs in to the account service with three requests on one client and one cookie jar. The login
 * page yields `_sign`, the form post sends it back with the password's digest, and the request to
 * the returned location leaves the serviceToken cookie in the jar. The resulting token joins that
 * cookie with two fields of the form post's answer. Each step needs the result of the one before,
 * so the first failure ends the sign-in. The coroutine at the end runs the same blocking sequence
 * on the pool.
 */
#include "account/micloud/mi_account_login.hpp"

#include <openssl/rand.h>

#include <array>

#include "account/micloud/cloud_crypto.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "net/http_client.hpp"
#include "records/record.hpp"
#include "tools/text.hpp"
#include "tools/url.hpp"

namespace tarvelin::micloud {
namespace {

constexpr const char* kTarget = "app_lib::auth";
constexpr const char* kServiceId = "miothealth";
constexpr const char* kLoginPage = "/pass/serviceLogin?sid=miothealth&_json=true";
constexpr const char* kLoginForm = "/pass/serviceLoginAuth2";
// The query of kLoginPage with its "?", "=" and "&" percent-encoded. The service id therefore
// stands in kServiceId, kLoginPage and here, and a change has to reach all three.
constexpr const char* kQs = "%3Fsid%3Dmiothealth%26_json%3Dtrue";
constexpr const char* kSdkVersion = "xkpsblywrv-33.0.24";
constexpr std::uint32_t kWrongPasswordCode = 70016;

// Six letters a to z, each drawn uniformly from the system's strong generator.
Result<std::string> make_device_id() {
  std::string out;
  // One draw of 16 bytes can leave fewer than six usable ones, so drawing repeats until the id is
  // full.
  while (out.size() < 6) {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
      return CoreError::message("no random bytes for the device id");
    }
    for (unsigned char b : bytes) {
      // 26 * 9 = 234 is the largest multiple of 26 within a byte. Bytes from 234 to 255 are
      // dropped, since keeping them would make a to v likelier than w to z. Byte 27, for example,
      // gives "b".
      if (b < 26 * 9 && out.size() < 6) out += static_cast<char>('a' + b % 26);
    }
  }
  return out;
}

Result<std::string> host_of(const std::string& address) {
  auto url = Url::parse(address);
  if (!url.ok()) return CoreError::message("invalid address " + address + ": " + url.error().plain_text());
  return url->host();
}

// Fills the jar with the cookies the service is to receive from the first request on. An address
// that does not parse, or a cookie the jar refuses, ends the sign-in before anything is sent.
Result<void> preset_cookies(net::CookieJar& jar, const MiCloudEndpoints& e, const std::string& username,
                            const std::string& device_id) {
  for (const std::string* origin : {&e.short_web_origin, &e.main_web_origin, &e.account_origin}) {
    auto host = host_of(*origin);
    if (!host.ok()) return std::move(host).error();
    TRY_VOID(jar.add({*host, false, "/", false, 0, "sdkVersion", kSdkVersion}));
    TRY_VOID(jar.add({*host, false, "/", false, 0, "deviceId", device_id}));
    // A plain substring test on the whole origin. With the default endpoints the main and account
    // origins contain "xiaomi.com" and the short one does not, so userId is added twice, with the
    // same domain and value.
    if (origin->find(e.main_web_domain) != std::string::npos) {
      TRY_VOID(jar.add({e.main_web_domain, true, "/", false, 0, "userId", username}));
    }
  }
  return ok();
}

net::HttpRequest get_request(std::string url, const std::string& ua) {
  net::HttpRequest r;
  r.url = std::move(url);
  r.headers = {{"User-Agent", ua}};
  return r;
}

// Both JSON answers of the account service pass through here, so the start marker is taken off in
// one place before the JSON reader sees the body.
template <class Record>
Result<Record> read_answer(const std::string& body) {
  return records::read_json<Record>(strip_start_marker(body));
}

Result<ServiceLoginRespone> service_login(const net::HttpClient& client, const MiCloudEndpoints& e,
                                          const std::string& ua) {
  auto response = client.perform(get_request(e.account_origin + kLoginPage, ua));
  if (!response.ok()) return std::move(response).error();
  if (response->status != 200) return CoreError::message("serviceLogin failed: " + response->status_text());
  auto answer = read_answer<ServiceLoginRespone>(response->body);
  if (!answer.ok()) return std::move(answer).error();
  // The form post has to send this value back, so an empty one stops the sign-in here, where the
  // cause is still clear.
  if (answer->_sign.empty()) return CoreError::message("_sign not found in serviceLogin response");
  return answer;
}

Result<ServiceLoginAuthRespone> service_login_auth(const net::HttpClient& client, const MiCloudEndpoints& e,
                                                   const std::string& ua, const std::string& username,
                                                   const std::string& hash, const std::string& sign) {
  net::HttpRequest r = get_request(e.account_origin + kLoginForm, ua);
  r.method = "POST";
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The callback is the same token_endpoint whose host login_mi_account later searches for the
  // serviceToken cookie, so the two must stay in step.
  r.body = net::form_urlencoded({{"sid", kServiceId},
                                 {"hash", hash},
                                 {"callback", e.token_endpoint},
                                 {"qs", kQs},
                                 {"user", username},
                                 {"_sign", sign},
                                 {"_json", "true"}});
  auto response = client.perform(r);
  if (!response.ok()) return std::move(response).error();
  if (response->status != 200)
    return CoreError::message("serviceLoginAuth2 failed: " + response->status_text());
  // Returned without a verdict: an answer with status 200 can still be a refusal, which judge
  // reads from its code.
  return read_answer<ServiceLoginAuthRespone>(response->body);
}

// The wrong-password code is tested first, because the general branch for non-zero codes would
// otherwise take it and give the unknown-error text. A verification address counts only when the
// code is 0, and it ends the sign-in as an error that carries the address after the marker.
Result<void> judge(const ServiceLoginAuthRespone& answer) {
  if (answer.code == kWrongPasswordCode) return CoreError::message(kWrongPasswordText);
  if (answer.code != 0) {
    return CoreError::message("未知错误：serviceLoginAuth error: code=" + std::to_string(answer.code) +
                              ", description=" + answer.description);
  }
  if (answer.notificationUrl) return CoreError::message(kSecondFactorMarker + *answer.notificationUrl);
  return ok();
}

}  // namespace

Result<MiAccountToken> login_mi_account(const std::string& username, const std::string& password,
                                        const std::string& ua, const MiCloudEndpoints& endpoints,
                                        const net::SystemProxy& proxy) {
  auto device_id = make_device_id();
  if (!device_id.ok()) return std::move(device_id).error();
  auto jar = net::CookieJar::create();
  // The client and this function share the jar: the preset cookies go in before the first request,
  // and the service token is read out of it after the last.
  auto client = net::http_client_builder(proxy).cookie_store(jar).build();
  if (!client.ok()) return std::move(client).error();
  TRY_VOID(preset_cookies(*jar, endpoints, username, *device_id));

  auto login = service_login(*client, endpoints, ua);
  if (!login.ok()) return std::move(login).error();
  auto hash = md5_upper_hex(password);
  if (!hash.ok()) return std::move(hash).error();
  // The progress lines carry just a step number, which shows how far a sign-in came without
  // putting account data in the log.
  TLOG_INFO(kTarget, "1");

  auto auth = service_login_auth(*client, endpoints, ua, username, *hash, login->_sign);
  if (!auth.ok()) return std::move(auth).error();
  TLOG_INFO(kTarget, "2");
  // Must come before auth->location is used, since a refused or unfinished sign-in ends here and
  // its location is never requested.
  TRY_VOID(judge(*auth));

  // The body of this answer is not read; the request is made for the cookie it leaves in the jar.
  auto redirected = client->perform(get_request(auth->location, ua));
  if (!redirected.ok()) return std::move(redirected).error();
  if (redirected->status != 200) {
    return CoreError::message("location redirect failed: " + redirected->status_text());
  }
  auto token_host = host_of(endpoints.token_endpoint);
  if (!token_host.ok()) return std::move(token_host).error();
  // The lookup uses the token endpoint's host, not the host of auth->location. A status of 200
  // without this cookie is still a failed sign-in.
  auto cookie = jar->find("serviceToken", *token_host, "/");
  if (!cookie) return CoreError::message("serviceToken cookie missing");
  TLOG_INFO(kTarget, "3");
  // ssecurity and the user id come from the form post's answer, the service token from the jar.
  return MiAccountToken{auth->ssecurity, cookie->value, auth->cUserId};
}

// The strings and endpoints are taken by value and moved into the task, so they stay alive on the
// pool's thread. The proxy is held by reference and must outlive the awaited call.
asio::awaitable<Result<MiAccountToken>> get_login_mi_account(std::string username, std::string password,
                                                             std::string ua, MiCloudEndpoints endpoints,
                                                             const net::SystemProxy& proxy) {
  auto sign_in = [username = std::move(username), password = std::move(password), ua = std::move(ua),
                  endpoints = std::move(endpoints),
                  &proxy] { return login_mi_account(username, password, ua, endpoints, proxy); };
  co_return co_await async::spawn_blocking(std::move(sign_in));
}

}  // namespace tarvelin::micloud

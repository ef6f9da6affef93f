/*
 * Plays both sides of a sign-in for tests: the handlers answer from script and log what arrives in
 * seen, both guarded by m because they run on server threads. Control passes from the sign-in page
 * to the form post, whose answer carries a location that leads over two redirect hops to the
 * cookie, and then to the list request. The list handler derives the RC4 key from the request's
 * own nonce, checks the request with it and encrypts the answer with it. Handlers are registered
 * before the server starts; a test sets the script, runs the client and then compares a copy of
 * seen.
 */
#pragma once
// The maker's account service and health cloud on 127.0.0.1, as one server: the sign-in page, the form,
// a redirect chain to the token endpoint that sets the serviceToken cookie, and the device list, which
// checks the request's RC4 wrapping and signatures with the test's own crypto (OpenSSL's Base64 and
// digests, a small RC4 below) and answers an encrypted list.

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "providers/fake_http_server.hpp"

namespace tarvelin::testing {

namespace cloud_crypto {

// Base64 gives 4 characters for each started group of 3 bytes, and EVP_EncodeBlock adds a closing
// NUL, which the extra byte holds. Its return value leaves the NUL out: 16 bytes need a buffer of
// 25 and give a text of 24.
inline std::string b64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so the "=" signs at the end are counted
// and cut off. A text of 24 characters ending in "==" decodes to 18 bytes, of which 16 are kept.
// Malformed input gives an empty string.
inline std::string unb64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t pad = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

// Returns the raw bytes, 20 for SHA-1 and 32 for SHA-256. The length is passed on because a digest
// may contain zero bytes.
inline std::string digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

// RC4 with the first 1024 keystream bytes dropped; `apply` continues the keystream.
class TestRc4 {
 public:
  // The key must not be empty, since its bytes are picked modulo its size. Shorter keys repeat
  // over the 256 rounds.
  explicit TestRc4(const std::string& key) {
    for (int k = 0; k < 256; ++k) s_[k] = static_cast<unsigned char>(k);
    for (int k = 0, j = 0; k < 256; ++k) {
      j = (j + s_[k] + static_cast<unsigned char>(key[static_cast<std::size_t>(k) % key.size()])) & 255;
      std::swap(s_[k], s_[j]);
    }
    // The result is thrown away; the call is there to move s_, i_ and j_ forward by 1024 steps.
    std::string drop(1024, '\0');
    apply(drop);
  }
  // XOR with the keystream makes this one call both encrypt and decrypt. Two calls on one object
  // equal a single call on the joined data, so the order of calls matters.
  std::string apply(std::string data) {
    for (auto& c : data) {
      i_ = (i_ + 1) & 255;
      j_ = (j_ + s_[i_]) & 255;
      std::swap(s_[i_], s_[j_]);
      c = static_cast<char>(c ^ s_[(s_[i_] + s_[j_]) & 255]);
    }
    return data;
  }

 private:
  unsigned char s_[256];
  int i_ = 0, j_ = 0;
};

}  // namespace cloud_crypto

struct FakeMiCloud {
  // What the services answer; tests change it before a sign-in.
  struct Script {
    int login_status = 200;
    std::string login_body = R"(&&&START&&&{"_sign":"SIGN-1"})";
    int auth_status = 200;
    std::optional<std::string> auth_body;  // none: a code 0 answer whose location starts the redirects
    // Independent of set_token_cookie: a failing status can still carry the cookie, and a 200 can
    // come without it.
    int token_status = 200;
    bool set_token_cookie = true;
    // Sent with the usual body, so an error status still comes with an encrypted list unless
    // list_raw_body is set.
    int list_status = 200;
    std::string list_plaintext = R"({"code":0,"message":"ok","result":{"list":[]}})";
    std::optional<std::string> list_raw_body;  // sent as it is instead of the encrypted plaintext
    // True sends the Base64 text as a JSON string in quotes, false sends it bare.
    bool quote_list_body = true;
  };
  // What the services received.
  struct Seen {
    // Both redirect hops add to token_cookies, so one full sign-in leaves two entries there.
    std::vector<std::string> login_cookies, auth_cookies, token_cookies, user_agents;
    // A multimap, so a field sent twice shows up twice; list_form keeps the last value instead.
    std::multimap<std::string, std::string> auth_form;
    std::map<std::string, std::string> list_form;
    std::map<std::string, std::string> list_headers;
    std::string list_signed_nonce;  // worked out here from the request's _nonce
    // Grows with each faulty list request and is not cleared between them.
    std::string list_error;         // what the list request got wrong, empty when nothing
    int requests = 0;
  };

  static constexpr const char* kSsecurity = "c2VjdXJpdHkta2V5LTE2Yg==";  // "security-key-16b"
  static constexpr const char* kServiceToken = "TOKEN-3f9a";
  static constexpr const char* kUserId = "cu-77";
  static constexpr const char* kListPath = "/app/v1/source/get_source_list";

  FakeMiCloud() {
    auto& r = server.routes();
    r.Get("/pass/serviceLogin", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      // Noted before the parameters are checked, so a request answered with 400 is recorded too. A
      // missing parameter reads as empty and ends in that 400 as well.
      note(req, seen.login_cookies);
      if (req.get_param_value("sid") != "miothealth" || req.get_param_value("_json") != "true")
        res.status = 400;
      else {
        res.status = script.login_status;
        res.set_content(script.login_body, "text/plain");
      }
    });
    r.Post("/pass/serviceLoginAuth2", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      note(req, seen.auth_cookies);
      for (const auto& [k, v] : req.params) seen.auth_form.emplace(k, v);
      res.status = script.auth_status;
      res.set_content(script.auth_body.value_or(default_auth_body()), "text/plain");
    });
    r.Get("/sts/start", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      note(req, seen.token_cookies);
      // The target has no host, so the client has to resolve it against the URL it just asked for.
      res.set_redirect("/healthapp/sts?ticket=9");
    });
    r.Get("/healthapp/sts", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      note(req, seen.token_cookies);
      // Without Path=/ the cookie would default to the path /healthapp and would not cover the
      // list under /app.
      if (script.set_token_cookie)
        res.set_header("Set-Cookie", std::string("serviceToken=") + kServiceToken + "; Path=/");
      res.status = script.token_status;
      res.set_content("ok", "text/plain");
    });
    r.Post(kListPath, [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      // Counted here and not through note(), because the Cookie header of this request belongs in
      // list_headers.
      ++seen.requests;
      seen.user_agents.push_back(req.get_header_value("User-Agent"));
      for (const auto& [k, v] : req.params) seen.list_form[k] = v;
      for (const char* h : {"region_tag", "HandleParams", "Cookie", "Content-Type"}) {
        seen.list_headers[h] = req.get_header_value(h);
      }
      res.status = script.list_status;
      // A raw body leaves before the checks, so list_signed_nonce and list_error keep their
      // earlier values.
      if (script.list_raw_body) return res.set_content(*script.list_raw_body, "text/plain");
      // The signed nonce is Base64 of SHA-256 over the decoded secret followed by the decoded
      // nonce. It must be set before check_list_request(), which reads it.
      seen.list_signed_nonce = cloud_crypto::b64(cloud_crypto::digest(
          EVP_sha256(), cloud_crypto::unb64(kSsecurity) + cloud_crypto::unb64(seen.list_form["_nonce"])));
      check_list_request();
      // A new cipher object: the answer's keystream starts afresh and does not go on from the one
      // that decrypted the request.
      cloud_crypto::TestRc4 rc4(cloud_crypto::unb64(seen.list_signed_nonce));
      std::string body = cloud_crypto::b64(rc4.apply(script.list_plaintext));
      res.set_content(script.quote_list_body ? "\"" + body + "\"" : body, "application/json");
    });
    server.start();
  }

  // SHA-1 signature over POST, the path, the pairs in key order and the signed nonce.
  static std::string signature(const std::vector<std::pair<std::string, std::string>>& pairs,
                               const std::string& signed_nonce) {
    // Pairs are joined as given, without sorting or URL encoding, so callers pass them in key
    // order. One pair data=D with nonce N gives "POST&/app/v1/source/get_source_list&data=D&N".
    std::string joined = std::string("POST&") + kListPath;
    for (const auto& [k, v] : pairs) joined += "&" + k + "=" + v;
    joined += "&" + signed_nonce;
    return cloud_crypto::b64(cloud_crypto::digest(EVP_sha1(), joined));
  }

  // The location needs the port, which the server member has already bound when the constructor
  // body runs.
  std::string default_auth_body() const {
    return std::string(R"(&&&START&&&{"qs":"x","ssecurity":")") + kSsecurity +
           R"(","code":0,"securityStatus":0,"cUserId":")" + kUserId + R"(","result":"ok","location":")" +
           server.origin() + R"(/sts/start?auth=1","pwd":1,"child":0})";
  }

  // A copy taken under the lock, so a test can read it while handlers go on writing.
  Seen seen_copy() {
    std::lock_guard lock(m);
    return seen;
  }
  void set_script(Script s) {
    std::lock_guard lock(m);
    script = std::move(s);
  }

  FakeHttpServer server;
  std::mutex m;
  Script script;
  Seen seen;

 private:
  // The caller must hold m; locking it here again would be a second lock by the same thread.
  void note(const httplib::Request& req, std::vector<std::string>& cookies) {
    ++seen.requests;
    cookies.push_back(req.get_header_value("Cookie"));
    seen.user_agents.push_back(req.get_header_value("User-Agent"));
  }

  // The wrapping of the list request, worked out independently of the program's signer.
  void check_list_request() {
    // Reading with [] turns a missing field into an empty one, so it is reported as a mismatch and
    // not as an exception.
    auto& f = seen.list_form;
    const std::string& sn = seen.list_signed_nonce;
    cloud_crypto::TestRc4 rc4(cloud_crypto::unb64(sn));
    // data has to be decrypted before rc4_hash__, as the second continues the keystream where the
    // first stopped.
    const std::string data = rc4.apply(cloud_crypto::unb64(f["data"]));
    const std::string hash = rc4.apply(cloud_crypto::unb64(f["rc4_hash__"]));
    // Compared as text, so key order and spacing count too.
    if (data != R"({"page_size":50,"status":1})") seen.list_error += "data decrypts to " + data + "; ";
    if (hash != signature({{"data", data}}, sn)) seen.list_error += "rc4_hash__ is not the plain signature; ";
    // This signature covers the encrypted values as sent, while the one inside rc4_hash__ covers
    // the plain data.
    if (f["signature"] != signature({{"data", f["data"]}, {"rc4_hash__", f["rc4_hash__"]}}, sn)) {
      seen.list_error += "signature is not the signature of the encrypted pairs; ";
    }
    const std::string nonce = cloud_crypto::unb64(f["_nonce"]);
    if (nonce.size() != 12) {
      seen.list_error += "nonce of " + std::to_string(nonce.size()) + " bytes; ";
      return;
    }
    // The last four bytes hold minutes since 1970, highest byte first: 00 00 01 02 reads as 258.
    std::uint32_t minutes = 0;
    for (int k = 8; k < 12; ++k)
      minutes = (minutes << 8) | static_cast<unsigned char>(nonce[static_cast<std::size_t>(k)]);
    const auto now = static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    // Two minutes of difference are allowed either way: with now at 1000, 998 to 1002 pass. Adding
    // on both sides avoids an unsigned subtraction that could wrap below zero.
    if (minutes + 2 < now || minutes > now + 2) seen.list_error += "nonce minutes far from now; ";
  }
};

}  // namespace tarvelin::testing

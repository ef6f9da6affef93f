#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "net/curl_share.hpp"

namespace tarvelin::net {
namespace {

constexpr const char* kTarget = "app_lib::net";
constexpr long kMaxRedirects = 10;
constexpr std::chrono::milliseconds kConnectTimeout{10000};

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

std::string without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

bool fits_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

bool fits_header_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t bytes = size * n;
  if (body->text.size() + bytes > kMaxResponseBody) {
    body->too_large = true;
    return 0;
  }
  body->text.append(data, bytes);
  return bytes;
}

Result<Slist> header_list(const HttpRequest& request) {
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers) {
    if (!fits_header_name(name) || !fits_header_value(value)) {
      curl_slist_free_all(list);
      return CoreError::message("invalid value for HTTP header " +
                                (fits_header_name(name) ? name : "(name)"));
    }
    // "Name;" is libcurl's form of a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  return Slist(list);
}

}  // namespace

struct HttpClient::Shared {
  std::optional<ProxyChoice> proxy;
  std::shared_ptr<CookieJar> jar;
  std::unique_ptr<CurlShare> own_share;  // when there is no cookie jar

  [[nodiscard]] CURLSH* share() const { return jar ? jar->share() : own_share->get(); }
};

std::string status_text(int status) {
  static const std::map<int, const char*> kReasons = {{100, "Continue"},
                                                      {101, "Switching Protocols"},
                                                      {200, "OK"},
                                                      {201, "Created"},
                                                      {202, "Accepted"},
                                                      {204, "No Content"},
                                                      {206, "Partial Content"},
                                                      {301, "Moved Permanently"},
                                                      {302, "Found"},
                                                      {303, "See Other"},
                                                      {304, "Not Modified"},
                                                      {307, "Temporary Redirect"},
                                                      {308, "Permanent Redirect"},
                                                      {400, "Bad Request"},
                                                      {401, "Unauthorized"},
                                                      {403, "Forbidden"},
                                                      {404, "Not Found"},
                                                      {405, "Method Not Allowed"},
                                                      {408, "Request Timeout"},
                                                      {409, "Conflict"},
                                                      {410, "Gone"},
                                                      {413, "Payload Too Large"},
                                                      {415, "Unsupported Media Type"},
                                                      {429, "Too Many Requests"},
                                                      {500, "Internal Server Error"},
                                                      {501, "Not Implemented"},
                                                      {502, "Bad Gateway"},
                                                      {503, "Service Unavailable"},
                                                      {504, "Gateway Timeout"}};
  auto it = kReasons.find(status);
  return it == kReasons.end() ? std::to_string(status) : std::to_string(status) + " " + it->second;
}

std::string HttpResponse::status_text() const { return net::status_text(status); }

std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto encode = [](const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '*') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request) const {
  auto headers = header_list(request);
  if (!headers.ok()) return std::move(headers).error();
  // The handle writes into these until it is cleaned up, so they must outlive it.
  char error[CURL_ERROR_SIZE] = {};
  Body body;
  Easy h(curl_easy_init());
  if (!h) return CoreError::message("HTTP client unavailable");
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.timeout, kConnectTimeout).count()));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share());
  if (shared_->jar) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  if (shared_->proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, shared_->proxy->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, shared_->proxy->bypass.c_str());
  }
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());

  const CURLcode code = curl_easy_perform(e);
  if (body.too_large) {
    return CoreError::message("response of " + without_query(request.url) + " is larger than " +
                              std::to_string(kMaxResponseBody >> 20) + " MiB");
  }
  if (code != CURLE_OK) {
    const std::string detail = error[0] ? error : curl_easy_strerror(code);
    return CoreError::message("error sending request for url (" + without_query(request.url) +
                              "): " + detail);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  return HttpResponse{static_cast<int>(status), std::move(body.text)};
}

asio::awaitable<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  // A named callable: GCC 12 mishandles a lambda temporary passed to a coroutine inside co_await.
  auto perform_request = [client = *this, request = std::move(request)] { return client.perform(request); };
  co_return co_await async::spawn_blocking(std::move(perform_request));
}

HttpClientBuilder& HttpClientBuilder::proxy(std::optional<ProxyChoice> choice) {
  proxy_ = std::move(choice);
  return *this;
}

HttpClientBuilder& HttpClientBuilder::cookie_store(std::shared_ptr<CookieJar> jar) {
  jar_ = std::move(jar);
  return *this;
}

Result<HttpClient> HttpClientBuilder::build() const {
  ensure_curl_initialised();
  auto shared = std::make_shared<HttpClient::Shared>();
  shared->proxy = proxy_;
  shared->jar = jar_;
  if (!jar_)
    shared->own_share = std::make_unique<CurlShare>(
        std::initializer_list<curl_lock_data>{CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
  if (!shared->share()) return CoreError::message("HTTP client unavailable");
  return HttpClient(std::move(shared));
}

HttpClientBuilder http_client_builder(const SystemProxy& system_proxy) {
  HttpClientBuilder builder;
  builder.proxy(proxy_choice(system_proxy.read()));
  return builder;
}

HttpClient http_client(const SystemProxy& system_proxy) {
  auto built = http_client_builder(system_proxy).build();
  if (built.ok()) return std::move(built).value();
  TLOG_WARN(kTarget, "HTTP client without the system proxy: {}", built.error().full_text());
  auto plain = HttpClientBuilder().build();
  return std::move(plain).value();
}

HttpClient HTTP_CLIENT() {
  static const HttpClient client = http_client();
  return client;
}

}  // namespace tarvelin::net

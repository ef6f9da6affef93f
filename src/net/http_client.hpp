#pragma once
// The program's HTTP client (libcurl): http and https only, redirects followed (at most 10), TLS with the
// system's roots, compressed answers accepted, and a timeout on every request.
//
// HttpClient is a cheap handle: copies share one configuration, DNS cache and TLS session cache. Requests
// block their thread (perform) or run on the runtime's blocking pool (send). Transport errors name the
// address without its query, which may carry codes and tokens.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "net/cookie_jar.hpp"
#include "net/system_proxy.hpp"

namespace tarvelin::net {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};
inline constexpr std::size_t kMaxResponseBody = 64u << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as it is, with no Content-Type unless a header gives one
  std::chrono::milliseconds timeout = kDefaultRequestTimeout;
  // perform and send refuse a longer body; stream passes at most this many bytes on.
  std::uint64_t max_body = kMaxResponseBody;
  // When set, every connection (each redirect's too) is checked before anything is sent: the address
  // actually connected to, or, through a proxy, every address the target's host name resolves to. A
  // refused address fails the request with "destination address not allowed".
  std::function<bool(const std::string& ip)> allow_address;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The last response's status line and headers (after redirects), as the server sent them.
struct HttpResponseHead {
  int status = 0;
  HttpHeaders headers;
  // The first header of that name, letter case ignored.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
  // The declared Content-Length, none when absent or not a number.
  [[nodiscard]] std::optional<std::uint64_t> content_length() const;
};

struct HttpResponse {
  int status = 0;  // of the last response, after redirects
  std::string body;
  HttpHeaders headers;  // of the last response
  // "200 OK": the number, a blank and the status's standard reason phrase.
  [[nodiscard]] std::string status_text() const;
  [[nodiscard]] bool success() const { return status >= 200 && status <= 299; }
};

// "HTTP status client error (404 Not Found) for url (address)" for a status from 400 to 599; none else.
std::optional<CoreError> status_error(int status, const std::string& url);

// The status's number and standard reason phrase ("404 Not Found"; the number alone for unknown ones).
std::string status_text(int status);

// application/x-www-form-urlencoded text of the fields, in the given order.
std::string form_urlencoded(const std::vector<std::pair<std::string, std::string>>& fields);

class HttpClient {
 public:
  // A header value with a line break or another control character (but tab) fails the request before
  // anything is sent, naming only the header.
  [[nodiscard]] Result<HttpResponse> perform(const HttpRequest& request) const;
  asio::awaitable<Result<HttpResponse>> send(HttpRequest request) const;

  // The body chunk by chunk, in order, as it arrives. on_head runs once, before the first chunk (or at the
  // end for an empty body), with the final response's head; an error from it or from on_chunk stops the
  // transfer and is the result. Answers the head.
  struct BodySink {
    std::function<Result<void>(const HttpResponseHead&)> on_head;
    std::function<Result<void>(std::string_view chunk)> on_chunk;
  };
  [[nodiscard]] Result<HttpResponseHead> stream(const HttpRequest& request, BodySink sink) const;
  // stream on the runtime's blocking pool; the sink's calls run there.
  asio::awaitable<Result<HttpResponseHead>> stream_async(HttpRequest request, BodySink sink) const;

 private:
  friend class HttpClientBuilder;
  struct Shared;
  explicit HttpClient(std::shared_ptr<const Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

class HttpClientBuilder {
 public:
  // none: the environment's proxy variables, as libcurl reads them.
  HttpClientBuilder& proxy(std::optional<ProxyChoice> choice);
  HttpClientBuilder& cookie_store(std::shared_ptr<CookieJar> jar);
  [[nodiscard]] Result<HttpClient> build() const;

 private:
  std::optional<ProxyChoice> proxy_;
  std::shared_ptr<CookieJar> jar_;
};

// A builder with the desktop's proxy, read now (a failed read counts as no proxy).
HttpClientBuilder http_client_builder(const SystemProxy& system_proxy = default_system_proxy());
// The builder's client; should the build fail, a client without an explicit proxy.
HttpClient http_client(const SystemProxy& system_proxy = default_system_proxy());
// The shared client, built by http_client on the first call; later calls give the same one.
HttpClient HTTP_CLIENT();

}  // namespace tarvelin::net

/*
 * Runs HTTP requests through libcurl, with one easy handle per call and a share for what is kept
 * between calls. A builder fixes the proxy and the cookie jar and makes the client; perform
 * collects a body on top of stream, and send and stream_async run these two as blocking work.
 * Inside stream, libcurl calls back into a Transfer, which hands the final response's head and
 * then its chunks to the sink and notes why it stopped. Requests with an address check follow
 * redirects in a loop here; the others leave that to libcurl.
 */
#include "net/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "net/curl_share.hpp"

namespace tarvelin::net {
namespace {

constexpr const char* kTarget = "app_lib::net";
// Holds for libcurl's own following and for the loop in stream alike: the tenth redirect is still
// followed, the eleventh is an error.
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

// A line break in a value would start a new header line in the request, so control characters are
// refused; tab is the exception. Bytes from 0x80 up pass.
bool fits_header_value(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

// Accepts printable ASCII without the blank and the colon, at least one character long. A colon
// would end the name early.
bool fits_header_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f && c != ':';
  });
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // libcurl hands over header lines with their line end, so CR and LF go from the back along with
  // the blanks.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// What one transfer collects; the handle writes into it from its callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpClient::BodySink* sink = nullptr;
  // Limit for the bytes of the final response's body; bodies of skipped redirects do not count
  // towards it.
  std::uint64_t max_body = 0;
  HttpResponseHead head;  // of the response being received
  bool head_delivered = false;
  std::uint64_t received = 0;
  std::optional<CoreError> stopped;  // why a callback ended the transfer
  bool too_large = false;
  // Null for a request without an address check. on_connected follows it without a test, so stream
  // sets it before installing that callback.
  const std::function<bool(const std::string&)>* allow_address = nullptr;
  bool address_refused = false;

  // Needs a Location as well as a 3xx status; a 3xx response without one is handled as the final
  // response, body included.
  [[nodiscard]] bool is_redirect() const {
    return head.status >= 300 && head.status <= 399 && head.header("Location").has_value();
  }
  Result<void> deliver_head() {
    // Set before the sink is called, so the head is handed over once even if on_head fails.
    head_delivered = true;
    return sink->on_head ? sink->on_head(head) : Result<void>();
  }
};

// libcurl calls this once per header line. Repeated headers are kept as separate entries in
// arrival order, and the line that ends the head has no colon and adds nothing.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or a 100 Continue): its headers replace the last ones.
    t->head.headers.clear();
    const auto blank = line.find(' ');
    // Takes the three characters after the first blank: "HTTP/1.1 404 Not Found" gives 404. A
    // status line without a blank gives 0.
    t->head.status =
        blank == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                                 std::string(trimmed(line.substr(colon + 1))));
  }
  return size * n;
}

// Returning fewer bytes than were given makes libcurl end the transfer with a write error. So each
// return of 0 first records its cause in the Transfer, where stream looks before it reports
// libcurl's own error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (t->is_redirect()) return bytes;  // the body of a redirect that is being followed
  if (!t->head_delivered) {
    if (auto r = t->deliver_head(); !r.ok()) {
      t->stopped = std::move(r).error();
      return 0;
    }
  }
  // Checked before the sink sees the chunk: with a limit of 1000 and 900 received, a chunk of 200
  // is dropped whole, while one of 100 still passes.
  if (t->received + bytes > t->max_body) {
    t->too_large = true;
    return 0;
  }
  t->received += bytes;
  if (t->sink->on_chunk) {
    if (auto r = t->sink->on_chunk(std::string_view(data, bytes)); !r.ok()) {
      t->stopped = std::move(r).error();
      return 0;
    }
  }
  return bytes;
}

// Called for every new connection, after it is made and before the request is sent.
int on_connected(void* user, char* ip, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  // Refusing here ends the transfer before the request is sent on this connection; the flag lets
  // stream tell this abort from other failures.
  if ((*t->allow_address)(ip)) return CURL_PREREQFUNC_OK;
  t->address_refused = true;
  return CURL_PREREQFUNC_ABORT;
}

// Every address the URL's host resolves to passes the check (used when a proxy connects for us).
bool host_addresses_allowed(const std::string& url, const std::function<bool(const std::string&)>& allow) {
  CURLU* u = curl_url();
  char* host = nullptr;
  const bool parsed = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK;
  std::string name = parsed && host ? host : "";
  curl_free(host);
  curl_url_cleanup(u);
  // The URL parser gives an IPv6 host in brackets, "[::1]", but getaddrinfo wants "::1".
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  if (name.empty()) return false;
  addrinfo hints{};
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // A name that does not resolve counts as not allowed, as does a URL without a readable host.
  if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  bool allowed = true;
  for (addrinfo* a = found; a && allowed; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* addr = a->ai_family == AF_INET6
                           ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr)
                           : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr);
    // One refused address is enough to refuse the host, and so is an address that cannot be turned
    // into text. The loop condition then stops the walk.
    allowed = ::inet_ntop(a->ai_family, addr, text, sizeof text) && allow(text);
  }
  ::freeaddrinfo(found);
  return allowed;
}

// Builds the list that stream gives to libcurl. The caller owns the result and must keep it until
// the transfer is over. An invalid header fails the whole request, and the message shows the name
// if that is valid but not the value.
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
  // libcurl would label a body form data on its own; a body goes out with the type its caller gave, or none.
  const bool typed = std::any_of(request.headers.begin(), request.headers.end(),
                                 [](const auto& h) { return iequals(h.first, "Content-Type"); });
  // A name with nothing after the colon tells libcurl to leave out the header it would otherwise
  // add itself.
  if ((request.body || request.method == "POST") && !typed) list = curl_slist_append(list, "Content-Type:");
  return Slist(list);
}

}  // namespace

// What the copies of one client have in common. build sets own_share when there is no jar, so
// share() has one of the two to choose.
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
  // A code outside the table is given as its number alone: 404 becomes "404 Not Found", 418 just
  // "418".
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
        // Any other byte becomes "%" and two hex digits, the high half first: "/" is 0x2F, so 2
        // and 15 give "%2F". Text in UTF-8 is encoded byte by byte.
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    // After the first field out holds at least "=", so the separator is right even when a name and
    // value are both empty. The fields q = "a b/c" and n = "1" give "q=a+b%2Fc&n=1".
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

// Buffers the whole body in memory, bounded by the request's max_body. If the transfer fails
// halfway, what had arrived is dropped and the error is returned.
Result<HttpResponse> HttpClient::perform(const HttpRequest& request) const {
  std::string body;
  BodySink sink{nullptr, [&body](std::string_view chunk) -> Result<void> {
                  body.append(chunk);
                  return {};
                }};
  auto head = stream(request, std::move(sink));
  if (!head.ok()) return std::move(head).error();
  return HttpResponse{head->status, std::move(body), std::move(head->headers)};
}

// Blocks the calling thread until the transfer ends, and the sink's callbacks run inside this
// call. A 4xx or 5xx status is not an error here; callers can turn it into one with status_error.
// Chunks may already have reached the sink when an error is returned.
Result<HttpResponseHead> HttpClient::stream(const HttpRequest& request, BodySink sink) const {
  auto headers = header_list(request);
  if (!headers.ok()) return std::move(headers).error();
  // The handle writes into these until it is cleaned up, so they must outlive it.
  char error[CURL_ERROR_SIZE] = {};
  Transfer t;
  t.sink = &sink;
  t.max_body = request.max_body;
  Easy h(curl_easy_init());
  if (!h) return CoreError::message("HTTP client unavailable");
  CURL* e = h.get();
  t.easy = e;
  const bool guarded = static_cast<bool>(request.allow_address);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A guarded request follows its redirects itself, so that every hop's destination is checked.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, guarded ? 0L : 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps libcurl from using signals for its timeouts, which does not work well with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // The limit covers one curl_easy_perform, so each hop of a guarded request gets the full time
  // again.
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // The smaller of the two counts: a request with a 3 s timeout stops connecting after 3 s, one
  // with 60 s after 10 s.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(request.timeout, kConnectTimeout).count()));
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_SHARE, shared_->share());
  // Without a jar the cookie engine stays off, and the client's own share holds no cookies either.
  if (shared_->jar) curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  if (shared_->proxy) {
    curl_easy_setopt(e, CURLOPT_PROXY, shared_->proxy->url.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, shared_->proxy->bypass.c_str());
  }
  if (guarded) {
    t.allow_address = &request.allow_address;
    // Through a proxy the connected address would be the proxy's own, so the check is then made on
    // the URL's host before each hop instead.
    if (!shared_->proxy) {
      curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_connected);
      curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    }
  }
  if (request.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // The explicit size lets a body contain zero bytes; libcurl would otherwise measure it as a C
    // string. The body itself is not copied, so request must stay unchanged until the transfer is
    // done.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    // Without fields libcurl would read the body from standard input.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
  }
  // libcurl keeps the pointer and does not copy the list; headers owns it until this function
  // returns.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());

  // The URL of the current hop, so that messages name the place that failed. When libcurl follows
  // redirects itself, this stays the first URL.
  std::string url = request.url;
  const auto refused = [&] {
    return CoreError::message("error sending request for url (" + without_query(url) +
                              "): destination address not allowed");
  };
  CURLcode code = CURLE_OK;
  for (long hop = 0;; ++hop) {
    if (guarded && shared_->proxy && !host_addresses_allowed(url, request.allow_address)) return refused();
    code = curl_easy_perform(e);
    // An unguarded request leaves the loop after one pass, since libcurl has already followed its
    // redirects. A guarded one goes round again only after a successful transfer that ended in a
    // redirect.
    if (code != CURLE_OK || !guarded || !t.is_redirect()) break;
    char* next = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &next);
    if (!next) break;
    // hop counts from 0, so the redirect seen at hop 9 is the tenth and is followed; the one at
    // hop 10 fails.
    if (hop + 1 > kMaxRedirects) {
      return CoreError::message("error sending request for url (" + without_query(request.url) +
                                "): too many redirects");
    }
    // Copied because next points into memory of the handle, which the next transfer may replace.
    url = next;
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // A guarded request is repeated at the new place only if it is a GET; with another method the
    // redirect ends in an error and nothing is sent to the target.
    if (request.method != "GET") return CoreError::message("redirect of a " + request.method + " request");
  }
  // The causes noted by the callbacks come before the result code: an abort from a callback also
  // makes code an error, but with a text that says less.
  if (t.address_refused) return refused();
  if (t.stopped) return std::move(*t.stopped);
  if (t.too_large) {
    // From 1 MiB up the limit is shown in whole MiB, rounded down: 5242880 >> 20 gives "5 MiB",
    // while 1500 gives "1500 bytes".
    return CoreError::message("response of " + without_query(url) + " is larger than " +
                              (request.max_body >= (1u << 20)
                                   ? std::to_string(request.max_body >> 20) + " MiB"
                                   : std::to_string(request.max_body) + " bytes"));
  }
  if (code != CURLE_OK) {
    // The buffer holds libcurl's detailed text if it wrote one; otherwise the general text for the
    // code is used.
    const std::string detail = error[0] ? error : curl_easy_strerror(code);
    return CoreError::message("error sending request for url (" + without_query(url) + "): " + detail);
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  t.head.status = static_cast<int>(status);
  // A response without a body does not reach on_body, so its head is handed to the sink here.
  if (!t.head_delivered) {
    if (auto r = t.deliver_head(); !r.ok()) return std::move(r).error();
  }
  return std::move(t.head);
}

asio::awaitable<Result<HttpResponseHead>> HttpClient::stream_async(HttpRequest request, BodySink sink) const {
  // The callable owns a copy of the client as well as the request and the sink, so the blocking
  // work does not depend on the caller's objects for them. What the sink's callbacks refer to must
  // still outlive the transfer.
  auto stream_request = [client = *this, request = std::move(request), sink = std::move(sink)] {
    return client.stream(request, sink);
  };
  co_return co_await async::spawn_blocking(std::move(stream_request));
}

// Compares names without regard to case and returns the value of the first match; later headers of
// the same name have to be read from headers directly.
std::optional<std::string> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> HttpResponseHead::content_length() const {
  auto text = header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // The whole text must be a number that fits 64 bits: "1024" is taken, while "12abc", "-1" and an
  // overflowing value give none.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// Gives none for statuses outside 400 to 599. For 404 the text is "HTTP status client error (404
// Not Found) for url (...)", with the query left out.
std::optional<CoreError> status_error(int status, const std::string& url) {
  if (status < 400 || status > 599) return std::nullopt;
  const char* kind = status < 500 ? "client" : "server";
  return CoreError::message(std::string("HTTP status ") + kind + " error (" + net::status_text(status) +
                            ") for url (" + without_query(url) + ")");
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

// Leaves the builder unchanged, so it can build again. Clients built with the same jar share its
// cookies, DNS cache and TLS sessions; without a jar each build gets a share of its own, which its
// copies use together.
Result<HttpClient> HttpClientBuilder::build() const {
  ensure_curl_initialised();
  auto shared = std::make_shared<HttpClient::Shared>();
  shared->proxy = proxy_;
  shared->jar = jar_;
  if (!jar_)
    shared->own_share = std::make_unique<CurlShare>(
        std::initializer_list<curl_lock_data>{CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION});
  // The share can be null if libcurl could not create it, so it is tested here rather than at each
  // request.
  if (!shared->share()) return CoreError::message("HTTP client unavailable");
  return HttpClient(std::move(shared));
}

// Reads the system proxy once, now; a later change does not reach the builder or its clients. The
// caller can still replace the choice or add a cookie store before building.
HttpClientBuilder http_client_builder(const SystemProxy& system_proxy) {
  HttpClientBuilder builder;
  builder.proxy(proxy_choice(system_proxy.read()));
  return builder;
}

// Returns a client rather than a result: if the build fails, the error is logged and a client
// without a proxy is built instead.
HttpClient http_client(const SystemProxy& system_proxy) {
  auto built = http_client_builder(system_proxy).build();
  if (built.ok()) return std::move(built).value();
  TLOG_WARN(kTarget, "HTTP client without the system proxy: {}", built.error().full_text());
  auto plain = HttpClientBuilder().build();
  return std::move(plain).value();
}

HttpClient HTTP_CLIENT() {
  // Made at the first call, which C++ guarantees to happen once even with several threads. Callers
  // get copies of this client, so the proxy read then stays in use for the life of the process.
  static const HttpClient client = http_client();
  return client;
}

}  // namespace tarvelin::net

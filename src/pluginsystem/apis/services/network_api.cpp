/*
 * Lets plug-in scripts make HTTP requests within bounds the host sets. fetch reads a URL and a
 * JSON text of options, request_of builds the request, and the client streams the answer into one
 * Fetched through two callbacks while the calling thread waits. result_object then turns it into
 * the object the script gets. The bounds are shared behind a mutex and copied each time a request
 * is built.
 */
#include <map>
#include <optional>
#include <string>

#include "account/micloud/cloud_crypto.hpp"
#include "lib/utf8.hpp"
#include "net/http_client.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/apis/services/service_support.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {

struct FetchOptions {
  std::optional<std::string> method;
  std::map<std::string, std::string> headers;
  std::string body;
  bool raw = false;
  bool body_encoded = false;
};

}  // namespace tarvelin::plugins

template <>
struct tarvelin::records::Record<tarvelin::plugins::FetchOptions> {
  using R = tarvelin::plugins::FetchOptions;
  static constexpr std::string_view name = "FetchOptions";
  static constexpr auto fields = std::tuple{
      field("method", &R::method), field("headers", &R::headers),           field("body", &R::body),
      field("raw", &R::raw),       field("body_encoded", &R::body_encoded),
  };
};

namespace tarvelin::plugins {
namespace {

std::mutex limits_m;
FetchLimits limits_value;

// Returns a copy, so the timeout and the body bound of one request belong to the same setting, and
// the lock is not held while the request runs.
FetchLimits current_limits() {
  std::lock_guard lock(limits_m);
  return limits_value;
}

// Takes an unsigned char because std::isalnum is undefined for the negative values a plain char
// can have.
bool token_char(unsigned char c) {
  return std::isalnum(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A method that is no valid token falls back to GET, as the HTTP client would treat it.
std::string method_of(const std::optional<std::string>& method) {
  // Case is kept: "post" stays "post", while "PO ST" becomes GET because a space is no token
  // character.
  if (!method || method->empty()) return "GET";
  for (unsigned char c : *method) {
    if (!token_char(c)) return "GET";
  }
  return *method;
}

net::HttpRequest request_of(const std::string& url, const FetchOptions& o) {
  const FetchLimits limits = current_limits();
  net::HttpRequest r;
  r.method = method_of(o.method);
  r.url = url;
  r.timeout = limits.timeout;
  r.max_body = limits.max_body;
  for (const auto& [name, value] : o.headers) r.headers.emplace_back(name, value);
  if (!o.body.empty()) {
    // Plain text goes out byte for byte; with body_encoded, binary data comes as base64, such as
    // "AAE=" for the bytes 00 01.
    if (!o.body_encoded) {
      r.body = o.body;
    } else if (auto bytes = micloud::base64_decode(o.body); bytes.ok()) {
      r.body = std::string(bytes->begin(), bytes->end());
    }
  }
  return r;
}

// Tab passes, other control bytes and 0x7F do not; bytes from 0x80 up are left to the UTF-8 check.
bool visible_text(const std::string& v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return valid_utf8(v);
}

struct Fetched {
  net::HttpResponseHead head;
  std::string body;
  bool head_seen = false;
};

NativeResult result_object(const ApiCall& call, const Fetched& f, bool raw) {
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : f.head.headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Names that differ only in case share one key and the later header wins: of two Set-Cookie
    // headers the last remains. A value that is not visible text keeps its key but becomes empty.
    headers[lower] = visible_text(value) ? value : std::string();
  }
  const auto type = f.head.header("Content-Type");
  const std::string content_type = type && visible_text(*type) ? *type : std::string();
  // A script string cannot carry arbitrary bytes unchanged, so raw asks for base64; otherwise
  // invalid UTF-8 is replaced.
  const std::string body = raw ? micloud::base64_encode(f.body) : lossy_utf8(f.body);
  // These handles must live until plain_object has run, since it gets only their borrowed
  // pointers.
  JsValue status = JsValue::adopt(jsc_value_new_number(call.context(), f.head.status));
  JsValue headers_text = call.string(nlohmann::json(headers).dump());
  JsValue type_text = call.string(content_type);
  JsValue body_text = call.string(body);
  return plain_object(call, {{"status", status.get()},
                             {"headers", headers_text.get()},
                             {"contentType", type_text.get()},
                             {"body", body_text.get()}});
}

NativeResult fetch(ApiCall& call) {
  auto args = two_texts(call, "fetch args[0] (url) is required", "fetch args[1] (options) is required");
  if (!args.ok()) return args.error();
  const auto& [url, text] = *args;
  auto options = record_from<FetchOptions>(text);
  if (!options.ok()) return options.error();

  Fetched fetched;
  net::HttpClient::BodySink sink;
  // Both callbacks write to locals of fetch by reference, which holds because wait_for returns
  // only once the stream has ended.
  sink.on_head = [&](const net::HttpResponseHead& head) -> Result<void> {
    fetched.head = head;
    fetched.head_seen = true;
    return {};
  };
  sink.on_chunk = [&](std::string_view chunk) -> Result<void> {
    fetched.body.append(chunk);
    return {};
  };
  const net::HttpClient client = net::HTTP_CLIENT();
  auto outcome = wait_for(client.stream_async(request_of(url, *options), std::move(sink)));
  if (!outcome.ok()) {
    // A failure once the response had begun is a body that could not be read whole: that rejects.
    if (fetched.head_seen) return CoreError::message(outcome.error().plain_text());
    // No head arrived, so there is no response to describe: the script gets an object with `error`
    // alone instead of a rejection.
    JsValue error = call.string(outcome.error().plain_text());
    return plain_object(call, {{"error", error.get()}});
  }
  fetched.head = *outcome;
  return result_object(call, fetched, options->raw);
}

}  // namespace

void set_fetch_limits(FetchLimits limits) {
  std::lock_guard lock(limits_m);
  limits_value = limits;
}

ApiModule network_api() { return {"network", {{"fetch", 2, NativeKind::kPromise, fetch}}}; }

}  // namespace tarvelin::plugins

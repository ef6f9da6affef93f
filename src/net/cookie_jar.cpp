/*
 * Keeps cookies inside a libcurl share rather than in a container of its own, so HTTP transfers on
 * the same share work with the same cookies. Adding and listing each make a short-lived easy
 * handle on that share and exchange cookies with it as Netscape cookie-file lines; find filters
 * what all returns. The fields are not escaped in those lines, so add checks them before it builds
 * one.
 */
#include "net/cookie_jar.hpp"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "net/curl_share.hpp"

namespace tarvelin::net {
namespace {

struct EasyCleanup {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;

// The cast keeps bytes from 0x80 up, such as UTF-8 text, from counting as control characters where
// char is signed.
bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool fits_cookie_value(std::string_view text) {
  for (char c : text) {
    if (is_control(c) || c == ';') return false;
  }
  return true;
}

bool fits_cookie_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (is_control(c) || c == ';' || c == '=' || c == ' ' || c == ',') return false;
  }
  return true;
}

// Tabs separate the seven fields, so a tab inside one would shift those after it; add refuses
// control characters in its text fields before calling this.
std::string netscape_line(const Cookie& c) {
  return c.domain + "\t" + (c.include_subdomains ? "TRUE" : "FALSE") + "\t" + c.path + "\t" +
         (c.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(c.expires) + "\t" + c.name + "\t" + c.value;
}

std::optional<Cookie> parse_netscape_line(std::string_view line) {
  constexpr std::string_view kHttpOnly = "#HttpOnly_";
  // libcurl puts this prefix before the domain of an HttpOnly cookie; left in place, it would keep
  // the domain from matching its host.
  if (line.starts_with(kHttpOnly)) line.remove_prefix(kHttpOnly.size());
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.emplace_back(
        line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  if (parts.size() < 6) return std::nullopt;
  // With six fields the value is missing, and the cookie gets an empty one.
  if (parts.size() == 6) parts.emplace_back();
  Cookie c;
  c.domain = parts[0];
  // A domain may come back as ".example.com"; domain_matches compares without the dot.
  if (c.domain.starts_with('.')) c.domain.erase(0, 1);
  c.include_subdomains = parts[1] == "TRUE";
  c.path = parts[2];
  c.secure = parts[3] == "TRUE";
  c.expires = std::strtoll(parts[4].c_str(), nullptr, 10);
  c.name = parts[5];
  c.value = parts[6];
  return c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The host itself, or for a domain cookie also a host under its domain.
bool domain_matches(const Cookie& c, std::string_view host) {
  if (iequals(c.domain, host)) return true;
  // The host needs at least one character and a dot before the domain. For "example.com" (11),
  // "a.example.com" (13) gives at = 2 and a dot at index 1, a match; "badexample.com" gives at = 3
  // and a "d" at index 2, no match.
  if (!c.include_subdomains || host.size() <= c.domain.size() + 1) return false;
  const std::size_t at = host.size() - c.domain.size();
  return host[at - 1] == '.' && iequals(host.substr(at), c.domain);
}

}  // namespace

struct CookieJar::Impl {
  CurlShare share{CURL_LOCK_DATA_COOKIE, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION};

  // An easy handle on the share with the cookie engine on; cookie calls go to the shared store.
  [[nodiscard]] Easy handle() const {
    Easy h(curl_easy_init());
    if (h) {
      curl_easy_setopt(h.get(), CURLOPT_SHARE, share.get());
      curl_easy_setopt(h.get(), CURLOPT_COOKIEFILE, "");
    }
    // May be null when libcurl cannot make a handle; add and all check for that.
    return h;
  }
};

CookieJar::CookieJar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
CookieJar::~CookieJar() = default;

std::shared_ptr<CookieJar> CookieJar::create() {
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<CookieJar>(new CookieJar(std::make_unique<Impl>()));
}

CURLSH* CookieJar::share() const { return impl_->share.get(); }

Result<void> CookieJar::add(const Cookie& cookie) {
  if (!fits_cookie_token(cookie.name))
    return CoreError::message("cookie store refused a cookie: invalid name");
  if (!fits_cookie_value(cookie.value)) {
    return CoreError::message("cookie store refused cookie " + cookie.name +
                              ": invalid character in its value");
  }
  if (!fits_cookie_token(cookie.domain) || !fits_cookie_value(cookie.path) || !cookie.path.starts_with('/')) {
    return CoreError::message("cookie store refused cookie " + cookie.name + ": invalid domain or path");
  }
  Easy h = impl_->handle();
  if (!h) return CoreError::message("cookie store unavailable");
  const std::string line = netscape_line(cookie);
  if (curl_easy_setopt(h.get(), CURLOPT_COOKIELIST, line.c_str()) != CURLE_OK) {
    return CoreError::message("cookie store refused cookie " + cookie.name);
  }
  return ok();
}

std::vector<Cookie> CookieJar::all() const {
  std::vector<Cookie> out;
  Easy h = impl_->handle();
  if (!h) return out;
  curl_slist* list = nullptr;
  if (curl_easy_getinfo(h.get(), CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
  for (curl_slist* item = list; item; item = item->next) {
    if (auto c = parse_netscape_line(item->data)) out.push_back(std::move(*c));
  }
  curl_slist_free_all(list);
  return out;
}

std::optional<Cookie> CookieJar::find(std::string_view name, std::string_view host,
                                      std::string_view path) const {
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (auto& c : all()) {
    // The path must be equal, not just a prefix: a cookie stored for "/" is not found under
    // "/api".
    if (c.name != name || !domain_matches(c, host) || c.path != path) continue;
    // 0 marks a session cookie and is not compared with the clock; a cookie that expires in this
    // very second counts as expired.
    if (c.expires != 0 && c.expires <= now) continue;
    return std::move(c);
  }
  return std::nullopt;
}

}  // namespace tarvelin::net

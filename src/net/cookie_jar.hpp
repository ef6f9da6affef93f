#pragma once
// A cookie store that HTTP clients share: every request of a client built with it sends the matching
// cookies and takes in every cookie a response sets, redirects included. Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

typedef void CURLSH;  // NOLINT(modernize-use-using): libcurl's own declaration

namespace tarvelin::net {

struct Cookie {
  std::string domain;               // host name, without a leading "."
  bool include_subdomains = false;  // false: a host-only cookie
  std::string path = "/";
  bool secure = false;
  std::int64_t expires = 0;  // seconds since the epoch; 0: ends with the session
  std::string name;
  std::string value;
  friend bool operator==(const Cookie&, const Cookie&) = default;
};

class CookieJar {
 public:
  static std::shared_ptr<CookieJar> create();
  ~CookieJar();
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores the cookie as if its domain had set it. Refuses, without naming the value, a name or value
  // that a cookie cannot carry (control characters, ";", blanks in the name) and an empty domain.
  Result<void> add(const Cookie& cookie);
  // The unexpired cookie of that name and path that a request to the host carries: one stored for the host
  // itself, or a domain cookie of a domain the host lies in.
  [[nodiscard]] std::optional<Cookie> find(std::string_view name, std::string_view host,
                                           std::string_view path) const;
  [[nodiscard]] std::vector<Cookie> all() const;

  // The libcurl share that holds the cookies; for the HTTP client.
  [[nodiscard]] CURLSH* share() const;

 private:
  struct Impl;
  explicit CookieJar(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarvelin::net

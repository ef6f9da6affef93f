#pragma once
// The desktop's proxy setting, behind a small seam so that the HTTP client's proxy choice can be tested
// without a desktop session.

#include <cstdint>
#include <optional>
#include <string>

#include "lib/error.hpp"

namespace tarvelin::net {

enum class ProxyKind : std::uint8_t { kSocks, kHttps, kHttp };

// What the desktop reports: the SOCKS proxy when it is on, else the HTTPS proxy, else the HTTP proxy.
struct SystemProxySetting {
  bool enabled = false;
  ProxyKind kind = ProxyKind::kHttp;
  std::string host;
  std::uint16_t port = 0;
  std::string bypass;  // host names, domain suffixes and addresses, joined with ","
  friend bool operator==(const SystemProxySetting&, const SystemProxySetting&) = default;
};

class SystemProxy {
 public:
  virtual ~SystemProxy() = default;
  // Fails when the desktop's setting cannot be read (no such setting on this machine).
  [[nodiscard]] virtual Result<SystemProxySetting> read() const = 0;
};

// GSettings org.gnome.system.proxy in "manual" mode; any other mode reports enabled = false. Fails when the
// schema is not installed.
class GSettingsSystemProxy final : public SystemProxy {
 public:
  [[nodiscard]] Result<SystemProxySetting> read() const override;
};

// The reader the program uses; lives until the process ends.
const SystemProxy& default_system_proxy();

// The proxy for every request, or none when the client keeps its own default (the environment's
// http_proxy, https_proxy, all_proxy and no_proxy). A failed read counts as no proxy.
struct ProxyChoice {
  std::string url;     // "http://host:port", or "socks5h://host:port" for a SOCKS proxy
  std::string bypass;  // in the client's no-proxy form
  friend bool operator==(const ProxyChoice&, const ProxyChoice&) = default;
};
std::optional<ProxyChoice> proxy_choice(const Result<SystemProxySetting>& setting);

}  // namespace tarvelin::net

/*
 * Reads the GNOME manual proxy settings through GSettings and turns them into one proxy address
 * for the HTTP client. The reader checks the schema, then the mode, then the child schemas in a
 * fixed order, and stops at the first with a usable host and port. proxy_choice maps that result
 * to a URL and a bypass list, and a failed read ends there like a proxy that is off.
 */
#include "net/system_proxy.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace tarvelin::net {
namespace {

constexpr const char* kSchema = "org.gnome.system.proxy";

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Settings = std::unique_ptr<GSettings, GObjectUnref>;

std::string settings_text(GSettings* settings, const char* key) {
  gchar* value = g_settings_get_string(settings, key);
  // GLib hands over a newly allocated string, so it is copied before g_free releases it.
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// host and port of one kind's child schema; none when the kind is off (no host or no port).
std::optional<std::pair<std::string, std::uint16_t>> kind_address(GSettings* proxy, const char* child) {
  Settings settings(g_settings_get_child(proxy, child));
  if (!settings) return std::nullopt;
  std::string host = settings_text(settings.get(), "host");
  const gint port = g_settings_get_int(settings.get(), "port");
  // The range check keeps the cast below exact: 65536 would otherwise wrap to port 0.
  if (host.empty() || port <= 0 || port > 65535) return std::nullopt;
  return std::pair{std::move(host), static_cast<std::uint16_t>(port)};
}

std::string bypass_list(GSettings* proxy) {
  gchar** hosts = g_settings_get_strv(proxy, "ignore-hosts");
  std::string out;
  for (gchar** h = hosts; h && *h; ++h) {
    if (!out.empty()) out += ",";
    out += *h;
  }
  g_strfreev(hosts);
  return out;
}

bool starts_with_scheme(std::string_view address) { return address.find("://") != std::string_view::npos; }

}  // namespace

Result<SystemProxySetting> GSettingsSystemProxy::read() const {
  // GSettings aborts the process when asked for a schema that is not installed, so the lookup
  // comes first and turns that case into an error.
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
  if (!schema)
    return CoreError::message(std::string("the desktop proxy setting ") + kSchema + " is not installed");
  Settings proxy(g_settings_new_full(schema, nullptr, nullptr));
  g_settings_schema_unref(schema);
  SystemProxySetting out;
  if (settings_text(proxy.get(), "mode") != "manual") return out;
  // The order is the precedence: with both a SOCKS and an HTTP host filled in, SOCKS wins.
  const std::pair<const char*, ProxyKind> kinds[] = {
      {"socks", ProxyKind::kSocks}, {"https", ProxyKind::kHttps}, {"http", ProxyKind::kHttp}};
  for (const auto& [child, kind] : kinds) {
    auto address = kind_address(proxy.get(), child);
    if (!address) continue;
    out.enabled = true;
    out.kind = kind;
    out.host = std::move(address->first);
    out.port = address->second;
    out.bypass = bypass_list(proxy.get());
    break;
  }
  return out;
}

const SystemProxy& default_system_proxy() {
  // Never deleted, so the reference stays valid even while other statics are being destroyed at
  // exit.
  static const GSettingsSystemProxy* reader = new GSettingsSystemProxy();
  return *reader;
}

std::optional<ProxyChoice> proxy_choice(const Result<SystemProxySetting>& setting) {
  if (!setting.ok() || !setting->enabled || setting->host.empty()) return std::nullopt;
  std::string address = setting->host + ":" + std::to_string(setting->port);
  // A SOCKS proxy does not speak HTTP: it is addressed as SOCKS, with names resolved by the proxy.
  if (!starts_with_scheme(address)) {
    address = (setting->kind == ProxyKind::kSocks ? "socks5h://" : "http://") + address;
  }
  return ProxyChoice{std::move(address), setting->bypass};
}

}  // namespace tarvelin::net

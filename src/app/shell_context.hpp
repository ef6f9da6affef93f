#pragma once
// What the shell is built from: configuration, the embedded front end, icons, package information and the
// access control of the shell plug-ins. Built once before the shell exists and read-only afterwards.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/asset_source.hpp"
#include "app/shell_access.hpp"

namespace tarvelin {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;  // reverse-domain: tld.maker.product
};

// The window settings that matter to a GTK window; sizes are logical pixels.
struct WindowConfig {
  std::string label = "main";
  bool create_at_startup = true;
  std::string url = "index.html";  // inside the program's own scheme
  std::string title = "Tarvelin";
  double width = 1280;
  double height = 720;
  double min_width = 390;
  double min_height = 480;
  bool center = true;
  bool transparent = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: no content-security policy
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
};

struct BuildConfig {
  bool frontend_embedded = true;  // the front end is served from the embedded store, never a dev server
};

struct DeepLinkSettings {
  std::vector<std::string> desktop_schemes;  // "tarvelin" -> "tarvelin://" links
  std::string mobile_host;                   // the product web site's host
  std::string mobile_path_prefix;            // "/open"
};

struct PluginSettings {
  DeepLinkSettings deep_link;
};

struct AppConfiguration {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  PluginSettings plugins;
};

// Raw 8-bit RGBA pixels, rows top to bottom; the bytes live in the program for its whole run.
struct RgbaIcon {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  std::string to_string() const;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Plain: the front end talks to the core directly, with no isolation frame.
enum class ShellPattern { plain };

struct ShellContext {
  AppConfiguration configuration;
  std::shared_ptr<const AssetSource> assets;  // the embedded front end
  RgbaIcon default_window_icon;
  std::optional<RgbaIcon> app_icon;
  std::optional<RgbaIcon> tray_icon;
  PackageInfo package_info;
  ShellPattern pattern = ShellPattern::plain;
  ShellAccessControl access_control;
};

// The program's context, holding `assets` as its front end. Cannot fail.
ShellContext build_shell_context(std::shared_ptr<const AssetSource> assets);

// The same context without a front end (no store); for callers and tests that serve no pages.
ShellContext default_shell_context();

// Parts of the context, built on their own.
ShellAccessControl build_access_control();
RgbaIcon default_window_icon();

}  // namespace tarvelin

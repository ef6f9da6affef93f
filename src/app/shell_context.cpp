/*
 * Assembles the constant data the shell starts from, taking only the front end's store from the
 * caller, and formats version numbers. The store may be null, as in default_shell_context;
 * app_icon and tray_icon stay unset.
 */
#include "app/shell_context.hpp"

#include <utility>

#ifndef TARVELIN_APP_IDENTIFIER
#define TARVELIN_APP_IDENTIFIER "com.quorvanelab.tarvelin"
#endif
#ifndef TARVELIN_SITE_HOST
#define TARVELIN_SITE_HOST "tarvelin.example.com"
#endif

namespace tarvelin {

namespace {

AppConfiguration app_configuration() {
  AppConfiguration c;
  c.identity = {"Tarvelin", "1.0.0", TARVELIN_APP_IDENTIFIER};
  c.windows = {WindowConfig{}};
  c.plugins.deep_link = {{"tarvelin"}, TARVELIN_SITE_HOST, "/open"};
  return c;
}

PackageInfo package_info() {
  return {"Tarvelin", SemanticVersion{1, 0, 0, "", ""}, "QuorvaneWorks",
          "A desktop toolbox for wearables that run the Vela system", "Tarvelin"};
}

}  // namespace

std::string SemanticVersion::to_string() const {
  // An empty part drops its sign too: 1, 2, 3 with "rc1" and "b5" gives "1.2.3-rc1+b5", and with
  // both empty "1.2.3".
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build.empty()) s += "+" + build;
  return s;
}

ShellContext build_shell_context(std::shared_ptr<const AssetSource> assets) {
  ShellContext ctx;
  ctx.configuration = app_configuration();
  ctx.assets = std::move(assets);
  ctx.default_window_icon = default_window_icon();
  ctx.package_info = package_info();
  ctx.access_control = build_access_control();
  return ctx;
}

ShellContext default_shell_context() { return build_shell_context(nullptr); }

}  // namespace tarvelin

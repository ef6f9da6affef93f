/*
 * Builds the shell context and the access-control tables and compares them with the expected
 * settings, so a change to a window, identity, icon, plugin or permission setting shows up here.
 * Each test builds its own copy and shares no state with the others. The context tests read plain
 * values, mostly with no front end attached. The access-control tests also follow the links
 * between tables: a granted command must belong to a known plugin catalogue, and a scope id must
 * lead to an existing scope.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "app/shell_context.hpp"

namespace tarvelin {
namespace {

using ::testing::ElementsAre;

TEST(ShellContextConfig, TheOneWindowHasTheSettingsOfTheWindowTable) {
  const ShellContext ctx = build_shell_context(nullptr);
  // Stops the test here if the list is empty, since the next line reads element 0.
  ASSERT_EQ(ctx.configuration.windows.size(), 1u);
  const WindowConfig& w = ctx.configuration.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_TRUE(w.create_at_startup);
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tarvelin");
  EXPECT_EQ(w.width, 1280.0);
  EXPECT_EQ(w.height, 720.0);
  EXPECT_EQ(w.min_width, 390.0);
  EXPECT_EQ(w.min_height, 480.0);
  // Rows whose name starts with "!" hold the negated flag, so every row is expected to be true and
  // a failure prints the name of the setting that is off.
  const std::pair<const char*, bool> flags[] = {
      {"center", w.center},
      {"transparent", w.transparent},
      {"resizable", w.resizable},
      {"maximizable", w.maximizable},
      {"minimizable", w.minimizable},
      {"closable", w.closable},
      {"focus", w.focus},
      {"visible", w.visible},
      {"decorations", w.decorations},
      {"shadow", w.shadow},
      {"drag_drop_enabled", w.drag_drop_enabled},
      {"!fullscreen", !w.fullscreen},
      {"!maximized", !w.maximized},
      {"!always_on_bottom", !w.always_on_bottom},
      {"!always_on_top", !w.always_on_top},
      {"!visible_on_all_workspaces", !w.visible_on_all_workspaces},
      {"!content_protected", !w.content_protected},
      {"!skip_taskbar", !w.skip_taskbar},
      {"!incognito", !w.incognito},
      {"!zoom_hotkeys_enabled", !w.zoom_hotkeys_enabled},
      {"!javascript_disabled", !w.javascript_disabled},
  };
  for (const auto& [name, ok] : flags) EXPECT_TRUE(ok) << name;
}

TEST(ShellContextConfig, IdentitySecurityAndPluginSettings) {
  const ShellContext ctx = build_shell_context(nullptr);
  const AppIdentity& id = ctx.configuration.identity;
  EXPECT_EQ(id.product_name, "Tarvelin");
  EXPECT_EQ(id.version, "1.0.0");
  // The identifier is checked by its shape: 24 characters, two dots, and otherwise lower-case
  // letters and digits only.
  EXPECT_EQ(id.identifier.size(), 24u) << id.identifier;
  EXPECT_EQ(std::count(id.identifier.begin(), id.identifier.end(), '.'), 2);
  EXPECT_TRUE(std::all_of(id.identifier.begin(), id.identifier.end(), [](char c) {
    return c == '.' || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  })) << id.identifier;

  // An absent policy is not the same as an empty one, so the test asks whether the optional holds
  // a value.
  EXPECT_FALSE(ctx.configuration.security.csp.has_value());
  EXPECT_FALSE(ctx.configuration.security.asset_protocol_enabled);
  EXPECT_TRUE(ctx.configuration.security.asset_protocol_scope.empty());
  EXPECT_TRUE(ctx.configuration.build.frontend_embedded);

  const DeepLinkSettings& dl = ctx.configuration.plugins.deep_link;
  EXPECT_THAT(dl.desktop_schemes, ElementsAre("tarvelin"));
  EXPECT_FALSE(dl.mobile_host.empty());
  EXPECT_EQ(dl.mobile_path_prefix, "/open");
  EXPECT_EQ(ctx.pattern, ShellPattern::plain);
}

TEST(ShellContextConfig, PackageInformation) {
  // The context is a temporary that ends with this statement, so the package information is kept
  // by value.
  const PackageInfo p = build_shell_context(nullptr).package_info;
  EXPECT_EQ(p.name, "Tarvelin");
  // With the pre-release and build parts both empty, the printed version is just the three
  // numbers.
  EXPECT_EQ(p.version.to_string(), "1.0.0");
  EXPECT_TRUE(p.version.pre_release.empty());
  EXPECT_TRUE(p.version.build.empty());
  EXPECT_EQ(p.authors, "QuorvaneWorks");
  EXPECT_EQ(p.description, "A desktop toolbox for wearables that run the Vela system");
  EXPECT_EQ(p.package_name, "Tarvelin");
}

TEST(ShellContextConfig, IconsAndFrontEnd) {
  const ShellContext ctx = build_shell_context(nullptr);
  EXPECT_EQ(ctx.default_window_icon.width, 32u);
  EXPECT_EQ(ctx.default_window_icon.height, 32u);
  // 32 x 32 pixels with 4 bytes each make 4096 bytes. The loop below indexes up to that size, so a
  // wrong size has to stop the test.
  ASSERT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // A drawn icon: some pixels opaque, some transparent, more than one colour.
  std::set<std::uint32_t> colours;
  int opaque = 0;
  for (std::size_t i = 0; i < 4096; i += 4) {
    const auto* px = &ctx.default_window_icon.rgba[i];
    // Packs the four bytes of a pixel into one key. The fourth byte is part of it, so equal
    // colours with different opacity count as two.
    colours.insert(px[0] << 24 | px[1] << 16 | px[2] << 8 | px[3]);
    opaque += px[3] == 0xff;
  }
  EXPECT_GT(opaque, 200);
  // 1024 is the number of pixels, so staying below it means that at least one pixel is not fully
  // opaque.
  EXPECT_LT(opaque, 1024);
  EXPECT_GE(colours.size(), 3u);
  EXPECT_FALSE(ctx.app_icon.has_value());
  EXPECT_FALSE(ctx.tray_icon.has_value());
  EXPECT_EQ(ctx.assets, nullptr);
}

// Front end with a single file. Keys start with a slash here, while the window's url is
// "index.html" without one, and an unknown key gives nullopt.
class OneFile : public AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key == "/index.html") return std::vector<std::uint8_t>{'<', 'p', '>'};
    return std::nullopt;
  }
};

TEST(ShellContextConfig, HoldsTheGivenFrontEnd) {
  auto store = std::make_shared<const OneFile>();
  const ShellContext ctx = build_shell_context(store);
  // Compares the pointers: the context has to hold the very object it was given, not a copy of it.
  ASSERT_EQ(ctx.assets, store);
  EXPECT_TRUE(ctx.assets->get("/index.html").has_value());
  EXPECT_EQ(default_shell_context().configuration.windows.size(), 1u);
}

// The names are collected in the container's own order and not sorted here, so the check covers
// the order as well as the names.
TEST(ShellContextConfig, CataloguesAreTheTwentyOnePluginsInSortedOrder) {
  const ShellAccessControl acl = build_access_control();
  std::vector<std::string> names;
  for (const auto& [name, cat] : acl.catalogues) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("app", "blec", "btclassic-spp", "core", "crash-report", "deep-link",
                                 "dialog", "event", "fs", "geolocation", "image", "log", "menu", "opener",
                                 "os", "path", "resources", "tray", "webview", "window", "window-state"));
  for (const auto& [name, cat] : acl.catalogues) {
    // A catalogue may lack a default set; its contents are checked only where there is one.
    if (cat.default_set) {
      EXPECT_EQ(cat.default_set->identifier, "default") << name;
      EXPECT_FALSE(cat.default_set->description.empty()) << name;
    }
    // A permission repeats its map key as its identifier, and the two must agree.
    for (const auto& [pname, perm] : cat.permissions) EXPECT_EQ(pname, perm.identifier) << name;
  }
}

TEST(ShellContextConfig, SerialPluginCatalogueHasPingOnlyAndNoGrant) {
  const ShellAccessControl acl = build_access_control();
  // The references taken here and below point into acl, which has to outlive them.
  const PermissionCatalogue& spp = acl.catalogues.at("btclassic-spp");
  ASSERT_EQ(spp.permissions.size(), 2u);
  const Permission& allow = spp.permissions.at("allow-ping");
  const Permission& deny = spp.permissions.at("deny-ping");
  EXPECT_THAT(allow.commands_allowed, ElementsAre("ping"));
  EXPECT_TRUE(allow.commands_denied.empty());
  EXPECT_THAT(deny.commands_denied, ElementsAre("ping"));
  EXPECT_TRUE(deny.commands_allowed.empty());
  ASSERT_TRUE(spp.default_set.has_value());
  EXPECT_EQ(spp.default_set->identifier, "default");
  EXPECT_THAT(spp.default_set->permissions, ElementsAre("allow-ping"));
  EXPECT_TRUE(spp.permission_sets.empty());
  EXPECT_FALSE(spp.global_scope_schema.has_value());
  // Describing a permission does not grant it: the default set lists allow-ping, yet no granted
  // command belongs to this plugin.
  for (const auto& [key, grants] : acl.allowed) EXPECT_NE(key.plugin, "btclassic-spp") << key.command;
}

TEST(ShellContextConfig, GrantsAreForMainLocalOnlyWithKnownScopes) {
  const ShellAccessControl acl = build_access_control();
  EXPECT_EQ(acl.allowed.size(), 142u);
  EXPECT_TRUE(acl.denied.empty());
  std::size_t two_grant_keys = 0;
  for (const auto& [key, grants] : acl.allowed) {
    // An empty grant list would pass the inner loop without checking anything, so it is ruled out
    // first.
    ASSERT_FALSE(grants.empty());
    EXPECT_LE(grants.size(), 2u) << key.plugin << "." << key.command;
    // Adds 1 for a key with two grants and 0 otherwise. With the two checks above, a key has
    // either one or two.
    two_grant_keys += grants.size() == 2;
    for (const CommandGrant& g : grants) {
      EXPECT_THAT(g.window_labels, ElementsAre("main")) << key.plugin << "." << key.command;
      EXPECT_TRUE(g.webview_labels.empty());
      EXPECT_TRUE(g.context.local);
      if (g.scope_id) {
        // A scope id is a link into command_scopes, and a grant without one is fine. The id has to
        // exist there, or the grant would point at nothing.
        EXPECT_TRUE(acl.command_scopes.contains(*g.scope_id)) << *g.scope_id;
      }
    }
    EXPECT_TRUE(acl.catalogues.contains(key.plugin)) << key.plugin;
  }
  // deep-link get_current, six whole-file reads and mkdir.
  EXPECT_EQ(two_grant_keys, 8u);
  EXPECT_EQ(acl.command_scopes.size(), 2u);
  for (const auto& [id, scope] : acl.command_scopes) {
    // Two patterns are needed, one for the folder itself and one for what lies below it.
    EXPECT_THAT(scope.allow,
                ElementsAre(nlohmann::json{{"path", "$APPDATA"}}, nlohmann::json{{"path", "$APPDATA/**"}}))
        << id;
    EXPECT_TRUE(scope.deny.empty());
  }
  EXPECT_EQ(acl.global_scopes.size(), 2u);
  EXPECT_EQ(acl.global_scopes.at("fs").allow.size(), 10u);
  EXPECT_TRUE(acl.global_scopes.at("fs").deny.empty());
  EXPECT_EQ(acl.global_scopes.at("opener").allow.size(), 4u);
  EXPECT_TRUE(acl.global_scopes.at("opener").deny.empty());
}

}  // namespace
}  // namespace tarvelin

/*
 * Builds one plug-in from its folder and runs its script. Control goes from load to setup_context,
 * which reads the manifest and icon and fills a fresh script context. It then goes to the manager,
 * which takes ownership, and last to the entry script and the load function the script may have
 * registered. Later calls into the script pass through the kit, whose presence means the context
 * is usable. reset_plugin empties the kit, after which those calls answer with an error text.
 */
#include "pluginsystem/plugin/plugin.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include "fs/private_file.hpp"
#include "lib/utf8.hpp"
#include "logger/log.hpp"
#include "pluginsystem/apis/api_module.hpp"
#include "pluginsystem/console/plugin_console.hpp"
#include "pluginsystem/manager/plugin_manager.hpp"
#include "pluginsystem/timers/plugin_timers.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

constexpr const char* kTarget = "app_lib::pluginsystem::plugin";

std::string base64(std::string_view bytes) {
  // Base64 turns each started group of three bytes into four characters, so 5 bytes give 4 * ((5 +
  // 2) / 3) = 8. The encoder also writes a closing NUL, which lands on the string's own
  // terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<void> set_constants(const JsKit& kit, const PluginManifest& manifest,
                           const std::filesystem::path& dir) {
  // The engine hands over a full reference here, so it is adopted and released with this local.
  JsValue global = JsValue::adopt(jsc_context_get_global_object(kit.context()));
  const std::pair<const char*, std::string> values[] = {
      {"RUNTIME", "Tarvelin"},
      {"RUNTIME_VERSION", "1.0.0"},
      {"PLUGIN_NAME", manifest.name},
      {"PLUGIN_PATH", lossy_utf8(dir.string())},
      {"PLUGIN_VERSION", manifest.version},
  };
  for (const auto& [key, value] : values) {
    JsValue v = kit.string(value);
    kit.define(global.get(), key, v.get(), false, false, false);
    // A pending exception is taken after each definition, so the first failure ends the setup and
    // the remaining constants stay undefined.
    if (auto e = take_js_exception(kit.context())) return CoreError::message(*e);
  }
  return {};
}

}  // namespace

Result<JsValue> Plugin::call(JSCValue* fn, std::span<JSCValue* const> args) const {
  if (!kit) return CoreError::message("plugin context is not running");
  return kit->call(fn, args);
}

std::string Plugin::call_with_text(JSCValue* fn, const std::string& text) const {
  if (!kit) return "plugin context is not running";
  JsValue arg = kit->string(text);
  // The span needs an array to point at, so this one pointer serves as an array of length one;
  // `arg` keeps the value alive during the call.
  JSCValue* raw = arg.get();
  auto r = kit->call(fn, std::span<JSCValue* const>(&raw, 1));
  if (!r.ok()) return r.error().plain_text();
  auto s = js_to_string(kit->context(), r->get());
  return s.ok() ? *s : s.error().plain_text();
}

Result<std::unique_ptr<Plugin>> Plugin::setup_context(const std::filesystem::path& dir,
                                                      PluginManager& manager) {
  const auto manifest_path = dir / "manifest.json";
  auto manifest_text = read_whole_file(manifest_path);
  if (!manifest_text.ok())
    return manifest_text.error().context("read manifest failed: " + manifest_path.string());
  auto manifest = records::read_json<PluginManifest>(*manifest_text);
  if (!manifest.ok()) return manifest.error().context("failed to deserialize manifest");
  auto icon = read_whole_file(dir / manifest->icon);
  if (!icon.ok()) return icon.error().context("Plugin icon read failed");

  // The plug-in stays a local until the end, so an early return discards the half-built context
  // and the manager never sees it.
  auto plugin = std::make_unique<Plugin>();
  plugin->context = JsContext::adopt(jsc_context_new());
  auto kit = JsKit::create(plugin->context);
  if (!kit.ok()) return kit.error().context("register apis failed");
  const std::string& name = manifest->name;
  // A failed console is only logged and setup goes on, while failed timers, constants or API
  // object abort it.
  if (auto r = install_console(*kit, name); !r.ok()) {
    TLOG_ERROR("app_lib::pluginsystem::console", "Register console failed: {}", r.error().plain_text());
  }
  if (auto r = install_timer_functions(*kit, name); !r.ok()) {
    return CoreError::message("register timers failed: " + r.error().plain_text());
  }
  TRY_VOID(set_constants(*kit, *manifest, dir));
  if (auto r = install_api_object(*kit, name); !r.ok()) {
    return CoreError::message("register apis failed: " + r.error().plain_text());
  }
  plugin->disabled = manager.host().config->read([&](const AppConfig& c) {
    return std::find(c.disabled_plugins.begin(), c.disabled_plugins.end(), name) != c.disabled_plugins.end();
  });
  plugin->kit = std::move(*kit);
  plugin->icon_data_url = "data:image/png;base64," + base64(*icon);
  // `name` refers into this manifest, so the move has to follow its last use above.
  plugin->manifest = std::move(*manifest);
  plugin->path = dir;
  return plugin;
}

Result<void> Plugin::load(PluginManager& manager, const std::filesystem::path& dir) {
  auto built = setup_context(dir, manager);
  if (!built.ok()) return built.error();
  // A copy, because the record is moved into the manager below and the name is needed again after
  // the script has run.
  const std::string name = (*built)->manifest.name;
  ConfigStore& config = *manager.host().config;
  const bool has_entry = config.read([&](const AppConfig& c) { return c.plugin_configs.count(name) > 0; });
  // Only a plug-in without an entry causes an update; try_emplace leaves an existing entry
  // untouched.
  if (!has_entry) config.update([&](AppConfig& c) { c.plugin_configs.try_emplace(name); });

  // Registration comes before the script runs, so native calls made by the script can already find
  // their plug-in.
  Plugin& plugin = manager.add_plugin(std::move(*built));
  if (plugin.disabled) return {};
  const auto entry_path = dir / plugin.manifest.entry;
  auto source = read_whole_file(entry_path);
  if (!source.ok()) return source.error().context("failed to read entry js: " + entry_path.string());
  if (auto r = plugin.kit->evaluate(*source, "file://" + entry_path.string()); !r.ok()) {
    const std::string text = r.error().plain_text();
    TLOG_ERROR(kTarget, "Plugin js (at {}) eval error: {}", dir.string(), text);
    return CoreError::message("Plugin js eval error: " + text);
  }
  // The record is looked up again: the script may have run code that reached the manager.
  Plugin* loaded = manager.find_plugin(name);
  if (!loaded || !loaded->state.load_function) return {};
  // A separate reference keeps the function alive even if it replaces the stored one while
  // running.
  JsValue on_load = *loaded->state.load_function;
  // An error here is only logged and load still succeeds, unlike an error while evaluating the
  // entry script.
  if (auto r = loaded->call(on_load.get(), {}); !r.ok()) {
    TLOG_ERROR(kTarget, "Plugin onLoad function error: {}", r.error().plain_text());
  }
  return {};
}

void reset_plugin(Plugin& plugin) {
  // The old state goes first: its functions belong to the old context.
  plugin.state = PluginRuntimeState{};
  // The kit goes before the context it was built on is replaced. Manifest, path, icon and the
  // disabled flag are kept.
  plugin.kit.reset();
  plugin.context = JsContext::adopt(jsc_context_new());
}

}  // namespace tarvelin::plugins

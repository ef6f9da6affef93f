/*
 * Collects the plug-ins, set-up steps and hooks into one AppBindings, mostly as callbacks for the
 * application to run later. The running shell is therefore not captured here: steps receive it as
 * an argument, and the other code looks it up through stored_app_handle() at the time of the call.
 * The optional test origin is passed on to the account, community and store steps and to the
 * command context.
 */
#include "bindings/setup_bindings.hpp"

#include <filesystem>
#include <system_error>
#include <utility>

#include "account/init_accounts.hpp"
#include "account/provider/account_providers.hpp"
#include "app/events.hpp"
#include "app/globals.hpp"
#include "app/placeholder_steps.hpp"
#include "app/shell_plugins.hpp"
#include "community/community_providers.hpp"
#include "config/config_store.hpp"
#include "frontapi/dispatcher.hpp"
#include "interface/cli/single_instance_plugin.hpp"
#include "interface/deeplink/deep_link_plugin.hpp"
#include "interface/deeplink/deeplink.hpp"
#include "interface/menu/app_menu.hpp"
#include "plugins/btclassic-spp/bluetooth_plugins.hpp"
#include "pluginstore/plugin_store_providers.hpp"
#include "pluginsystem/apis/services/service_apis.hpp"
#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin {
namespace {

// Null when app_handle() reports an error, so whoever uses the result has to cope with having no
// shell.
Shell* stored_app_handle() {
  auto handle = app_handle();
  return handle.ok() ? *handle : nullptr;
}

// A forum sign-in callback completes at the "bandbbs" account provider, if one is registered.
asio::awaitable<std::optional<Result<void>>> complete_forum_login(std::string code, std::string state) {
  const std::string name = "bandbbs";
  auto provider = co_await ACCOUNT_PROVIDERS.find(name);
  // The outer empty value means that no provider could take the callback; a sign-in that was tried
  // and failed comes back as an error in the inner Result instead.
  if (!provider) co_return std::nullopt;
  co_return co_await provider->complete_login(std::move(code), std::move(state));
}

// Handed over as a function, not as a ready value, so the shell can be looked up later than this
// wiring, when a handle may exist.
DeepLinkContext deep_link_context() { return DeepLinkContext{stored_app_handle(), &complete_forum_login}; }

std::string working_directory() {
  std::error_code ec;
  // The error_code form does not throw for a directory that was deleted or cannot be read; the
  // launch then goes on with an empty string.
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace

AppBindings app_bindings(const std::vector<std::string>& argv,
                         const std::optional<std::string>& test_service_base, bool fetch_official_at_start) {
  // Code that is handed no shell reaches the running one through APP_HANDLE; set once per process.
  set_shell_provider(&stored_app_handle);

  AppBindings b;
  b.plugins = {
      single_instance_plugin(SecondLaunch{argv, working_directory()}, &deep_link_context),
      window_state_plugin(),
      placeholder_plugin("dialog"),
      placeholder_plugin("fs"),
      placeholder_plugin("geolocation"),
      placeholder_plugin("os"),
      placeholder_plugin("opener"),
      deep_link_plugin(argv),
  };

  // A lambda stands where the step's parameters differ from those of the function behind it, as
  // with load_config, which wants the paths and not the shell. Functions that already fit are
  // assigned directly.
  SetupSteps& s = b.steps;
  s.build_menu = [](Shell& shell, MenuItemCallback on_item) {
    return build_app_menu(shell, std::move(on_item));
  };
  s.load_config = [](Shell& shell) { return load_config(shell.paths()); };
  s.init_accounts = [](Shell& shell) { return init_accounts(shell); };
  s.plugin_dir = [] { return config_plugin_dir(); };
  s.plugin_thread_main = [](std::string dir, JobReceiver jobs) {
    // Registered first and on the same thread, so the service modules are in place before the
    // plug-in main function begins its work.
    plugins::register_service_api_modules();
    plugins::plugin_thread_main(std::move(dir), std::move(jobs));
  };
  s.listen_deep_links = [](Shell&) -> Result<void> {
    register_deep_link_listener(&deep_link_context);
    return {};
  };
  // Captured by value: the parameter is a reference to the caller's object, which may be gone by
  // the time the step runs.
  s.init_account_providers = [test_service_base] { init_account_providers(test_service_base); };
  s.init_community = [test_service_base, fetch_official_at_start] {
    return init_community(test_service_base, fetch_official_at_start);
  };
  s.init_plugin_store = [test_service_base] { return init_plugin_store(test_service_base); };
  s.build_ble_plugin = build_bluez_ble_plugin;
  s.add_spp_plugin = add_btclassic_spp_plugin;

  frontapi::CommandContext commands;
  // Without a test origin both settings keep their defaults, so loopback image fetches are enabled
  // here only together with the test endpoints.
  if (test_service_base) {
    commands.mi_cloud = micloud::MiCloudEndpoints::at(*test_service_base);
    commands.image_fetch_allows_loopback = true;
  }
  // The context is moved into the handler, so every setting has to be made above this line.
  b.invoke_handler = frontapi::invoke_handler(std::move(commands));
  b.on_menu_event = [](Shell& shell, const std::string& id) { on_menu_event(shell, id); };
  b.generate_context = placeholder_context();
  return b;
}

}  // namespace tarvelin

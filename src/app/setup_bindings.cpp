/*
 * Assembles the AppBindings value that run_app consumes, choosing the plug-ins and a factory for
 * each step and hook. The steps chosen here do their work only later, when setup_app calls them.
 */
#include "app/setup_bindings.hpp"

#include "app/placeholder_steps.hpp"
#include "app/shell_plugins.hpp"

namespace tarvelin {

AppBindings app_bindings() {
  AppBindings b;
  // Order counts: run_app installs the plug-ins in this sequence, stops at the first failure, and
  // later calls their after_setup hooks in the same sequence.
  b.plugins = {
      placeholder_plugin("single-instance"), window_state_plugin(),
      placeholder_plugin("dialog"),          placeholder_plugin("fs"),
      placeholder_plugin("geolocation"),     placeholder_plugin("os"),
      placeholder_plugin("opener"),          placeholder_plugin("deep-link"),
  };

  // A reference, so the assignments below land in the returned value.
  SetupSteps& s = b.steps;
  s.build_menu = placeholder_menu();
  s.load_config = placeholder_shell_step("configuration system");
  s.init_accounts = placeholder_shell_step("account store");
  s.plugin_dir = placeholder_plugin_dir();
  s.plugin_thread_main = placeholder_plugin_thread();
  s.listen_deep_links = placeholder_shell_step("deep link");
  s.init_account_providers = placeholder_void_step("account manager");
  s.init_community = placeholder_step("community system");
  s.init_plugin_store = placeholder_step("plugin store");
  s.build_ble_plugin = placeholder_ble_builder();
  s.add_spp_plugin = placeholder_spp_plugin();

  b.invoke_handler = placeholder_invoke_handler();
  b.on_menu_event = placeholder_menu_handler();
  b.generate_context = placeholder_context();
  return b;
}

}  // namespace tarvelin

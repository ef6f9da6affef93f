/*
 * Gives plug-in scripts three synchronous functions that pass UI content to the front end as
 * events. Each one reads its first argument, and a failure there ends the call before any state
 * changes or an event goes out. Settings nodes are kept in the calling plug-in's state, while page
 * nodes and URLs travel only in the event.
 */
#include <vector>

#include "pluginsystem/apis/api_support.hpp"
#include "pluginsystem/apis/core_apis.hpp"
#include "records/record.hpp"

namespace tarvelin::plugins {
namespace {

Result<std::vector<PluginUINode>> nodes_arg(const ApiCall& call, const char* missing) {
  auto text = first_text(call, missing);
  if (!text.ok()) return text.error();
  auto nodes = records::read_json<std::vector<PluginUINode>>(*text);
  if (!nodes.ok()) return CoreError::message(nodes.error().plain_text());
  return nodes;
}

NativeResult update_settings(ApiCall& call) {
  auto nodes = nodes_arg(call, "updatePluginSettingsUI args[0] is missing");
  if (!nodes.ok()) return nodes.error();
  // The nodes are stored before the event goes out, because the event carries an empty string and
  // not the nodes.
  with_calling_plugin(call, [&](Plugin& p) { p.state.settings_ui_nodes = std::move(*nodes); });
  return emit_to_front_end(call, "plugin-update-settings-page", std::string());
}

NativeResult open_page_with_nodes(ApiCall& call) {
  auto nodes = nodes_arg(call, "openPageWithNodes args[0] is missing");
  if (!nodes.ok()) return nodes.error();
  return emit_to_front_end(call, "plugin-open-page-with-nodes", *nodes);
}

NativeResult open_page_with_url(ApiCall& call) {
  auto url = first_text(call, "openPageWithUrl args[0] is missing");
  if (!url.ok()) return url.error();
  return emit_to_front_end(call, "plugin-open-page-with-url", *url);
}

}  // namespace

ApiModule ui_api() {
  return {"ui",
          {
              {"updatePluginSettingsUI", 1, NativeKind::kSync, update_settings},
              {"openPageWithNodes", 1, NativeKind::kSync, open_page_with_nodes},
              {"openPageWithUrl", 1, NativeKind::kSync, open_page_with_url},
          }};
}

}  // namespace tarvelin::plugins

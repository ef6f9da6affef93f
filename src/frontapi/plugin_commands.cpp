/*
 * Forwards plug-in operations to the plug-in thread through the context's request queue and waits
 * for each reply. The outer Result of a reply tells whether the hand-over worked; what the
 * operation itself gave lies inside it. Commands differ in how they treat a failed hand-over: some
 * answer an empty or false value, others pass the error on.
 */
#include "frontapi/plugin_commands.hpp"

#include "pluginsystem/plugin_requests.hpp"
#include "records/record.hpp"

namespace tarvelin::frontapi {
namespace {

using Json = nlohmann::ordered_json;
namespace p = plugins;

Json state_answer(const p::PluginState& s) {
  Json out = Json::object();
  out["disabled"] = s.disabled;
  out["icon_b64"] = s.icon_b64;
  return out;
}

}  // namespace

asio::awaitable<Answer> plugsys_get_list_command(CommandCall& call) {
  auto list = co_await p::request_plugin_list(*call.ctx.plugin_requests);
  if (!list.ok()) co_return Json::array();
  co_return records::to_json_value(*list);
}

asio::awaitable<Answer> plugsys_get_state_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto state = co_await p::request_plugin_state(std::move(name), *call.ctx.plugin_requests);
  // A default PluginState stands in when the request fails, so the page gets both fields either
  // way.
  co_return state_answer(state.ok() ? *state : p::PluginState{});
}

asio::awaitable<Answer> plugsys_is_updated_command(CommandCall& call) {
  auto updated = co_await p::request_is_updated(*call.ctx.plugin_requests);
  // There is no fallback here: answering false would hide that the state is unknown.
  if (!updated.ok()) co_return std::move(updated).error();
  co_return *updated;
}

asio::awaitable<Answer> plugsys_install_abp_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(path, call.args.text("path"));
  auto installed =
      co_await p::request_install_abp(std::move(name), std::move(path), *call.ctx.plugin_requests);
  if (!installed.ok()) co_return std::move(installed).error();
  // Two failures are told apart: the outer Result is the hand-over, the inner one the
  // installation. Testing only the outer one would answer null for a package that failed to
  // install.
  if (!installed->ok()) co_return CoreError::message(installed->error().plain_text());
  co_return nullptr;
}

asio::awaitable<Answer> plugsys_enable_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto done = co_await p::request_enable(std::move(name), *call.ctx.plugin_requests);
  // A failed hand-over and an operation that replied false both answer false; the page cannot tell
  // them apart. The ok() test must come first, as it guards the dereference.
  co_return done.ok() && *done;
}

asio::awaitable<Answer> plugsys_disable_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto done = co_await p::request_disable(std::move(name), *call.ctx.plugin_requests);
  co_return done.ok() && *done;
}

asio::awaitable<Answer> plugsys_remove_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto done = co_await p::request_remove(std::move(name), *call.ctx.plugin_requests);
  co_return done.ok() && *done;
}

asio::awaitable<Answer> plugsys_get_settings_ui_nodes_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto nodes = co_await p::request_settings_ui_nodes(std::move(name), *call.ctx.plugin_requests);
  if (!nodes.ok()) co_return Json::array();
  co_return records::to_json_value(*nodes);
}

asio::awaitable<Answer> plugsys_call_registered_func_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(func_id, call.args.text("funcId"));
  FRONTAPI_CO_ARG(payload, call.args.text("payload"));
  auto text = co_await p::request_call_registered_func(std::move(name), std::move(func_id),
                                                       std::move(payload), *call.ctx.plugin_requests);
  // A failure's text is sent as a successful answer, so the caller sees a plain string in both
  // cases and no error.
  co_return text.ok() ? *text : text.error().plain_text();
}

}  // namespace tarvelin::frontapi

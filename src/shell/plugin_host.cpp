/*
 * Assembles the PluginHost that plug-in calls run against, from the shell and its context. The
 * check, the fs commands and the resource hooks are closures: the fs and resource ones share one
 * set of file handles and one of watches, which live as long as any of these closures. The shell
 * and the context's access control are held by reference and must outlive the host.
 */
#include "shell/plugin_host.hpp"

#include <memory>
#include <nlohmann/json.hpp>

#include "app/shell_fs.hpp"
#include "app/shell_fs_handles.hpp"
#include "shell/fs_watch.hpp"

namespace tarvelin::bridge {

PluginCheck grant_check(const ShellAccessControl& access) {
  return [&access](const PluginCall& call) {
    return check_plugin_call(access, call.plugin, call.command,
                             PluginCallOrigin{call.origin.window_label, call.origin.local});
  };
}

PluginHost context_plugin_host(Shell& shell, const ShellContext& context, std::string shell_version) {
  PluginHost host;
  host.shell = &shell;
  const AppIdentity& id = context.configuration.identity;
  // These strings are copied, unlike the access control below.
  host.app = AppInfo{id.product_name, id.version, id.identifier, std::move(shell_version)};
  host.check = grant_check(context.access_control);
  auto handles = std::make_shared<FsHandles>();
  auto watches = std::make_shared<FsWatches>([&shell](std::uint32_t channel, const std::string& message) {
    // A page that went away meanwhile simply gets nothing.
    (void)shell.deliver_channel(channel, message);
  });
  host.fs = [&shell, handles, watches](const PluginCall& call, const ResolvedScopes& scopes,
                                       InvokeResponder respond) {
    auto paths = shell.paths();
    if (!paths.ok()) return respond(std::move(paths).error());
    nlohmann::json args = nlohmann::json::parse(call.args_json, nullptr, false);
    // Malformed arguments are treated as an empty object here, leaving it to the command to deal
    // with missing fields.
    if (args.is_discarded()) args = nlohmann::json::object();
    // Watches and handle commands get the peer so that what they open belongs to the calling page;
    // the remaining commands run without one.
    Result<nlohmann::json> answer = call.command == "watch" ? watches->watch(args, scopes, *paths, call.peer)
                                    : FsHandles::serves(call.command)
                                        ? handles->run(call.command, args, scopes, *paths, call.peer)
                                        : run_fs_command(call.command, args, scopes, *paths);
    if (!answer.ok()) return respond(std::move(answer).error());
    respond(answer->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  host.resources.close = [handles, watches](PeerId peer, std::uint32_t rid) {
    // Watches are asked only when no handle was closed, so one call closes through one of the two.
    return handles->close(peer, rid) || watches->close(peer, rid);
  };
  host.resources.forget_peer = [handles, watches](PeerId peer) {
    handles->forget_peer(peer);
    watches->forget_peer(peer);
  };
  return host;
}

}  // namespace tarvelin::bridge

/*
 * Serves the community providers, the plug-in stores and the account providers from three
 * registries in the context. Templates over the provider type hold the shared paths: listing
 * names, reading a state, refreshing, and provider_answer for operations that give a value. A
 * command of that last kind reads its arguments, packs them into a small lambda and lets
 * provider_answer find the provider, await the operation and convert the result. The account
 * commands go their own way, because they replace the provider's errors with fixed texts.
 */
#include "frontapi/provider_commands.hpp"

#include <algorithm>
#include <utility>

#include "community/provider/official/official_provider.hpp"
#include "logger/log.hpp"
#include "records/record.hpp"

namespace tarvelin::frontapi {
namespace {

constexpr const char* kTarget = "app_lib::frontapi::provider";

// Needs a T that records::to_json_value accepts, so an operation without a value (Result<void>)
// cannot go through here and answers null by hand, as refresh_of does.
template <class T>
Answer json_of(const Result<T>& value) {
  if (!value.ok()) return value.error();
  return records::to_json_value(*value);
}

// Sends the provider's progress on the command's channel; a message that cannot be delivered is logged.
ProgressChannel progress_on(Channel channel) {
  return [channel = std::move(channel)](const ProgressData& data) {
    auto sent = channel.send_record(data);
    if (!sent.ok()) TLOG_WARN(kTarget, "download progress not delivered: {}", sent.error().plain_text());
  };
}

// Sorting gives the page a stable list whatever order the registry returns. The comparison is by
// character code, so "Zeta" comes before "alpha".
template <class P>
asio::awaitable<Answer> sorted_names(ProviderRegistry<P>& registry) {
  auto names = co_await registry.names();
  std::sort(names.begin(), names.end());
  co_return records::to_json_value(names);
}

// The provider of the call's "name" argument, or the answer to give instead.
template <class P>
asio::awaitable<Result<std::shared_ptr<P>>> named(CommandCall& call, ProviderRegistry<P>& registry,
                                                  const char* missing_text) {
  // A bad argument leaves this coroutine as an error Result, just like a missing provider, so
  // callers need a single ok() check for both.
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto provider = co_await registry.find(name);
  if (!provider) co_return CoreError::message(missing_text);
  // The shared pointer goes to the caller, which keeps the provider alive during the operation
  // even if the registry drops it meanwhile.
  co_return provider;
}

// Unlike the other lookups, an unknown name is not an error here but answers null. The state is
// read directly, without awaiting the provider.
template <class P>
asio::awaitable<Answer> state_of(CommandCall& call, ProviderRegistry<P>& registry) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  auto provider = co_await registry.find(name);
  if (!provider) co_return nullptr;
  co_return records::to_json_value(provider->get_state());
}

template <class P>
asio::awaitable<Answer> refresh_of(CommandCall& call, ProviderRegistry<P>& registry) {
  auto provider = co_await named(call, registry, kProviderNotFoundText);
  if (!provider.ok()) co_return std::move(provider).error();
  // `provider` stays in this coroutine's frame until the refresh ends, so the object it runs on
  // cannot vanish while suspended.
  auto done = co_await (*provider)->refresh();
  if (!done.ok()) co_return std::move(done).error();
  co_return nullptr;
}

// Answers what `op` gives for the provider named `name` (its JSON value or its error), or "Provider not
// found". The caller reads its other arguments first, so that a bad argument is reported before the lookup.
template <class P, class Op>
asio::awaitable<Answer> provider_answer(ProviderRegistry<P>& registry, std::string name, Op op) {
  auto provider = co_await registry.find(std::move(name));
  if (!provider) co_return CoreError::message(kProviderNotFoundText);
  // `op` only starts the operation and returns its awaitable, which may still refer to strings
  // captured in `op`. Both `op` and `provider` are therefore held by value in this frame until the
  // await is over; taking `op` by reference would tie it to the caller's lifetime.
  auto result = co_await op(*provider);
  co_return json_of(result);
}

// The official repository provider; "Provider Error" when another kind of provider has its name.
asio::awaitable<Result<std::shared_ptr<OfficialProvider>>> official_provider(CommandCall& call) {
  const std::string official_name = "official";
  auto provider = co_await call.ctx.community->find(official_name);
  if (!provider) co_return CoreError::message(kProviderNotFoundText);
  // The name alone does not prove the type. The cast gives null for another kind of provider, and
  // otherwise shares ownership with the registry's pointer.
  auto official = std::dynamic_pointer_cast<OfficialProvider>(provider);
  if (!official) co_return CoreError::message("Provider Error");
  co_return official;
}

}  // namespace

asio::awaitable<Answer> commprov_get_providers_command(CommandCall& call) {
  co_return co_await sorted_names(*call.ctx.community);
}

asio::awaitable<Answer> commprov_get_state_command(CommandCall& call) {
  co_return co_await state_of(call, *call.ctx.community);
}

asio::awaitable<Answer> commprov_refresh_command(CommandCall& call) {
  co_return co_await refresh_of(call, *call.ctx.community);
}

asio::awaitable<Answer> commprov_get_total_items_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(filter, call.args.optional_text("filter"));
  // `filter` may be absent from the call. It is moved into the lambda because provider_answer runs
  // the lambda only after its lookup.
  auto op = [filter = std::move(filter)](CommunityProvider& p) { return p.get_total_items(filter); };
  co_return co_await provider_answer(*call.ctx.community, std::move(name), std::move(op));
}

asio::awaitable<Answer> commprov_get_page_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(page, call.args.u32("page"));
  FRONTAPI_CO_ARG(limit, call.args.u32("limit"));
  FRONTAPI_CO_ARG(search, call.args.read<SearchConfig>("search"));
  // page and limit are passed on as read. No range is checked here, so a page or limit of 0
  // reaches the provider unchanged.
  auto op = [page, limit, search = std::move(search)](CommunityProvider& p) {
    return p.get_page(page, limit, search);
  };
  co_return co_await provider_answer(*call.ctx.community, std::move(name), std::move(op));
}

asio::awaitable<Answer> commprov_get_item_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(resname, call.args.text("resname"));
  auto op = [resname = std::move(resname)](CommunityProvider& p) { return p.get_item(resname); };
  co_return co_await provider_answer(*call.ctx.community, std::move(name), std::move(op));
}

asio::awaitable<Answer> commprov_download_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(resname, call.args.text("resname"));
  FRONTAPI_CO_ARG(device, call.args.text("device"));
  FRONTAPI_CO_ARG(channel, call.args.channel("progressCb"));
  // Progress goes out on the channel while the download runs; the answer itself follows only when
  // it has ended. A progress message that fails to send is logged and does not stop the download.
  // The callback lives in the lambda, and so as long as provider_answer waits.
  auto op = [resname = std::move(resname), device = std::move(device), progress = progress_on(channel)](
                CommunityProvider& p) { return p.download(resname, device, progress); };
  co_return co_await provider_answer(*call.ctx.community, std::move(name), std::move(op));
}

asio::awaitable<Answer> officialprov_get_banners_command(CommandCall& call) {
  auto official = co_await official_provider(call);
  if (!official.ok()) co_return std::move(official).error();
  auto result = co_await (*official)->get_banners();
  co_return json_of(result);
}

asio::awaitable<Answer> officialprov_get_device_map_command(CommandCall& call) {
  auto official = co_await official_provider(call);
  if (!official.ok()) co_return std::move(official).error();
  auto entries = co_await (*official)->get_device_map();
  if (!entries.ok()) co_return std::move(entries).error();
  std::vector<DeviceMapItem> items;
  // Only the `item` part of each entry goes to the page, in the order received. Moving it out is
  // fine because the entries are not used again.
  for (auto& entry : *entries) items.push_back(std::move(entry.item));
  co_return records::to_json_value(items);
}

asio::awaitable<Answer> plugstore_get_providers_command(CommandCall& call) {
  co_return co_await sorted_names(*call.ctx.plugin_stores);
}

asio::awaitable<Answer> plugstore_get_state_command(CommandCall& call) {
  co_return co_await state_of(call, *call.ctx.plugin_stores);
}

asio::awaitable<Answer> plugstore_refresh_command(CommandCall& call) {
  co_return co_await refresh_of(call, *call.ctx.plugin_stores);
}

asio::awaitable<Answer> plugstore_get_total_items_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(filter, call.args.optional_text("filter"));
  auto op = [filter = std::move(filter)](PluginStoreProvider& p) { return p.get_total_items(filter); };
  co_return co_await provider_answer(*call.ctx.plugin_stores, std::move(name), std::move(op));
}

asio::awaitable<Answer> plugstore_get_page_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(page, call.args.u32("page"));
  FRONTAPI_CO_ARG(limit, call.args.u32("limit"));
  FRONTAPI_CO_ARG(filter, call.args.optional_text("filter"));
  // The store's pages are narrowed by an optional plain text, where the community pages take a
  // whole SearchConfig.
  auto op = [page, limit, filter = std::move(filter)](PluginStoreProvider& p) {
    return p.get_page(page, limit, filter);
  };
  co_return co_await provider_answer(*call.ctx.plugin_stores, std::move(name), std::move(op));
}

asio::awaitable<Answer> plugstore_get_item_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(plugin, call.args.text("plugin"));
  auto op = [plugin = std::move(plugin)](PluginStoreProvider& p) { return p.get_item(plugin); };
  co_return co_await provider_answer(*call.ctx.plugin_stores, std::move(name), std::move(op));
}

asio::awaitable<Answer> plugstore_download_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  FRONTAPI_CO_ARG(plugin, call.args.text("plugin"));
  FRONTAPI_CO_ARG(channel, call.args.channel("progressCb"));
  // Same arrangement as the community download, but without a device argument.
  auto op = [plugin = std::move(plugin), progress = progress_on(channel)](PluginStoreProvider& p) {
    return p.download(plugin, progress);
  };
  co_return co_await provider_answer(*call.ctx.plugin_stores, std::move(name), std::move(op));
}

asio::awaitable<Answer> account_get_providers_command(CommandCall& call) {
  // Not sorted, unlike the other two lists: the page sees the registry's own order.
  auto names = co_await call.ctx.account_providers->names();
  co_return records::to_json_value(names);
}

asio::awaitable<Answer> account_login_command(CommandCall& call) {
  auto provider = co_await named(call, *call.ctx.account_providers, "target provider not found");
  if (!provider.ok()) co_return std::move(provider).error();
  auto account = co_await (*provider)->login();
  // The page gets a fixed text and the provider's error goes to the log, so look there for the
  // cause of a failed login.
  if (!account.ok()) {
    TLOG_ERROR(kTarget, "login failed: {}", account.error().plain_text());
    co_return CoreError::message("failed to login");
  }
  // Reached only after a successful login, so a failed one leaves the stored accounts as they
  // were. The account is filed under the name the provider reports and is also the command's
  // answer.
  call.ctx.accounts->add((*provider)->name(), *account);
  co_return records::to_json_value(*account);
}

asio::awaitable<Answer> account_logout_command(CommandCall& call) {
  FRONTAPI_CO_ARG(name, call.args.text("name"));
  // Both arguments are read before the lookup, so a malformed account is reported even when the
  // provider does not exist. That is why `named` is not used here.
  FRONTAPI_CO_ARG(account, call.args.read<Account>("account"));
  auto provider = co_await call.ctx.account_providers->find(name);
  if (!provider) co_return CoreError::message("target provider not found");
  auto done = co_await provider->logout(std::move(account));
  if (!done.ok()) {
    TLOG_ERROR(kTarget, "logout failed: {}", done.error().plain_text());
    co_return CoreError::message("failed to logout");
  }
  co_return nullptr;
}

}  // namespace tarvelin::frontapi

#pragma once
// A command of the front end: its name, whether it runs on the main thread (sync) or as a task on the shared
// runtime (async), and its body. A body reads its arguments from the call and returns its answer: one JSON
// value, or an error whose plain text the front end gets. It never answers the call itself.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "account/account_store.hpp"
#include "account/keyring/keyring.hpp"
#include "account/micloud/mi_cloud_endpoints.hpp"
#include "account/provider/account_providers.hpp"
#include "app/globals.hpp"
#include "bt/link_opener.hpp"
#include "community/community_providers.hpp"
#include "config/config_store.hpp"
#include "frontapi/args.hpp"
#include "frontapi/channel.hpp"
#include "lib/error.hpp"
#include "lib/set_once.hpp"
#include "pluginstore/plugin_store_providers.hpp"

namespace tarvelin::frontapi {

enum class CommandKind { kSync, kAsync };

using Answer = Result<nlohmann::ordered_json>;

// The services the bodies reach; tests hand in their own.
struct CommandContext {
  ConfigStore* config = &APP_CONFIG;
  AccountStore* accounts = &ACCOUNTS;
  ChannelSender channels = shell_channel_sender();
  // Where the maker's account and cloud commands send their requests.
  micloud::MiCloudEndpoints mi_cloud;
  ProviderRegistry<CommunityProvider>* community = &COMMUNITY_PROVIDERS;
  ProviderRegistry<PluginStoreProvider>* plugin_stores = &PLUGIN_STORE_PROVIDERS;
  ProviderRegistry<AccountProvider>* account_providers = &ACCOUNT_PROVIDERS;
  // Lets the image fetch reach 127.0.0.1, for fake servers in tests; never set for a user's run.
  bool image_fetch_allows_loopback = false;
  // The way to the plug-in thread.
  const SetOnce<JobSender>* plugin_requests = &PLUGIN_REQUEST_SENDER;
  // How miwear_connect opens a link.
  bt::LinkOpener open_link = bt::connect_link;
  // How long a miwear_scan runs.
  std::chrono::milliseconds scan_duration{15000};
  // Where the remembered password is kept; none: the desktop keyring.
  Keyring* keyring = nullptr;
};

struct CommandCall {
  const CommandContext& ctx;
  Args args;
};

using SyncBody = std::function<Answer(CommandCall&)>;
using AsyncBody = std::function<asio::awaitable<Answer>(CommandCall&)>;

struct Command {
  std::string name;
  std::variant<SyncBody, AsyncBody> body;

  [[nodiscard]] CommandKind kind() const {
    return std::holds_alternative<SyncBody>(body) ? CommandKind::kSync : CommandKind::kAsync;
  }
};

inline Command sync_command(std::string name, SyncBody body) { return {std::move(name), std::move(body)}; }
inline Command async_command(std::string name, AsyncBody body) { return {std::move(name), std::move(body)}; }

}  // namespace tarvelin::frontapi

#pragma once
// The commands of the community providers, the official repository, the plug-in store and the account
// providers. Each looks its provider up by exact name in the context's registry (holding no registry lock
// across the operation) and answers the operation's value as JSON or its error's text.

#include <asio/awaitable.hpp>

#include "frontapi/command.hpp"

namespace tarvelin::frontapi {

inline constexpr const char* kProviderNotFoundText = "Provider not found";

asio::awaitable<Answer> commprov_get_providers_command(CommandCall& call);
asio::awaitable<Answer> commprov_get_page_command(CommandCall& call);
asio::awaitable<Answer> commprov_get_item_command(CommandCall& call);
asio::awaitable<Answer> commprov_download_command(CommandCall& call);
asio::awaitable<Answer> commprov_get_total_items_command(CommandCall& call);
asio::awaitable<Answer> commprov_refresh_command(CommandCall& call);
// null for a name no provider has.
asio::awaitable<Answer> commprov_get_state_command(CommandCall& call);
// "Provider Error" when "official" is not the official repository provider.
asio::awaitable<Answer> officialprov_get_banners_command(CommandCall& call);
asio::awaitable<Answer> officialprov_get_device_map_command(CommandCall& call);

asio::awaitable<Answer> plugstore_get_providers_command(CommandCall& call);
asio::awaitable<Answer> plugstore_get_page_command(CommandCall& call);
asio::awaitable<Answer> plugstore_get_item_command(CommandCall& call);
asio::awaitable<Answer> plugstore_download_command(CommandCall& call);
asio::awaitable<Answer> plugstore_get_total_items_command(CommandCall& call);
asio::awaitable<Answer> plugstore_refresh_command(CommandCall& call);
asio::awaitable<Answer> plugstore_get_state_command(CommandCall& call);

// Names in registry order; "target provider not found"; "failed to login" / "failed to logout" with the
// provider's own error only in the log.
asio::awaitable<Answer> account_get_providers_command(CommandCall& call);
asio::awaitable<Answer> account_login_command(CommandCall& call);
asio::awaitable<Answer> account_logout_command(CommandCall& call);

}  // namespace tarvelin::frontapi

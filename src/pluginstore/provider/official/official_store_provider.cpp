#include "pluginstore/provider/official/official_store_provider.hpp"

#include <utility>

#include "community/not_available.hpp"

namespace tarvelin {

OfficialStoreProvider::OfficialStoreProvider(std::string repo_location, std::string download_route)
    : repo_location_(std::move(repo_location)), download_route_(std::move(download_route)) {}

std::string OfficialStoreProvider::name() const { return "official"; }

asio::awaitable<Result<void>> OfficialStoreProvider::refresh() {
  return unavailable_operation<void>("refresh");
}

ProviderState OfficialStoreProvider::get_state() const { return state_.get(); }

asio::awaitable<Result<std::vector<StorePluginManifest>>> OfficialStoreProvider::get_page(
    std::uint32_t, std::uint32_t, std::optional<std::string>) {
  return unavailable_operation<std::vector<StorePluginManifest>>("get_page");
}

asio::awaitable<Result<StorePluginManifest>> OfficialStoreProvider::get_item(std::string) {
  return unavailable_operation<StorePluginManifest>("get_item");
}

asio::awaitable<Result<std::string>> OfficialStoreProvider::download(std::string, ProgressChannel) {
  return unavailable_operation<std::string>("download");
}

asio::awaitable<Result<std::size_t>> OfficialStoreProvider::get_total_items(std::optional<std::string>) {
  return unavailable_operation<std::size_t>("get_total_items");
}

}  // namespace tarvelin

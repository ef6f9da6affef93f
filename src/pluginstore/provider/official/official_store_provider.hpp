#pragma once
// The official plug-in store, named "official". Only its creation is built so far: its index stays empty
// and its state Updating, and every operation but its name answers that it is not available yet.

#include <string>

#include "community/provider_state_cell.hpp"
#include "pluginstore/plugin_store_provider.hpp"

namespace tarvelin {

class OfficialStoreProvider final : public PluginStoreProvider {
 public:
  // `repo_location`: the address of the store's top folder; `download_route`: the
  // official_community_provider_cdn setting, which picks how addresses are reached.
  OfficialStoreProvider(std::string repo_location, std::string download_route);

  [[nodiscard]] std::string name() const override;
  asio::awaitable<Result<void>> refresh() override;
  [[nodiscard]] ProviderState get_state() const override;
  asio::awaitable<Result<std::vector<StorePluginManifest>>> get_page(
      std::uint32_t page, std::uint32_t limit, std::optional<std::string> filter) override;
  asio::awaitable<Result<StorePluginManifest>> get_item(std::string name) override;
  asio::awaitable<Result<std::string>> download(std::string name, ProgressChannel progress) override;
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;

  [[nodiscard]] const std::string& repo_location() const { return repo_location_; }
  [[nodiscard]] const std::string& download_route() const { return download_route_; }

 private:
  std::string repo_location_;
  std::string download_route_;
  ProviderStateCell state_;
};

}  // namespace tarvelin

#pragma once
// The official plug-in store, named "official": a top-level "index.txt" lists repositories, each
// repository's "index.txt" lists plug-in folders, each folder holds a "manifest.json" and the plug-in's
// files. refresh loads every manifest; pages, items and counts answer from that copy; a download fetches a
// plug-in's files and packs them into an ".abp" package in the cache's "tmp" folder.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "community/download_file.hpp"
#include "community/provider/official/official_repo_url.hpp"
#include "community/provider_state_cell.hpp"
#include "net/http_client.hpp"
#include "pluginstore/plugin_store_provider.hpp"

namespace tarvelin {

// One plug-in of the store: the repository line and folder that name it, and its manifest as read.
struct StoreIndexEntry {
  std::string repository;
  std::string folder;
  StorePluginManifest manifest;
};

class OfficialStoreProvider final : public PluginStoreProvider {
 public:
  // `repo_location`: the address of the store's top folder; `download_route`: the
  // official_community_provider_cdn setting, which picks how addresses are reached (with `endpoints`'
  // hosts). Without a client, the shared HTTP_CLIENT; without a cache folder, the running program's.
  OfficialStoreProvider(std::string repo_location, std::string download_route,
                        OfficialRepoEndpoints endpoints = {},
                        std::optional<net::HttpClient> client = std::nullopt, CacheDirFn cache_dir = {});

  [[nodiscard]] std::string name() const override;
  // A failure keeps the index and leaves the state Failed with the error's text.
  asio::awaitable<Result<void>> refresh() override;
  [[nodiscard]] ProviderState get_state() const override;
  // Matching entries sorted by manifest name (bytes, stable), with routed file addresses.
  asio::awaitable<Result<std::vector<StorePluginManifest>>> get_page(
      std::uint32_t page, std::uint32_t limit, std::optional<std::string> filter) override;
  // "plugin not found" for a name no manifest has.
  asio::awaitable<Result<StorePluginManifest>> get_item(std::string name) override;
  // Sends one "Packaging" message, then answers "<cache>/tmp/<name>-<10 random>.abp". A name that is not
  // one file-name component is refused; a repeated archive name fails with "Duplicate filename: " + name.
  asio::awaitable<Result<std::string>> download(std::string name, ProgressChannel progress) override;
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;

  [[nodiscard]] const std::string& repo_location() const { return repo_location_; }
  [[nodiscard]] const std::string& download_route() const { return download_route_; }

  // The base address of a repository line: a web address of the code-hosting service becomes its main
  // branch on the raw-file host; any other line gets "/" appended.
  [[nodiscard]] std::string repo_base(const std::string& line) const;

 private:
  [[nodiscard]] net::HttpClient client() const;
  [[nodiscard]] std::string route(const std::string& address) const;
  [[nodiscard]] std::string file_url(const StoreIndexEntry& entry, const std::string& file) const;
  [[nodiscard]] StorePluginManifest routed(const StoreIndexEntry& entry) const;
  asio::awaitable<Result<std::string>> fetch(std::string url) const;
  asio::awaitable<Result<std::vector<StoreIndexEntry>>> fetch_index() const;
  [[nodiscard]] std::optional<StoreIndexEntry> find(const std::string& name) const;

  std::string repo_location_;
  std::string download_route_;
  RepoRoute route_;
  OfficialRepoEndpoints endpoints_;
  std::optional<net::HttpClient> client_;
  CacheDirFn cache_dir_;
  mutable std::mutex index_mutex_;  // held only to swap or copy; never across a request
  std::vector<StoreIndexEntry> index_;
  ProviderStateCell state_;
};

// Writes a ZIP archive of the files, in order, each deflated as a regular file of mode 0644, to `path`.
Result<void> write_plugin_package(const std::string& path,
                                  const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace tarvelin

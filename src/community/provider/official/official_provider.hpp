#pragma once
// The official resource repository as a community provider, named "official": "index.csv" is its catalogue,
// each row's resources file names the resource's own repository, whose "manifest.json" lists one file per
// device. Pages are shuffled by a listing seed drawn at creation and at every successful refresh, so every
// page of one search has the same order. The catalogue is loaded only by refresh.

#include <asio/awaitable.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "community/community_provider.hpp"
#include "community/download_file.hpp"
#include "community/provider/official/official_device_map.hpp"
#include "community/provider/official/official_repo_url.hpp"
#include "community/provider_registry.hpp"
#include "community/provider_state_cell.hpp"
#include "net/http_client.hpp"

namespace tarvelin {

class OfficialProvider final : public CommunityProvider {
 public:
  // `download_route`: the official_community_provider_cdn setting, which picks how addresses are reached.
  // Without a client, requests go through the shared HTTP_CLIENT; without a cache folder, downloads go to
  // the running program's.
  explicit OfficialProvider(std::string download_route, OfficialRepoEndpoints endpoints = {},
                            std::optional<net::HttpClient> client = std::nullopt, CacheDirFn cache_dir = {});

  [[nodiscard]] std::string name() const override;
  // A failure keeps the catalogue and the seed and leaves the state Failed with the error's text.
  asio::awaitable<Result<void>> refresh() override;
  [[nodiscard]] ProviderState get_state() const override;
  asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t page, std::uint32_t limit,
                                                      SearchConfig search) override;
  // The resource's manifest, its icon and previews as addresses in its repository; "resource not found"
  // for a name the catalogue lacks.
  asio::awaitable<Result<ResourceManifestV1>> get_item(std::string name) override;
  // The file the manifest lists for exactly `device` ("device not supported"), into the cache's "tmp".
  asio::awaitable<Result<std::string>> download(std::string name, std::string device,
                                                ProgressChannel progress) override;
  // Entries whose name contains the filter, case folded; tags and devices are not consulted.
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;
  [[nodiscard]] const std::string& download_route() const { return download_route_; }
  [[nodiscard]] RepoRoute route() const { return route_; }
  [[nodiscard]] const OfficialRepoEndpoints& endpoints() const { return endpoints_; }

  // devices.json5, fetched afresh on every call.
  asio::awaitable<Result<std::vector<DeviceMapEntry>>> get_device_map() const;
  // banner.json, fetched afresh; the status is not looked at. Backgrounds and foregrounds are routed.
  asio::awaitable<Result<std::vector<Banner>>> get_banners() const;

 private:
  struct Located {
    std::string repo_url;
    ResourceManifestV1 manifest;
  };
  [[nodiscard]] net::HttpClient client() const;
  [[nodiscard]] std::string route(std::string_view address) const;
  [[nodiscard]] std::string repo_file(const std::string& repo_url, std::string_view path) const;
  asio::awaitable<Result<std::string>> get_text(std::string url) const;
  // The catalogue entry of `name`, its resources file and its manifest.
  asio::awaitable<Result<Located>> locate(const std::string& name) const;

  std::string download_route_;
  RepoRoute route_;
  OfficialRepoEndpoints endpoints_;
  std::optional<net::HttpClient> client_;
  CacheDirFn cache_dir_;
  mutable std::mutex catalogue_mutex_;  // held only to swap or copy; never across a request
  std::vector<IndexRes> catalogue_;
  std::uint64_t seed_;
  ProviderStateCell state_;
};

inline constexpr const char* kOfficialProviderNotFoundText = "Official Provider not found";
inline constexpr const char* kProviderErrorText = "Provider error";

// The provider registered as "official", when it is the official repository provider: else "Official
// Provider not found" (none of that name) or "Provider error" (another kind of provider).
asio::awaitable<Result<std::shared_ptr<OfficialProvider>>> find_official_provider(
    const ProviderRegistry<CommunityProvider>& registry);

}  // namespace tarvelin

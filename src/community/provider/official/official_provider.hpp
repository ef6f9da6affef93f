#pragma once
// The official resource repository as a community provider, named "official". Its creation and its
// device-map read are built; its catalogue operations are not available yet.

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "community/provider/official/official_device_map.hpp"
#include "community/provider/official/official_repo_url.hpp"
#include "community/provider/unbuilt_community_provider.hpp"
#include "community/provider_registry.hpp"
#include "net/http_client.hpp"

namespace tarvelin {

class OfficialProvider final : public UnbuiltCommunityProvider {
 public:
  // `download_route`: the official_community_provider_cdn setting, which picks how addresses are reached.
  // Without a client, requests go through the shared HTTP_CLIENT.
  explicit OfficialProvider(std::string download_route, OfficialRepoEndpoints endpoints = {},
                            std::optional<net::HttpClient> client = std::nullopt);

  [[nodiscard]] std::string name() const override;
  [[nodiscard]] const std::string& download_route() const { return download_route_; }
  [[nodiscard]] RepoRoute route() const { return route_; }
  [[nodiscard]] const OfficialRepoEndpoints& endpoints() const { return endpoints_; }

  // devices.json5, fetched afresh on every call.
  asio::awaitable<Result<std::vector<DeviceMapEntry>>> get_device_map() const;

 private:
  [[nodiscard]] net::HttpClient client() const;

  std::string download_route_;
  RepoRoute route_;
  OfficialRepoEndpoints endpoints_;
  std::optional<net::HttpClient> client_;
};

inline constexpr const char* kOfficialProviderNotFoundText = "Official Provider not found";
inline constexpr const char* kProviderErrorText = "Provider error";

// The provider registered as "official", when it is the official repository provider: else "Official
// Provider not found" (none of that name) or "Provider error" (another kind of provider).
asio::awaitable<Result<std::shared_ptr<OfficialProvider>>> find_official_provider(
    const ProviderRegistry<CommunityProvider>& registry);

}  // namespace tarvelin

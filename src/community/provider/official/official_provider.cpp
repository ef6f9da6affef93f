#include "community/provider/official/official_provider.hpp"

#include <string>
#include <utility>

namespace tarvelin {

OfficialProvider::OfficialProvider(std::string download_route, OfficialRepoEndpoints endpoints,
                                   std::optional<net::HttpClient> client)
    : download_route_(std::move(download_route)),
      route_(repo_route(download_route_)),
      endpoints_(std::move(endpoints)),
      client_(std::move(client)) {}

std::string OfficialProvider::name() const { return "official"; }

net::HttpClient OfficialProvider::client() const { return client_ ? *client_ : net::HTTP_CLIENT(); }

asio::awaitable<Result<std::vector<DeviceMapEntry>>> OfficialProvider::get_device_map() const {
  net::HttpClient http = client();
  OfficialRepoEndpoints endpoints = endpoints_;
  co_return co_await fetch_official_device_map(std::move(http), route_, std::move(endpoints));
}

asio::awaitable<Result<std::shared_ptr<OfficialProvider>>> find_official_provider(
    const ProviderRegistry<CommunityProvider>& registry) {
  std::string name = "official";
  auto provider = co_await registry.find(std::move(name));
  if (!provider) co_return CoreError::message(kOfficialProviderNotFoundText);
  auto official = std::dynamic_pointer_cast<OfficialProvider>(provider);
  if (!official) co_return CoreError::message(kProviderErrorText);
  co_return official;
}

}  // namespace tarvelin

#include "community/community_providers.hpp"

#include <utility>

#include "community/provider/bandbbs/bandbbs_provider.hpp"
#include "community/provider/official/official_provider.hpp"
#include "config/config_store.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {

ProviderRegistry<CommunityProvider> COMMUNITY_PROVIDERS;

asio::awaitable<void> register_community_provider(std::shared_ptr<CommunityProvider> provider) {
  co_await COMMUNITY_PROVIDERS.insert(std::move(provider));
}

Result<void> init_community() {
  return async::block_on([]() -> asio::awaitable<Result<void>> {
    std::shared_ptr<CommunityProvider> official = std::make_shared<OfficialProvider>(config_cdn_setting());
    co_await register_community_provider(std::move(official));
    std::shared_ptr<CommunityProvider> bbs = std::make_shared<BandBBSProvider>();
    co_await register_community_provider(std::move(bbs));
    co_return ok();
  }());
}

}  // namespace tarvelin

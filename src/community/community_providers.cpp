/*
 * Holds the shared provider registry and fills it at start-up. Both providers are built first,
 * then registered one after the other, and only then may the official catalogue load, so its
 * failure cannot keep either provider out of the registry.
 */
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

Result<void> init_community(const std::optional<std::string>& test_service_base, bool fetch_official) {
  std::shared_ptr<CommunityProvider> official;
  BandBBSProviderDeps forum;
  if (test_service_base) {
    // The official endpoints get the base with a slash appended, the forum settings get it bare.
    official = std::make_shared<OfficialProvider>(config_cdn_setting(),
                                                  OfficialRepoEndpoints::at(*test_service_base + "/"));
    forum.settings = BandBBSSettings::at(*test_service_base);
  } else {
    official = std::make_shared<OfficialProvider>(config_cdn_setting());
  }
  std::shared_ptr<CommunityProvider> bandbbs = std::make_shared<BandBBSProvider>(std::move(forum));
  // Passes a copy of the handle, because refresh below still needs it.
  async::block_on(register_community_provider(official));
  async::block_on(register_community_provider(std::move(bandbbs)));
  if (!fetch_official) return ok();
  return async::block_on(official->refresh());
}

}  // namespace tarvelin

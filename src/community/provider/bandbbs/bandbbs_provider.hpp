#pragma once
// The BandBBS forum as a community provider, named "bandbbs": lists, searches, describes and downloads the
// quick apps and watch faces published on the forum, with the access token of the stored BandBBS account.
// Nothing is cached: every request goes to the forum again.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "account/account_store.hpp"
#include "account/provider/account_provider.hpp"
#include "account/provider/bandbbs/bandbbs_settings.hpp"
#include "community/community_provider.hpp"
#include "community/download_file.hpp"
#include "community/provider_registry.hpp"
#include "community/provider_state_cell.hpp"
#include "net/http_client.hpp"
#include "records/forum_records.hpp"

namespace tarvelin {

struct BandBBSProviderDeps {
  BandBBSSettings settings;
  std::optional<net::HttpClient> client;  // none: the shared HTTP_CLIENT
  AccountStore* accounts = &ACCOUNTS;
  // Where refresh finds the account provider that renews the tokens; none: ACCOUNT_PROVIDERS.
  ProviderRegistry<AccountProvider>* account_providers = nullptr;
  CacheDirFn cache_dir;  // none: the running program's
};

class BandBBSProvider final : public CommunityProvider {
 public:
  explicit BandBBSProvider(BandBBSProviderDeps deps = {});

  [[nodiscard]] std::string name() const override;
  // Needs a stored account ("No BandBBS account found"); renews its tokens, then reads the first list page.
  asio::awaitable<Result<void>> refresh() override;
  [[nodiscard]] ProviderState get_state() const override;
  // Fetches forum pages from 1 until enough offered resources are collected or the last page is reached;
  // a filter searches, a sort of exactly "date" orders the search by date.
  asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t page, std::uint32_t limit,
                                                      SearchConfig search) override;
  // `name`: the forum's resource id.
  asio::awaitable<Result<ResourceManifestV1>> get_item(std::string name) override;
  // `device`: a current file's name; "Target file not found" for another.
  asio::awaitable<Result<std::string>> download(std::string name, std::string device,
                                                ProgressChannel progress) override;
  // Always "BandBBS provider doesn't support this feature".
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string> filter) override;

 private:
  [[nodiscard]] net::HttpClient client() const;
  [[nodiscard]] Result<std::string> access_token() const;
  asio::awaitable<Result<std::string>> forum_get(std::string url) const;

  BandBBSProviderDeps deps_;
  mutable std::mutex list_mutex_;
  std::vector<ForumResource> resources_;  // the first list page of the last successful refresh
  ProviderState::Kind last_kind_ = ProviderState::Kind::kUpdating;
  ProviderStateCell state_;
};

// Whether the forum resource is offered: downloadable, a quick app or watch face, a download.
bool offered(const ForumResource& resource);
Item forum_item(const ForumResource& resource);
ResourceManifestV1 forum_manifest(const ForumResource& resource);

}  // namespace tarvelin

// Provider registries (one provider per exact name, replacement) and the state a provider reports.

#include "community/provider_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "community/community_provider.hpp"
#include "community/provider_state_cell.hpp"
#include "lib/async/runtime.hpp"

namespace tarvelin {
namespace {

// A provider whose catalogue needs no loading: only its name and a mark to tell instances apart.
class NamedProvider final : public CommunityProvider {
 public:
  // The name is the key in the registry. The mark is returned by the content calls, so a test can
  // tell two providers of the same name apart.
  NamedProvider(std::string name, std::string mark) : name_(std::move(name)), mark_(std::move(mark)) {}
  [[nodiscard]] std::string name() const override { return name_; }
  [[nodiscard]] ProviderState get_state() const override { return ProviderState::ready(); }
  asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t, std::uint32_t, SearchConfig) override {
    co_return std::vector<Item>{Item{.name = mark_}};
  }
  asio::awaitable<Result<ResourceManifestV1>> get_item(std::string) override {
    co_return ResourceManifestV1{Item{.name = mark_}, {}};
  }
  asio::awaitable<Result<std::string>> download(std::string, std::string, ProgressChannel) override {
    co_return mark_;
  }
  asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string>) override {
    co_return std::size_t{1};
  }

 private:
  std::string name_;
  std::string mark_;
};

// Waits for the lookup and returns a shared pointer, null when the name is absent. A caller that
// keeps the pointer keeps the provider alive.
std::shared_ptr<CommunityProvider> find(const ProviderRegistry<CommunityProvider>& registry,
                                        const std::string& name) {
  return async::block_on(registry.find(name));
}

TEST(ProviderRegistry, ASecondProviderOfTheSameNameReplacesTheFirstWhileItsCallersFinish) {
  ProviderRegistry<CommunityProvider> registry;
  async::block_on(registry.insert(std::make_shared<NamedProvider>("official", "built-in")));
  async::block_on(registry.insert(std::make_shared<NamedProvider>("bandbbs", "forum")));
  auto held = find(registry, "official");
  ASSERT_NE(held, nullptr);
  // Watches the first provider without owning it, so its lifetime depends only on held and on the
  // registry.
  std::weak_ptr<CommunityProvider> first = held;

  async::block_on(registry.insert(std::make_shared<NamedProvider>("official", "plug-in")));

  auto names = async::block_on(registry.names());
  // Sorted first, so the test does not depend on the order in which the registry lists its names.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"bandbbs", "official"}));
  EXPECT_EQ(*async::block_on(find(registry, "official")->download("x", "d", {})), "plug-in");
  // The first provider still answers after its replacement because held owns it, as a caller in
  // the middle of a download would.
  EXPECT_EQ(*async::block_on(held->download("x", "d", {})), "built-in");
  // Once held lets go, the registry could be the only remaining owner. The weak pointer expires
  // only if the replacement really dropped the old entry.
  held.reset();
  EXPECT_TRUE(first.expired()) << "the registry still holds the replaced provider";
}

// Neither a capital letter nor a trailing space is evened out, and a name that is not found gives
// a null pointer and no error.
TEST(ProviderRegistry, LooksNamesUpExactly) {
  ProviderRegistry<CommunityProvider> registry;
  async::block_on(registry.insert(std::make_shared<NamedProvider>("official", "o")));
  EXPECT_NE(find(registry, "official"), nullptr);
  EXPECT_EQ(find(registry, "Official"), nullptr);
  EXPECT_EQ(find(registry, "official "), nullptr);
  EXPECT_EQ(find(registry, "absent"), nullptr);
}

// NamedProvider does not override refresh, so this runs the inherited one, which must succeed for
// a provider with nothing to load.
TEST(ProviderRegistry, AProviderWithoutACatalogueRefreshesAtOnce) {
  NamedProvider provider("plugin", "p");
  EXPECT_TRUE(async::block_on(provider.refresh()).ok());
}

// A new cell reports updating before anything is stored, so a provider does not look ready before
// its first refresh. Each later store replaces the state that get returns.
TEST(ProviderStateCell, StartsUpdatingAndReportsWhatARefreshStores) {
  ProviderStateCell cell;
  EXPECT_EQ(cell.get(), ProviderState::updating());
  async::block_on(cell.store(ProviderState::ready()));
  EXPECT_EQ(cell.get(), ProviderState::ready());
  async::block_on(cell.store(ProviderState::failed("index.csv: 404")));
  EXPECT_EQ(cell.get(), ProviderState::failed("index.csv: 404"));
}

}  // namespace
}  // namespace tarvelin

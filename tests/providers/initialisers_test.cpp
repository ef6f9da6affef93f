// The start-up initialisers on the process-wide store and registries. They fill set-once cells, so each
// global runs through its initialiser in one test only.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_store.hpp"
#include "account/init_accounts.hpp"
#include "account/provider/account_providers.hpp"
#include "account/provider/bandbbs/bandbbs_account_provider.hpp"
#include "app/fake_shell.hpp"
#include "community/community_providers.hpp"
#include "community/provider/bandbbs/bandbbs_provider.hpp"
#include "community/provider/official/official_provider.hpp"
#include "config/config_store.hpp"
#include "core/config_test_support.hpp"
#include "lib/async/runtime.hpp"
#include "pluginstore/plugin_store_providers.hpp"
#include "pluginstore/provider/official/official_store_provider.hpp"

namespace tarvelin {
namespace {

using testing::read_file;

// Waits for the registry's asynchronous list and sorts it, so the tests do not depend on the order
// of registration or storage.
template <class Provider>
std::vector<std::string> sorted_names(const ProviderRegistry<Provider>& registry) {
  auto names = async::block_on(registry.names());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(InitAccounts, CreatesTheEmptyFileAndLaterChangesReachIt) {
  testing::TempFolder dir;
  FakeShell shell(*dir.app_paths());
  const auto file = dir.path() / "config" / "tarvelin" / "account.json";

  ASSERT_TRUE(init_accounts(shell).ok());
  EXPECT_EQ(*ACCOUNTS_PATH.get(), file);
  // An empty JSON object is written at once, before there is an account.
  EXPECT_EQ(read_file(file), "{}");
  EXPECT_TRUE(account_get("bandbbs").empty());

  account_add("bandbbs", Account{"1", "one", "a", {{"access_token", "t"}}});
  // Read back from disk and compared with memory: adding an account has to save it without a
  // separate call.
  EXPECT_EQ(*read_accounts_json(read_file(file)), ACCOUNTS.snapshot());
  EXPECT_EQ(account_remove("bandbbs", 0)->id, "1");
  // Removing the last account leaves the provider's key with an empty list.
  EXPECT_EQ(read_file(file), "{\n  \"bandbbs\": []\n}");
}

TEST(InitAccounts, FailsWhenTheConfigFolderCannotBeResolved) {
  FakeShell shell(AppPaths{});
  shell.fail_paths("HOME is not set");
  auto r = init_accounts(shell);
  ASSERT_FALSE(r.ok());
  // The shell's own reason, "HOME is not set", is replaced by this fixed message in the plain
  // text.
  EXPECT_EQ(r.error().plain_text(), "app_config_dir unavailable; did you call after app was ready?");
}

TEST(ProviderInitialisers, RegisterTheBuiltInProvidersWithTheConfiguredRoute) {
  testing::TempFolder dir;
  const AppPaths paths = *dir.app_paths();
  std::filesystem::create_directories(paths.config_dir);
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // load_config reads it.
  std::ofstream(paths.config_dir / "config.json") << R"({"official_community_provider_cdn": "jsdelivr"})";
  // Has to come before the initialisers, which take the download route from the loaded
  // configuration.
  ASSERT_TRUE(load_config(paths).ok());

  init_account_providers();
  ASSERT_TRUE(init_community().ok());
  ASSERT_TRUE(init_plugin_store().ok());

  EXPECT_EQ(sorted_names(ACCOUNT_PROVIDERS), std::vector<std::string>{"bandbbs"});
  EXPECT_EQ(sorted_names(COMMUNITY_PROVIDERS), (std::vector<std::string>{"bandbbs", "official"}));
  EXPECT_EQ(sorted_names(PLUGIN_STORE_PROVIDERS), std::vector<std::string>{"official"});

  // The registry hands out the common base type; the cast gives null if another class is
  // registered under the name.
  auto official =
      std::dynamic_pointer_cast<OfficialProvider>(async::block_on(COMMUNITY_PROVIDERS.find("official")));
  ASSERT_NE(official, nullptr);
  EXPECT_EQ(official->download_route(), "jsdelivr");
  // The provider already reports that it is updating when the initialiser has returned.
  EXPECT_EQ(official->get_state(), ProviderState::updating());

  auto store = std::dynamic_pointer_cast<OfficialStoreProvider>(
      async::block_on(PLUGIN_STORE_PROVIDERS.find("official")));
  ASSERT_NE(store, nullptr);
  // The repository address keeps its raw form although the configured route is "jsdelivr"; that
  // choice shows in download_route().
  EXPECT_EQ(store->repo_location(),
            "https://raw.githubusercontent.com/QuorvaneWorks/Tarvelin-Plugin-Repo/refs/heads/main/");
  EXPECT_EQ(store->download_route(), "jsdelivr");
  EXPECT_EQ(store->get_state(), ProviderState::updating());
}

}  // namespace
}  // namespace tarvelin

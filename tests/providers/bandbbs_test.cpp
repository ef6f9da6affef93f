// The BandBBS sign-in (OAuth2 with PKCE) and the forum as a community provider, against a fake forum on
// 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "account/provider/bandbbs/bandbbs_account_provider.hpp"
#include "community/provider/bandbbs/bandbbs_provider.hpp"
#include "core/config_test_support.hpp"
#include "lib/async/runtime.hpp"
#include "providers/fake_http_server.hpp"
#include "tools/url.hpp"

namespace tarvelin {
namespace {

using ::testing::HasSubstr;

// The fake forum's origin, for the download addresses it hands out.
std::string g_forum_origin;

// Both files are named a.rpk, so a map keyed by file name keeps one of them; ItemAndDownload
// expects the second, /DL/file. The arguments are pasted into the JSON unescaped, so they must not
// contain quotes or backslashes.
std::string forum_resource(int id, const std::string& prefix, bool can_download,
                           const std::string& category) {
  return R"({"resource_id": )" + std::to_string(id) + R"(, "title": "res)" + std::to_string(id) +
         R"(", "resource_type": "download", "prefix": ")" + prefix + R"(", "can_download": )" +
         (can_download ? "true" : "false") + R"(, "icon_url": "https://img.example/)" + std::to_string(id) +
         R"(.png", "Category": {"resource_category_id": 1, "title": ")" + category +
         R"("}, "User": {"username": "maker", "user_id": 9, "view_url": "https://forum.example/u/9"},
            "current_files": [{"id": 1, "filename": "a.rpk", "size": 3, "download_url": ")" +
         g_forum_origin + R"(/DL/a"},
                              {"id": 2, "filename": "a.rpk", "size": 5, "download_url": ")" +
         g_forum_origin + R"(/DL/file"}]})";
}

// The forum: OAuth2 endpoints, /api/me/, resource pages of 3 (two offered each), detail and a file.
class FakeForum {
 public:
  FakeForum() {
    // The handlers paste this origin into download addresses, so it is set before the server
    // starts. Being global, it holds the origin of the forum built last.
    g_forum_origin = server.origin();
    auto& r = server.routes();
    // Serves code exchanges and refreshes alike. The token is numbered by the forms received so
    // far, refused ones included: the first request to a new forum gets AT1, the second AT2.
    r.Post("/api/oauth2/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      token_forms.push_back(req.body);
      if (req.body.find("code=bad") != std::string::npos) {
        res.status = 400;
        res.set_content(R"({"error": "invalid_grant"})", "application/json");
        return;
      }
      res.set_content(R"({"access_token": "AT)" + std::to_string(token_forms.size()) +
                          R"(", "token_type": "Bearer", "expires_in": 3600, "refresh_token": "RT"})",
                      "application/json");
    });
    r.Post("/api/oauth2/revoke", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m);
      revoke_forms.push_back(req.body);
      res.status = 500;
    });
    r.Get("/api/me/", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization").rfind("Bearer AT", 0) != 0) {
        res.status = 401;
        return;
      }
      res.set_content(R"({"me": {"username": "alice", "user_id": 42,
                                 "avatar_urls": {"s": "small.png", "m": "medium.png"}}})",
                      "application/json");
    });
    // Ids encode their place as page * 10 + i, so page 2 holds 20, 21 and 22. The first is a 小程序
    // for Watch S3, the second a 表盘 for Band 9, and the third has the prefix 其他, which the
    // provider leaves out.
    r.Get("/api/resources/", [this](const httplib::Request& req, httplib::Response& res) {
      const int page = std::stoi(req.get_param_value("page"));
      {
        std::lock_guard lock(m);
        list_pages.push_back(page);
      }
      std::string body = R"({"resources": [)";
      for (int i = 0; i < 3; ++i) {
        const int id = page * 10 + i;
        if (i) body += ",";
        body +=
            forum_resource(id, i == 2 ? "其他" : (i ? "表盘" : "小程序"), true, i ? "Band 9" : "Watch S3");
      }
      body += R"(], "pagination": {"current_page": )" + std::to_string(page) +
              R"(, "last_page": 3, "per_page": 3, "shown": 3, "total": 9}})";
      res.set_content(body, "application/json");
    });
    // The detail says can_download is false, unlike the list, yet ItemAndDownload still fetches
    // the file, so that flag does not block a download by id.
    r.Get(R"(/api/resources/(\d+)/)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(
          R"({"resource": )" + forum_resource(std::stoi(req.matches[1]), "表盘", false, "Band 9") + "}",
          "application/json");
    });
    // Searches are not logged. Instead the received search_order comes back as the category title,
    // where the test reads it through _bandbbs_ext_supported_device.
    r.Get("/api/resource-search/", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"keywords": ")" + req.get_param_value("keywords") + R"(", "results": [)" +
                          forum_resource(77, "小程序", true, req.get_param_value("search_order")) + "]}",
                      "application/json");
    });
    r.Get("/DL/file", [](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer AT1") {
        res.status = 403;
        return;
      }
      res.set_content("FILE!", "application/octet-stream");
    });
    server.start();
  }

  testing::FakeHttpServer server;
  std::mutex m;
  std::vector<std::string> token_forms, revoke_forms;
  std::vector<int> list_pages;
};

// The providers built here point at accounts and call back into the fixture, so they must not be
// used after the test ends. Declaration order matters: accounts takes path_cell in its
// constructor, and forum must exist before the constructor body asks for its origin.
class BandBBS : public ::testing::Test {
 protected:
  BandBBS() : accounts(path_cell) {
    // EXPECT is needed because the fatal ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(async::block_on(accounts.load(dir.path() / "account.json")).ok());
    settings = BandBBSSettings::at(forum.server.origin());
  }

  std::shared_ptr<BandBBSAccountProvider> account_provider(std::uint64_t now = 1000) {
    BandBBSAccountDeps deps;
    deps.settings = settings;
    deps.client = *net::HttpClientBuilder().build();
    deps.accounts = &accounts;
    deps.open_browser = [this](const std::string& url) -> Result<void> {
      std::lock_guard lock(m);
      opened.push_back(url);
      return {};
    };
    deps.now = [now]() -> Result<std::uint64_t> { return now; };
    return std::make_shared<BandBBSAccountProvider>(std::move(deps));
  }

  // Waits until login number i, counted from 0, has opened its page, and returns the state from
  // that address. The wait has no time limit, so start the login first. The lock is released
  // before the sleep so that open_browser can append meanwhile.
  std::string opened_state(std::size_t i) {
    for (;;) {
      {
        std::lock_guard lock(m);
        if (opened.size() > i) return query_map(*Url::parse(opened[i]))["state"];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  testing::TempFolder dir;
  SetOnce<std::filesystem::path> path_cell{"ACCOUNTS_PATH"};
  AccountStore accounts;
  FakeForum forum;
  BandBBSSettings settings;
  std::mutex m;
  std::vector<std::string> opened;
};

TEST(Pkce, ChallengeIsTheBase64UrlSha256OfTheVerifier) {
  // The expected text comes from an independent SHA-256 and Base64url (Python's hashlib and base64).
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mJ92K1rwcwZoRkSOl5ZnZOD9YhHbk8"),
            "6R-kWr9gehXQgFMOrJiWW8j5NIbteL2ssveyxnrrbn8");
  // The bits of fb ff split into 111110, 111111 and 1111 filled up to 111100, that is 62, 63 and
  // 60, or "-", "_" and "8". Plain Base64 would have "+" and "/" and end with "=".
  EXPECT_EQ(base64url("\xfb\xff"), "-_8");
}

// login waits for complete_login, so it runs on a second thread. The test goes through three ways
// the wait can end: replaced by a newer login, ended by a wrong state, and completed.
TEST_F(BandBBS, SignInChecksTheStateAndStoresNothingItself) {
  auto provider = account_provider();
  auto first = std::async(std::launch::async, [&] { return async::block_on(provider->login()); });
  const std::string stale = opened_state(0);
  auto second = std::async(std::launch::async, [&] { return async::block_on(provider->login()); });
  const std::string state = opened_state(1);
  EXPECT_EQ(first.get().error().plain_text(), "Authorization was cancelled");

  const Url url = *Url::parse(opened[1]);
  auto q = query_map(url);
  EXPECT_EQ(url.path(), "/oauth2/authorize");
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["scope"], "user:read resource:read resource_category:read resource_rating:read thread:read");
  EXPECT_EQ(q["redirect_uri"], settings.redirect_uri);
  EXPECT_EQ(state.size(), 22u);

  // The state of the replaced login does not match the pending one. Besides being refused, the
  // call ends the second login, as the next check shows.
  EXPECT_EQ(async::block_on(provider->complete_login("code", stale)).error().plain_text(),
            "Invalid state parameter");
  EXPECT_EQ(second.get().error().plain_text(), "Authorization was cancelled");
  // With no login waiting there is no state to compare with, and the call simply succeeds.
  EXPECT_TRUE(async::block_on(provider->complete_login("code", "anything")).ok()) << "nothing pending";

  auto third = std::async(std::launch::async, [&] { return async::block_on(provider->login()); });
  const std::string good = opened_state(2);
  ASSERT_TRUE(async::block_on(provider->complete_login("the-code", good)).ok());
  auto account = third.get();
  ASSERT_TRUE(account.ok()) << account.error().plain_text();
  EXPECT_EQ(account->id, "42");
  EXPECT_EQ(account->username, "alice");
  EXPECT_EQ(account->avatar, "medium.png");
  EXPECT_EQ(account->data.at("refresh_token"), "RT");
  EXPECT_EQ(account->data.at("expires_in"), "3600");
  EXPECT_EQ(account->data.at("issue_date"), "1000");
  EXPECT_EQ(account->data.at("code_verifier").size(), 43u);
  // The stored verifier must belong to the challenge sent in this login's address, the third one
  // opened; a verifier left over from a cancelled login would fail here.
  EXPECT_EQ(pkce_challenge(account->data.at("code_verifier")),
            query_map(*Url::parse(opened[2]))["code_challenge"]);
  EXPECT_THAT(forum.token_forms.back(),
              HasSubstr("grant_type=authorization_code&code=the-code&code_verifier="));
  EXPECT_TRUE(accounts.get("bandbbs").empty());
}

// complete_login reports the forum's own error, while the waiting login is released with the
// cancelled text rather than left blocked.
TEST_F(BandBBS, AFailedExchangeCancelsTheSignIn) {
  auto provider = account_provider();
  auto login = std::async(std::launch::async, [&] { return async::block_on(provider->login()); });
  auto r = async::block_on(provider->complete_login("bad", opened_state(0)));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().plain_text(), HasSubstr("invalid_grant"));
  EXPECT_EQ(login.get().error().plain_text(), "Authorization was cancelled");
}

// The stored token runs out at 100 + 600 = 700. At 640 there are 60 seconds left and no request is
// made; at 641 there are 59 and the token is renewed.
TEST_F(BandBBS, RefreshOnlyNearExpiryAndLogoutRevokes) {
  const Account stored{"42",
                       "alice",
                       "m.png",
                       {{"access_token", "old"},
                        {"refresh_token", "R0"},
                        {"expires_in", "600"},
                        {"issue_date", "100"},
                        {"code_verifier", "V"},
                        {"extra", "kept"}}};
  accounts.add("bandbbs", stored);
  ASSERT_TRUE(async::block_on(account_provider(640)->refresh_token(stored)).ok());
  EXPECT_TRUE(forum.token_forms.empty());
  ASSERT_TRUE(async::block_on(account_provider(641)->refresh_token(stored)).ok());
  ASSERT_EQ(forum.token_forms.size(), 1u);
  // The comparison fixes the order of the fields as well as their values. Encoding the pair x and
  // address, then cutting off "x=", leaves the redirect address in its encoded form.
  EXPECT_EQ(
      forum.token_forms[0],
      "grant_type=refresh_token&refresh_token=R0&client_id=" + settings.client_id +
          "&code_verifier=V&redirect_uri=" + net::form_urlencoded({{"x", settings.redirect_uri}}).substr(2));
  const auto renewed = accounts.get("bandbbs");
  ASSERT_EQ(renewed.size(), 1u);
  EXPECT_EQ(renewed[0].data.at("access_token"), "AT1");
  EXPECT_EQ(renewed[0].data.at("issue_date"), "641");
  EXPECT_EQ(renewed[0].data.at("extra"), "kept");

  // Without a refresh token logout fails before it contacts the forum, so revoke_forms.at(0) below
  // is the request of the valid logout.
  Account no_token = stored;
  no_token.data.erase("refresh_token");
  EXPECT_EQ(async::block_on(account_provider()->logout(no_token)).error().plain_text(),
            "No refresh token found in account data");
  ASSERT_TRUE(async::block_on(account_provider()->logout(renewed[0])).ok()) << "an error status still counts";
  EXPECT_THAT(forum.revoke_forms.at(0), HasSubstr("&refresh_token=RT&token_type_hint=refresh_token"));
  EXPECT_TRUE(accounts.get("bandbbs").empty());
}

class ForumProvider : public BandBBS {
 protected:
  std::shared_ptr<BandBBSProvider> provider() {
    BandBBSProviderDeps deps;
    deps.settings = settings;
    deps.client = *net::HttpClientBuilder().build();
    deps.accounts = &accounts;
    deps.account_providers = &registry;
    deps.cache_dir = [this]() -> Result<std::filesystem::path> { return dir.path() / "cache"; };
    return std::make_shared<BandBBSProvider>(std::move(deps));
  }
  // Stores the account and registers the account provider that can renew it. Issued at 1000 for
  // 3600 seconds and checked against a clock at 1000, the token is not due for renewal.
  void sign_in() {
    accounts.add("bandbbs", Account{"42",
                                    "alice",
                                    "m",
                                    {{"access_token", "AT1"},
                                     {"refresh_token", "R"},
                                     {"expires_in", "3600"},
                                     {"issue_date", "1000"},
                                     {"code_verifier", "V"}}});
    async::block_on(registry.insert(account_provider()));
  }
  ProviderRegistry<AccountProvider> registry;
};

TEST_F(ForumProvider, EveryRequestNeedsASignedInAccount) {
  auto p = provider();
  EXPECT_EQ(async::block_on(p->refresh()).error().plain_text(), "No BandBBS account found");
  EXPECT_EQ(async::block_on(p->get_page(0, 5, {})).error().plain_text(),
            "No BandBBS account or missing access token");
  EXPECT_EQ(async::block_on(p->get_total_items(std::nullopt)).error().plain_text(),
            "BandBBS provider doesn't support this feature");
  // The failed refresh leaves the state at updating, not failed.
  EXPECT_EQ(p->get_state(), ProviderState::updating());
}

TEST_F(ForumProvider, PagesCollectOfferedResourcesAcrossForumPages) {
  sign_in();
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  EXPECT_EQ(p->get_state(), ProviderState::ready());

  forum.list_pages.clear();
  // Dropping the 其他 entries leaves 10, 11, 20, 21, 30 and 31. Page 1 of size 3 starts at offset 1
  // * 3 = 3, which gives 21, 30 and 31.
  auto items = async::block_on(p->get_page(1, 3, {}));
  ASSERT_TRUE(items.ok()) << items.error().plain_text();
  EXPECT_EQ(forum.list_pages, (std::vector<int>{1, 2, 3}));
  std::vector<std::uint32_t> ids;
  for (const auto& item : *items) ids.push_back(*item._bandbbs_ext_resource_id);
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{21, 30, 31}));
  EXPECT_EQ((*items)[0].restype, "watchface");
  EXPECT_EQ((*items)[1].restype, "quickapp");
  EXPECT_EQ((*items)[0].author->at(0).name, "maker");

  forum.list_pages.clear();
  EXPECT_TRUE(async::block_on(p->get_page(0, 0, {}))->empty());
  EXPECT_TRUE(forum.list_pages.empty());

  // An empty filter text still goes through the list: the search endpoint would have returned the
  // single resource 77. "Band" matches the category Band 9 by part.
  auto band = async::block_on(p->get_page(0, 10, SearchConfig{std::string(), {}, "Band"}));
  ASSERT_TRUE(band.ok());
  EXPECT_EQ(band->size(), 3u) << "only the 表盘 of each page is in a Band category";

  // The sort name Date is sent to the search endpoint as relevance.
  auto found = async::block_on(p->get_page(0, 10, SearchConfig{"a b&c", "Date", {}}));
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0]._bandbbs_ext_supported_device, "relevance");
}

TEST_F(ForumProvider, ItemAndDownload) {
  sign_in();
  auto p = provider();
  auto manifest = async::block_on(p->get_item("5"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().plain_text();
  ASSERT_EQ(manifest->downloads.size(), 1u);
  // file_name holds the full address to fetch rather than a bare name, and the version reads
  // unknown because the forum's answer has none.
  EXPECT_EQ(manifest->downloads.at("a.rpk").file_name, forum.server.origin() + "/DL/file");
  EXPECT_EQ(manifest->downloads.at("a.rpk").version, "unknown");
  // For this provider the second argument of download is a file name, matched against the keys of
  // the manifest's downloads.
  EXPECT_EQ(async::block_on(p->download("5", "b.rpk", {})).error().plain_text(), "Target file not found");

  std::vector<ProgressData> progress;
  auto path =
      async::block_on(p->download("5", "a.rpk", [&](const ProgressData& d) { progress.push_back(d); }));
  ASSERT_TRUE(path.ok()) << path.error().plain_text();
  EXPECT_EQ(std::filesystem::path(*path).parent_path(), dir.path() / "cache" / "tmp");
  std::ifstream in(*path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "FILE!");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), (ProgressData{1.0f, "finished", "下载完成"}));
}

}  // namespace
}  // namespace tarvelin

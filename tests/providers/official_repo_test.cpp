// Address routing of the official repositories, the device map fetch against a fake repository on
// 127.0.0.1, and how the official provider is found in the registry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "community/provider/bandbbs/bandbbs_provider.hpp"
#include "community/provider/official/official_device_map.hpp"
#include "community/provider/official/official_provider.hpp"
#include "community/provider/official/official_repo_url.hpp"
#include "lib/async/runtime.hpp"
#include "providers/fake_http_server.hpp"

namespace tarvelin {
namespace {

using ::testing::HasSubstr;

// Passes each setting through repo_route and then rewrites the address, so the reading of the
// setting and the rewriting are checked together.
TEST(OfficialRepoUrl, EachRouteRewritesRawFileAddresses) {
  const OfficialRepoEndpoints e;  // the real hosts
  const std::string base = e.catalogue_base();
  struct Row {
    std::string setting;
    std::string address;
    std::string routed;
  };
  // An empty setting and the wrongly cased JSDELIVR both leave the address unchanged, so names
  // match exactly and these two mean the raw route. The jsdelivr route swaps the base for prefix,
  // repository and @main/ and keeps the rest, such as resources/a/b.json. The mirror route puts
  // the raw address, without its scheme, behind the prefix.
  const std::vector<Row> rows = {
      {"raw", base + "index.csv", base + "index.csv"},
      {"", base + "devices.json5", base + "devices.json5"},
      {"jsdelivr", base + "index.csv", e.cdn_prefix + e.repository + "@main/index.csv"},
      {"jsdelivr", base + "resources/a/b.json", e.cdn_prefix + e.repository + "@main/resources/a/b.json"},
      {"JSDELIVR", base + "index.csv", base + "index.csv"},
      {"mirror", base + "index.csv",
       e.mirror_prefix + "raw.githubusercontent.com/" + e.repository + "/refs/heads/main/index.csv"},
      // An address on another host stays as it is under every route.
      {"jsdelivr", "https://img.example/icon.png", "https://img.example/icon.png"},
      {"mirror", "https://img.example/icon.png", "https://img.example/icon.png"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(official_repo_url(repo_route(row.setting), row.address, e), row.routed)
        << row.setting << " " << row.address;
  }
}

// A repository that answers devices.json5 under any route with the scripted status and body.
class FakeRepository : public ::testing::Test {
 protected:
  // The handler is registered before the server starts, and its pattern matches every GET path, so
  // a wrongly routed request is still answered and its path can be compared.
  void SetUp() override {
    server_.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a thread of the server while the test's thread changes the script or
      // reads the paths, hence the lock over the whole answer.
      std::lock_guard lock(m_);
      paths_.push_back(req.path);
      res.status = status_;
      res.set_content(body_, "text/plain");
    });
    server_.start();
  }
  // Both values change under one lock, so no answer can pair a new status with the old body.
  void serve(int status, std::string body) {
    std::lock_guard lock(m_);
    status_ = status;
    body_ = std::move(body);
  }
  // Hands out a copy made under the lock, which the caller can then compare without holding it.
  std::vector<std::string> paths() {
    std::lock_guard lock(m_);
    return paths_;
  }
  // Blocks until the request has finished, so a test may look at paths() right after it.
  Result<std::vector<DeviceMapEntry>> fetch(RepoRoute route) {
    return async::block_on(fetch_official_device_map(client_, route, endpoints()));
  }
  // The closing slash separates the origin from the raw/, cdn/ and mirror/ parts that tell the
  // routes apart in the recorded paths.
  OfficialRepoEndpoints endpoints() const { return OfficialRepoEndpoints::at(server_.origin() + "/"); }

  testing::FakeHttpServer server_;
  net::HttpClient client_ = *net::HttpClientBuilder().build();
  // Guards status_, body_ and paths_, which the server's handler and the test share.
  std::mutex m_;
  int status_ = 200;
  std::string body_;
  std::vector<std::string> paths_;
};

TEST_F(FakeRepository, TheDeviceMapIsReadAsJson5WhateverTheStatus) {
  // Uses what JSON5 allows beyond JSON: a comment, bare keys, single quotes and trailing commas.
  // The second entry is an array whose values are taken by position as name, codename, chip and
  // fetch.
  const std::string json5 = R"([
    // watches of the repository
    {name: 'Band 9 Pro', codename: "o66", chip: 'bes2700', fetch: true,},
    ['Band 8', 'o62', 'bes2600', false],
  ])";
  // The first member is the model key, which a plain list does not supply, hence nullopt.
  const std::vector<DeviceMapEntry> expected = {
      {std::nullopt, {"Band 9 Pro", "o66", "bes2700", true}},
      {std::nullopt, {"Band 8", "o62", "bes2600", false}},
  };
  // A readable body counts even under 404 or 500. An error status therefore shows up only when its
  // body cannot be read as a map.
  for (int status : {200, 404, 500}) {
    serve(status, json5);
    auto map = fetch(RepoRoute::kRaw);
    ASSERT_TRUE(map.ok()) << status << ": " << map.error().full_text();
    EXPECT_EQ(*map, expected) << status;
  }
}

TEST_F(FakeRepository, TheDeviceMapIsFetchedAtTheRoutedAddress) {
  serve(200, "[]");
  const std::string p = endpoints().repository;
  const std::string origin_host = server_.origin().substr(std::string("http://").size());
  // The paths are compared in order of arrival, so the three fetches run one after the other. The
  // exact list also shows that each fetch sends one request.
  ASSERT_TRUE(fetch(RepoRoute::kRaw).ok());
  ASSERT_TRUE(fetch(RepoRoute::kCdn).ok());
  ASSERT_TRUE(fetch(RepoRoute::kMirror).ok());
  EXPECT_EQ(paths(), (std::vector<std::string>{
                         "/raw/" + p + "/refs/heads/main/devices.json5",
                         "/cdn/gh/" + p + "@main/devices.json5",
                         "/mirror/" + origin_host + "/raw/" + p + "/refs/heads/main/devices.json5",
                     }));
}

// An object in place of a list: each key goes into the entry's first member, which stays empty for
// a list.
TEST_F(FakeRepository, AMapKeyedByModelKeepsTheKeys) {
  serve(200, R"({'sim.band.9': {name: 'Band 9', codename: 'o65', chip: 'c', fetch: false}})");
  auto map = fetch(RepoRoute::kRaw);
  ASSERT_TRUE(map.ok()) << map.error().full_text();
  EXPECT_EQ(*map, (std::vector<DeviceMapEntry>{{"sim.band.9", {"Band 9", "o65", "c", false}}}));
}

TEST_F(FakeRepository, BodiesThatAreNoDeviceMapFailWithTheReadersText) {
  struct Row {
    int status;
    std::string body;
    std::string error;
  };
  // In the first row the 404 is read as a complete number, so the colon in column 4 is the first
  // thing out of place. The second row shows that fetch has no default, and the third that the
  // array form needs all four values. In the last row the first comma stands in column 15 and the
  // surplus one in column 16.
  const std::vector<Row> rows = {
      {404, "404: Not Found", "unexpected character `:` after the value at line 1 column 4"},
      {200, "[{name: 'Band', codename: 'x', chip: 'c'}]", "missing field `fetch`"},
      {200, "[['Band', 'x', 'c']]", "expected struct DeviceMapItem with 4 elements"},
      {200, "[{name: 'Band',, }]", "unexpected character `,`, expected an object key at line 1 column 16"},
  };
  for (const auto& row : rows) {
    serve(row.status, row.body);
    auto map = fetch(RepoRoute::kRaw);
    ASSERT_FALSE(map.ok()) << row.body;
    EXPECT_THAT(map.error().plain_text(), HasSubstr(row.error)) << row.body;
  }
}

// Here no body exists to be read, so the error has to be the request's own. The fetch helper is
// bypassed because it always uses the fake server's endpoints.
TEST_F(FakeRepository, AnUnreachableRepositoryFailsWithTheRequestsText) {
  auto map = async::block_on(
      fetch_official_device_map(client_, RepoRoute::kRaw, OfficialRepoEndpoints::at("http://127.0.0.1:1/")));
  ASSERT_FALSE(map.ok());
  EXPECT_THAT(map.error().plain_text(), HasSubstr("error sending request for url (http://127.0.0.1:1/raw/"));
}

TEST_F(FakeRepository, TheProviderReadsTheMapThroughItsRoute) {
  serve(200, "[{name: 'Band', codename: 'b1', chip: 'c', fetch: true}]");
  // The provider receives the setting as text and turns it into a route itself.
  OfficialProvider provider("jsdelivr", endpoints(), client_);
  EXPECT_EQ(provider.route(), RepoRoute::kCdn);
  auto map = async::block_on(provider.get_device_map());
  ASSERT_TRUE(map.ok()) << map.error().full_text();
  EXPECT_EQ(map->at(0).item.codename, "b1");
  // Checks the address really requested, since route() alone would not show that the fetch uses
  // it.
  EXPECT_THAT(paths().back(), ::testing::StartsWith("/cdn/gh/"));
}

TEST(FindOfficialProvider, TellsMissingAndForeignProvidersApart) {
  struct Row {
    const char* name;
    std::shared_ptr<CommunityProvider> registered;  // stored as "official" when set
    std::string error;                              // empty: found
  };
  // Carries the right name but is not an OfficialProvider. The lookup by name succeeds and the
  // check of the type has to fail, which gives a different error from a missing provider.
  class Foreign final : public CommunityProvider {
   public:
    [[nodiscard]] std::string name() const override { return "official"; }
    [[nodiscard]] ProviderState get_state() const override { return ProviderState::ready(); }
    asio::awaitable<Result<std::vector<Item>>> get_page(std::uint32_t, std::uint32_t, SearchConfig) override {
      co_return std::vector<Item>();
    }
    asio::awaitable<Result<ResourceManifestV1>> get_item(std::string) override {
      co_return ResourceManifestV1();
    }
    asio::awaitable<Result<std::string>> download(std::string, std::string, ProgressChannel) override {
      co_return std::string();
    }
    asio::awaitable<Result<std::size_t>> get_total_items(std::optional<std::string>) override {
      co_return std::size_t{0};
    }
  };
  const std::vector<Row> rows = {
      {"none", nullptr, "Official Provider not found"},
      {"another kind under the name", std::make_shared<Foreign>(), "Provider error"},
      {"only another name", std::make_shared<BandBBSProvider>(), "Official Provider not found"},
      {"the official provider", std::make_shared<OfficialProvider>("raw"), ""},
  };
  for (const auto& row : rows) {
    // A registry for each row, so a provider from an earlier row cannot be found in a later one.
    ProviderRegistry<CommunityProvider> registry;
    // The first row registers nothing, which leaves the registry empty.
    if (row.registered) async::block_on(registry.insert(row.registered));
    auto found = async::block_on(find_official_provider(registry));
    if (row.error.empty()) {
      ASSERT_TRUE(found.ok()) << row.name;
      // Compares addresses: the caller must get the registered object itself, not another provider
      // of the same kind.
      EXPECT_EQ(found->get(), row.registered.get()) << row.name;
    } else {
      ASSERT_FALSE(found.ok()) << row.name;
      EXPECT_EQ(found.error().plain_text(), row.error) << row.name;
    }
  }
}

}  // namespace
}  // namespace tarvelin

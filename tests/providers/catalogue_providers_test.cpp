// The official repository and plug-in store providers against a fake repository on 127.0.0.1: refresh,
// paging, items, downloads (bytes and progress), packages, and hostile answers.

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "community/listing_shuffle.hpp"
#include "community/provider/official/official_provider.hpp"
#include "core/helpers_temp_dir.hpp"
#include "lib/async/runtime.hpp"
#include "net/http_client.hpp"
#include "pluginstore/provider/official/official_store_provider.hpp"
#include "providers/fake_file_server.hpp"

namespace tarvelin {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

using FakeRepo = testing::FakeFileServer;

constexpr const char* kCatalogue = "/raw/QuorvaneWorks/Tarvelin-Resource-Repo/refs/heads/main/";

// Collects progress messages. The channel captures this object, so it must outlive the download;
// the lock covers messages sent from another thread.
struct Downloads {
  std::mutex m;
  std::vector<ProgressData> messages;
  ProgressChannel channel() {
    return [this](const ProgressData& d) {
      std::lock_guard lock(m);
      messages.push_back(d);
    };
  }
};

class OfficialRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string csv = "name,icon,cover,restype,path,tags,devices\n";
    for (int i = 0; i < 25; ++i) {
      // The quoted tags field holds spaces and an empty last piece, and devices is a list split at
      // semicolons. Each row has the seven fields the header names.
      csv += "face" + std::to_string(i) + ",https://img.example/i.png,c.png,watchface,face" +
             std::to_string(i) + ".json,\"round; blue ;\",n66;o66\n";
    }
    repo.put(std::string(kCatalogue) + "index.csv", csv);
    // The path column is looked up under resources/. repo_url is a web address; the provider turns
    // it into the raw address of the maker's repository, where the manifest lies.
    repo.put(std::string(kCatalogue) + "resources/face3.json",
             R"({"manifest_ver": 1, "repo_url": ")" + repo.base() + R"(web/maker/face3"})");
    repo.put("/raw/maker/face3/refs/heads/main/manifest.json",
             R"({"item": {"name": "face3", "icon": "icon.png", "preview": ["p1.png"]},
                 "downloads": {"n66": {"version": "1", "file_name": "face3.bin"},
                               "evil": {"version": "1", "file_name": "../../escape.bin"}}})");
    body = std::string(300000, 'x');
    // Every seventh byte becomes the low byte of its index: 0, 7, 14, and at index 259 the value
    // 3. As 7 and 256 share no factor, all 256 byte values occur, zero and line ends among them,
    // so a copy that treats the data as text shows up.
    for (std::size_t i = 0; i < body.size(); i += 7) body[i] = static_cast<char>(i);
    repo.put("/raw/maker/face3/refs/heads/main/face3.bin", body);
    repo.put("/raw/maker/face3/refs/heads/main/../../escape.bin", "nope");
    repo.put(std::string(kCatalogue) + "banner.json",
             R"([{"background": ")" + repo.base() + R"(raw/b.png", "title": "T", "description": "D",
                  "foreground": "f.png", "button": {"text": "go", "url": "u"}}])");
  }

  std::shared_ptr<OfficialProvider> provider(const char* route = "raw") {
    return std::make_shared<OfficialProvider>(
        route, OfficialRepoEndpoints::at(repo.base()), *net::HttpClientBuilder().build(),
        [this]() -> Result<std::filesystem::path> { return cache.path(); });
  }

  FakeRepo repo;
  testing::TempDir cache;
  std::string body;
};

TEST_F(OfficialRepo, RefreshThenPagesAreStableDisjointAndComplete) {
  auto p = provider();
  // Before the first refresh a page is empty rather than an error.
  EXPECT_TRUE(async::block_on(p->get_page(0, 10, {}))->empty());
  EXPECT_EQ(p->get_state(), ProviderState::updating());
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  EXPECT_EQ(p->get_state(), ProviderState::ready());

  std::set<std::string> seen;
  for (std::uint32_t page = 0; page < 3; ++page) {
    auto items = async::block_on(p->get_page(page, 10, {}));
    ASSERT_TRUE(items.ok());
    EXPECT_EQ(items->size(), page < 2 ? 10u : 5u);
    // insert reports false for a name already seen, so an item repeated on a later page fails
    // here; the count of 25 afterwards rules out gaps.
    for (const auto& item : *items) EXPECT_TRUE(seen.insert(*item.name).second) << *item.name;
  }
  EXPECT_EQ(seen.size(), 25u);
  EXPECT_EQ(*async::block_on(p->get_page(0, 25, {})), *async::block_on(p->get_page(0, 25, {})));
  EXPECT_TRUE(async::block_on(p->get_page(0, 0, {}))->empty());
  EXPECT_TRUE(async::block_on(p->get_page(3, 10, {}))->empty());

  auto first = (*async::block_on(p->get_page(0, 1, {})))[0];
  EXPECT_EQ(first.icon, "https://img.example/i.png");
  EXPECT_EQ(first.description, "watchface");

  // Tags are searched by pages, not by the count; the device pieces are not trimmed.
  EXPECT_EQ(async::block_on(p->get_page(0, 30, SearchConfig{"BLUE", {}, {}}))->size(), 25u);
  EXPECT_EQ(*async::block_on(p->get_total_items(std::string("BLUE"))), 0u);
  // Matching ignores case and takes parts of names: face1 and face10 to face19 make 11.
  EXPECT_EQ(*async::block_on(p->get_total_items(std::string("FACE1"))), 11u);
  // The category is split at semicolons and one matching piece is enough: x matches no device, o66
  // matches all of them.
  EXPECT_EQ(async::block_on(p->get_page(0, 30, SearchConfig{{}, {}, "x;o66"}))->size(), 25u);
  EXPECT_TRUE(async::block_on(p->get_page(0, 30, SearchConfig{{}, {}, " o66"}))->empty());
}

TEST_F(OfficialRepo, AFailedRefreshKeepsTheCatalogueAndReportsFailed) {
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  // The row has two fields where the header names seven, so this refresh fails after an earlier
  // one has filled the catalogue.
  repo.put(std::string(kCatalogue) + "index.csv", "name,icon,cover,restype,path,tags,devices\nonly,two\n");
  auto r = async::block_on(p->refresh());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(p->get_state().kind(), ProviderState::Kind::kFailed);
  EXPECT_EQ(p->get_state().error(), r.error().plain_text());
  EXPECT_EQ(*async::block_on(p->get_total_items(std::nullopt)), 25u);
}

TEST_F(OfficialRepo, ItemAndDownloadGoThroughTheResourceRepository) {
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  auto manifest = async::block_on(p->get_item("face3"));
  ASSERT_TRUE(manifest.ok()) << manifest.error().plain_text();
  EXPECT_EQ(manifest->item.icon, repo.base() + "raw/maker/face3/refs/heads/main/icon.png");
  EXPECT_EQ(manifest->item.preview,
            std::vector<std::string>{repo.base() + "raw/maker/face3/refs/heads/main/p1.png"});

  Downloads progress;
  auto path = async::block_on(p->download("face3", "n66", progress.channel()));
  ASSERT_TRUE(path.ok()) << path.error().plain_text();
  EXPECT_THAT(*path, EndsWith("-face3.bin"));
  EXPECT_EQ(std::filesystem::path(*path).parent_path(), cache.path() / "tmp");
  EXPECT_EQ(read_file(*path), body);
  ASSERT_FALSE(progress.messages.empty());
  EXPECT_EQ(progress.messages.back(), (ProgressData{1.0f, "finished", "下载完成"}));
  for (std::size_t i = 0; i + 1 < progress.messages.size(); ++i)
    EXPECT_EQ(progress.messages[i].status, "downloading");

  // Device names are matched with case, so N66 is as unknown as a device that is not listed.
  const std::vector<std::pair<const char*, const char*>> failures = {{"N66", "device not supported"},
                                                                     {"nowhere", "device not supported"}};
  for (const auto& [device, text] : failures)
    EXPECT_EQ(async::block_on(p->download("face3", device, {})).error().plain_text(), text) << device;
  EXPECT_EQ(async::block_on(p->download("missing", "n66", {})).error().plain_text(), "resource not found");

  // A file name with a path in it lands as its last component inside tmp.
  auto evil = async::block_on(p->download("face3", "evil", {}));
  // Either outcome is accepted: the download may be refused, but a file that was saved has to lie
  // directly in tmp.
  if (evil.ok()) {
    EXPECT_EQ(std::filesystem::path(*evil).parent_path(), cache.path() / "tmp");
  }
  EXPECT_FALSE(std::filesystem::exists(cache.path() / "escape.bin"));
}

TEST_F(OfficialRepo, AFailedDownloadLeavesNoFile) {
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  // Replacing the manifest after the refresh takes effect, so it is read at download time. It
  // names a file the server does not have, which leads to the 404.
  repo.put("/raw/maker/face3/refs/heads/main/manifest.json",
           R"({"item": {}, "downloads": {"n66": {"version": "1", "file_name": "gone.bin"}}})");
  auto r = async::block_on(p->download("face3", "n66", {}));
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().plain_text(), HasSubstr("404"));
  // tmp may not have been created, and is_empty throws for a missing folder, so existence is
  // tested first.
  EXPECT_TRUE(!std::filesystem::exists(cache.path() / "tmp") ||
              std::filesystem::is_empty(cache.path() / "tmp"));
}

TEST_F(OfficialRepo, BannersAreRoutedAndBrokenJsonIsAnError) {
  auto p = provider("jsdelivr");
  // This route asks for owner/repo@main paths under cdn/gh/, so the banner file is served there
  // rather than under the raw prefix.
  repo.put("/cdn/gh/QuorvaneWorks/Tarvelin-Resource-Repo@main/banner.json",
           R"([{"background": ")" + repo.base() + R"(raw/o/r/refs/heads/main/b.png", "title": "T",
                "description": "D", "foreground": "f.png", "button": {"text": "go", "url": "u"}}])");
  auto banners = async::block_on(p->get_banners());
  ASSERT_TRUE(banners.ok()) << banners.error().plain_text();
  ASSERT_EQ(banners->size(), 1u);
  // The background is a raw address and is rewritten for the chosen route:
  // raw/o/r/refs/heads/main/b.png becomes cdn/gh/o/r@main/b.png. The relative foreground stays as
  // it is.
  EXPECT_EQ((*banners)[0].background, repo.base() + "cdn/gh/o/r@main/b.png");
  EXPECT_EQ((*banners)[0].foreground, "f.png");
  repo.put("/cdn/gh/QuorvaneWorks/Tarvelin-Resource-Repo@main/banner.json", "{not json");
  EXPECT_FALSE(async::block_on(p->get_banners()).ok());
}

TEST(ListingShuffle, IsAPermutationFixedByItsHash) {
  const auto a = listing_order(50, listing_hash(7, std::nullopt, std::nullopt));
  // Equal hashes must give equal orders, since pages cut from differing orders could repeat some
  // items and miss others.
  EXPECT_EQ(a, listing_order(50, listing_hash(7, std::nullopt, std::nullopt)));
  EXPECT_EQ(std::set<std::size_t>(a.begin(), a.end()).size(), 50u);
  EXPECT_NE(a, listing_order(50, listing_hash(8, std::nullopt, std::nullopt)));
  // The empty filter still enters the hash.
  EXPECT_NE(listing_hash(7, std::string(), std::nullopt), listing_hash(7, std::nullopt, std::nullopt));
}

constexpr const char* kStore = "/raw/QuorvaneWorks/Tarvelin-Plugin-Repo/refs/heads/main/";

// The package test compares the packed manifest with this text byte for byte, so the package
// carries the manifest as served, with its relative file names.
std::string store_manifest(const std::string& name) {
  return R"({"name": ")" + name + R"(", "icon": "icon.png", "version": "1", "description": "d", "author": "a",
             "website": "w", "entry": "main.js", "api_level": 1, "permissions": ["net"],
             "additional_files": ["lib.js"]})";
}

// The package's entries: name, mode and content.
std::vector<std::tuple<std::string, int, std::string>> package_entries(const std::string& path) {
  std::vector<std::tuple<std::string, int, std::string>> out;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  // A file that cannot be opened as a zip yields an empty list, which the caller's check of the
  // entry count then reports.
  if (archive_read_open_filename(a, path.c_str(), 4096) == ARCHIVE_OK) {
    archive_entry* e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
      // The buffer is sized from the entry's header, so the content is complete only when the
      // header states the size. The entry belongs to the archive and is reused for the next
      // header, which is why its fields are copied out here.
      std::string data(static_cast<std::size_t>(archive_entry_size(e)), '\0');
      archive_read_data(a, data.data(), data.size());
      out.emplace_back(archive_entry_pathname(e), archive_entry_perm(e), data);
    }
  }
  archive_read_free(a);
  return out;
}

class PluginStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Line ends, blanks and empty lines surround the single address, so the provider has to trim
    // lines and skip empty ones.
    repo.put(std::string(kStore) + "index.txt", "\r\n  " + repo.base() + "web/owner/plugs \r\n\n");
    // After trimming, three names remain: beta, Alpha and alpha. The last two differ in case alone
    // and name separate folders.
    repo.put("/raw/owner/plugs/refs/heads/main/index.txt", "beta\r\nAlpha\n\n alpha \n");
    for (const char* n : {"beta", "Alpha", "alpha"}) {
      const std::string folder = std::string("/raw/owner/plugs/refs/heads/main/") + n + "/";
      repo.put(folder + "manifest.json", store_manifest(n));
      repo.put(folder + "icon.png", "PNG");
      repo.put(folder + "main.js", std::string("// ") + n);
      repo.put(folder + "lib.js", "lib");
    }
  }
  std::shared_ptr<OfficialStoreProvider> provider() {
    return std::make_shared<OfficialStoreProvider>(
        repo.base() + "raw/QuorvaneWorks/Tarvelin-Plugin-Repo/refs/heads/main/", "raw",
        OfficialRepoEndpoints::at(repo.base()), *net::HttpClientBuilder().build(),
        [this]() -> Result<std::filesystem::path> { return cache.path(); });
  }
  FakeRepo repo;
  testing::TempDir cache;
};

TEST_F(PluginStore, ListsSortedFilteredAndRouted) {
  auto p = provider();
  // The index is filled by refresh, so before it even a name that exists in the repository is
  // unknown.
  EXPECT_EQ(async::block_on(p->get_item("beta")).error().plain_text(), "plugin not found");
  auto refreshed = async::block_on(p->refresh());
  ASSERT_TRUE(refreshed.ok()) << refreshed.error().plain_text();
  EXPECT_EQ(p->get_state(), ProviderState::ready());
  auto page = async::block_on(p->get_page(0, 10, std::nullopt));
  ASSERT_TRUE(page.ok());
  std::vector<std::string> names;
  for (const auto& m : *page) names.push_back(m.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));
  EXPECT_EQ((*page)[0].icon, repo.base() + "raw/owner/plugs/refs/heads/main/Alpha/icon.png");
  EXPECT_EQ((*page)[0].additional_files,
            std::vector<std::string>{repo.base() + "raw/owner/plugs/refs/heads/main/Alpha/lib.js"});
  EXPECT_EQ(*async::block_on(p->get_total_items(std::string("ALP"))), 2u);
  EXPECT_EQ(async::block_on(p->get_page(1, 2, std::nullopt))->size(), 1u);
  EXPECT_TRUE(async::block_on(p->get_page(0, 0, std::nullopt))->empty());
}

TEST_F(PluginStore, AnUnreadableManifestFailsTheRefreshAndKeepsTheIndex) {
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  // The name is a number where a string is expected. One bad manifest fails the whole refresh,
  // though the other two plug-ins can be read, and the three earlier entries stay.
  repo.put("/raw/owner/plugs/refs/heads/main/beta/manifest.json", R"({"name": 5})");
  ASSERT_FALSE(async::block_on(p->refresh()).ok());
  EXPECT_EQ(p->get_state().kind(), ProviderState::Kind::kFailed);
  EXPECT_EQ(*async::block_on(p->get_total_items(std::nullopt)), 3u);
}

TEST_F(PluginStore, DownloadPacksTheFilesInOrder) {
  auto p = provider();
  ASSERT_TRUE(async::block_on(p->refresh()).ok());
  Downloads progress;
  // The name is matched with case: Alpha is another plug-in, and the content of main.js below
  // shows which was packed.
  auto path = async::block_on(p->download("alpha", progress.channel()));
  ASSERT_TRUE(path.ok()) << path.error().plain_text();
  EXPECT_THAT(*path, ::testing::MatchesRegex(".*/tmp/alpha-[A-Za-z0-9]{10}\\.abp"));
  const auto entries = package_entries(*path);
  ASSERT_EQ(entries.size(), 4u);
  // The order is manifest, icon, entry script, then the additional files.
  EXPECT_EQ(entries[0], std::make_tuple(std::string("manifest.json"), 0644, store_manifest("alpha")));
  EXPECT_EQ(entries[1], std::make_tuple(std::string("icon.png"), 0644, std::string("PNG")));
  EXPECT_EQ(entries[2], std::make_tuple(std::string("main.js"), 0644, std::string("// alpha")));
  EXPECT_EQ(entries[3], std::make_tuple(std::string("lib.js"), 0644, std::string("lib")));
  // One message is expected, at the packaging step; unlike the resource provider, no finished
  // message follows.
  ASSERT_EQ(progress.messages.size(), 1u);
  EXPECT_EQ(progress.messages[0], (ProgressData{0.5f, "downloading", "Packaging"}));
}

TEST(PluginPackage, ARepeatedFileNameIsRefused) {
  testing::TempDir dir;
  const auto path = (dir.path() / "p.abp").string();
  // The second main.js is refused and named in the error, although its content differs. A package
  // with two equal names would leave it open which one an unpacker keeps.
  auto r = write_plugin_package(path, {{"main.js", "a"}, {"main.js", "b"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().plain_text(), "Duplicate filename: main.js");
}

}  // namespace
}  // namespace tarvelin

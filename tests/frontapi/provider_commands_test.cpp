// The community, official repository, plug-in store and account provider commands and the image fetch,
// through tarvelin-invoke against fake services on 127.0.0.1 (TARVELIN_INVOKE_SERVICE_BASE).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "device_rig.hpp"
#include "providers/fake_file_server.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// These prefixes are paths on the fake server, so a file put under one of them is found only if
// the program builds exactly the same path.
constexpr const char* kRepo = "/raw/QuorvaneWorks/Tarvelin-Resource-Repo/refs/heads/main/";
constexpr const char* kStore = "/raw/QuorvaneWorks/Tarvelin-Plugin-Repo/refs/heads/main/";

// The fake repository hosts, and the rig's environment that points the program at them.
class Services {
 public:
  void put(const std::string& path, std::string body) { files.put(path, std::move(body)); }
  [[nodiscard]] std::vector<std::string> env() const {
    return {"TARVELIN_INVOKE_SERVICE_BASE=" + files.origin(), "no_proxy=127.0.0.1"};
  }
  testing::FakeFileServer files;
};

class ProviderCommands : public ::testing::Test {
 protected:
  // Everything the program may fetch, and its configuration, is in place before the rig is created
  // on the last line.
  void SetUp() override {
    const std::string base = services.files.origin() + "/";
    // The single row starts a chain of files: its path column, face.json, is looked up under
    // resources/, that file's repo_url names web/m/face, and the manifest and face.bin are then
    // served from /raw/m/face/refs/heads/main/.
    services.put(std::string(kRepo) + "index.csv",
                 "name,icon,cover,restype,path,tags,devices\nface,i.png,c.png,watchface,face.json,t,n66\n");
    services.put(std::string(kRepo) + "resources/face.json",
                 R"({"manifest_ver": 1, "repo_url": ")" + base + R"(web/m/face"})");
    services.put(
        "/raw/m/face/refs/heads/main/manifest.json",
        R"({"item": {"name": "face"}, "downloads": {"n66": {"version": "1", "file_name": "face.bin"}}})");
    services.put("/raw/m/face/refs/heads/main/face.bin", "FACEBYTES");
    services.put(std::string(kRepo) + "banner.json",
                 R"([{"background": "b", "title": "t", "description": "d", "foreground": "f",
                      "button": {"text": "x", "url": "u"}}])");
    services.put(std::string(kRepo) + "devices.json5",
                 "[{name: 'Band 9', codename: 'n66', chip: 'c', fetch: true}]");
    // The store has one more level than the community repository: this index lists the address of
    // a repository, whose own index.txt lists the folder "plug", which holds the manifest and the
    // files.
    services.put(std::string(kStore) + "index.txt", base + "raw/o/p\n");
    services.put("/raw/o/p/index.txt", "plug\n");
    services.put("/raw/o/p/plug/manifest.json",
                 R"({"name": "Plug", "icon": "i.png", "version": "1", "description": "", "author": "",
                     "website": "", "entry": "main.js", "api_level": 1, "permissions": []})");
    services.put("/raw/o/p/plug/i.png", "I");
    services.put("/raw/o/p/plug/main.js", "M");
    // The hex escape ends at "P", which is not a hex digit, so the body is four bytes: 0x89 and
    // the letters PNG.
    services.put("/pic/icon.PNG", "\x89PNG");
    std::filesystem::create_directories(home.path() / "rig" / "config" / "tarvelin");
    // The unnamed stream is closed at the end of the statement, so the configuration is complete
    // on disk before the rig is created.
    std::ofstream(home.path() / "rig" / "config" / "tarvelin" / "config.json")
        << R"({"official_community_provider_cdn": "raw"})";
    rig = std::make_unique<InteractiveRig>(home.path() / "rig", services.env());
  }
  // Members are destroyed in reverse order, so the rig goes first, while the server it talks to
  // and the folder it works in still exist.
  testing::TempDir home;
  Services services;
  std::unique_ptr<InteractiveRig> rig;
};

TEST_F(ProviderCommands, CommunityCommandsAsTheFrontEndCallsThem) {
  EXPECT_EQ(rig->call("commprov_get_providers"), Json({{"ok", {"bandbbs", "official"}}}));
  // Before any refresh the state is "Updating"; only the refresh below moves it to "Ready". The
  // order of these calls is therefore part of the test.
  EXPECT_EQ(rig->call("commprov_get_state", {{"name", "official"}}), Json({{"ok", "Updating"}}));
  EXPECT_EQ(rig->call("commprov_get_state", {{"name", "nobody"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(rig->call("commprov_refresh", {{"name", "nobody"}}), Json({{"error", "Provider not found"}}));
  EXPECT_EQ(rig->call("commprov_refresh", {{"name", "official"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(rig->call("commprov_get_state", {{"name", "official"}}), Json({{"ok", "Ready"}}));
  EXPECT_EQ(rig->call("commprov_get_total_items", {{"name", "official"}}), Json({{"ok", 1}}));

  // The search can be sent as an object or as an array of its fields in order, and both must give
  // the same page. The filter "FA" finds "face", so matching ignores case, and a null device does
  // not narrow the result.
  const Json as_object = rig->call(
      "commprov_get_page",
      {{"name", "official"}, {"page", 0}, {"limit", 5}, {"search", {{"filter", "FA"}, {"device", nullptr}}}});
  const Json as_array =
      rig->call("commprov_get_page",
                {{"name", "official"}, {"page", 0}, {"limit", 5}, {"search", {"FA", nullptr, nullptr}}});
  EXPECT_EQ(as_object, as_array);
  ASSERT_EQ(as_object["ok"].size(), 1u);
  EXPECT_EQ(as_object["ok"][0]["name"], "face");
  // The search key itself is required, although its fields may be null, and the error must mention
  // it.
  EXPECT_THAT(rig->call("commprov_get_page", {{"name", "official"}, {"page", 0}, {"limit", 5}})["error"]
                  .get<std::string>(),
              HasSubstr("search"));

  const Json item = rig->call("commprov_get_item", {{"name", "official"}, {"resname", "face"}});
  EXPECT_EQ(item["ok"]["downloads"]["n66"]["file_name"], "face.bin");
  EXPECT_EQ(rig->call("commprov_get_item", {{"name", "official"}, {"resname", "x"}}),
            Json({{"error", "resource not found"}}));

  // The callback argument is an object with a channel number. The progress messages are collected
  // under that number, so each download here uses its own.
  const Json path = rig->call(
      "commprov_download",
      {{"name", "official"}, {"resname", "face"}, {"device", "n66"}, {"progressCb", {{"__channel", 7}}}});
  ASSERT_TRUE(path.contains("ok")) << path.dump();
  // The answer is only a path, so the file is opened and its bytes compared with what the server
  // holds.
  std::ifstream in(path["ok"].get<std::string>());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "FACEBYTES");
  const auto messages = rig->channel_messages(7);
  ASSERT_FALSE(messages.empty());
  // Only the last message is fixed, since the number of progress steps before it is not part of
  // what is tested.
  EXPECT_EQ(messages.back(), Json({{"progress", 1.0}, {"status", "finished"}, {"status_text", "下载完成"}}));
  // Unlike the search filter, the device name is case-sensitive: the manifest has "n66", so "N66"
  // is not supported.
  EXPECT_EQ(
      rig->call(
          "commprov_download",
          {{"name", "official"}, {"resname", "face"}, {"device", "N66"}, {"progressCb", {{"__channel", 8}}}}),
      Json({{"error", "device not supported"}}));

  EXPECT_EQ(rig->call("commprov_get_total_items", {{"name", "bandbbs"}}),
            Json({{"error", "BandBBS provider doesn't support this feature"}}));
  EXPECT_EQ(rig->call("commprov_refresh", {{"name", "bandbbs"}}),
            Json({{"error", "No BandBBS account found"}}));

  EXPECT_EQ(rig->call("officialprov_get_banners")["ok"][0]["button"]["url"], "u");
  EXPECT_EQ(rig->call("officialprov_get_device_map"),
            Json({{"ok", {{{"name", "Band 9"}, {"codename", "n66"}, {"chip", "c"}, {"fetch", true}}}}}));
}

TEST_F(ProviderCommands, AFailedRefreshReportsFailed) {
  // The quoted field is never closed, so the index cannot be read. It replaces the good one before
  // the first refresh, and no earlier success can hide the failure.
  services.put(std::string(kRepo) + "index.csv", "name,icon\n\"broken");
  const Json failed = rig->call("commprov_refresh", {{"name", "official"}});
  ASSERT_TRUE(failed.contains("error"));
  // The state is an object with the key "Failed" and the same text that the refresh answered, so
  // the front end can show the reason later.
  EXPECT_EQ(rig->call("commprov_get_state", {{"name", "official"}}),
            Json({{"ok", {{"Failed", failed["error"]}}}}));
}

TEST_F(ProviderCommands, StoreCommandsDownloadAPackage) {
  EXPECT_EQ(rig->call("plugstore_get_providers"), Json({{"ok", {"official"}}}));
  EXPECT_EQ(rig->call("plugstore_get_state", {{"name", "x"}}), Json({{"ok", nullptr}}));
  // The same plug-in downloads successfully further down. It is not found here because the index
  // has not been fetched before the refresh.
  EXPECT_EQ(rig->call("plugstore_get_item", {{"name", "official"}, {"plugin", "Plug"}}),
            Json({{"error", "plugin not found"}}));
  EXPECT_EQ(rig->call("plugstore_refresh", {{"name", "official"}}), Json({{"ok", nullptr}}));
  EXPECT_EQ(rig->call("plugstore_get_total_items", {{"name", "official"}, {"filter", "plu"}}),
            Json({{"ok", 1}}));
  const Json page = rig->call("plugstore_get_page", {{"name", "official"}, {"page", 0}, {"limit", 10}});
  ASSERT_EQ(page["ok"].size(), 1u);
  // The manifest says only "main.js"; the page answers it as a full address below the plug-in's
  // own folder.
  EXPECT_EQ(page["ok"][0]["entry"], services.files.origin() + "/raw/o/p/plug/main.js");
  // A limit of zero is a valid request and gives an empty page, not an error.
  EXPECT_EQ(rig->call("plugstore_get_page", {{"name", "official"}, {"page", 0}, {"limit", 0}}),
            Json({{"ok", Json::array()}}));
  const Json path = rig->call("plugstore_download",
                              {{"name", "official"}, {"plugin", "Plug"}, {"progressCb", {{"__channel", 3}}}});
  ASSERT_TRUE(path.contains("ok")) << path.dump();
  // The regular expression must match the whole path: a file in a tmp folder, named after the
  // plug-in, with a dash, ten letters or digits and the .abp ending. The next check confirms that
  // it exists.
  EXPECT_THAT(path["ok"].get<std::string>(), ::testing::MatchesRegex(".*/tmp/Plug-[A-Za-z0-9]{10}\\.abp"));
  EXPECT_TRUE(std::filesystem::exists(path["ok"].get<std::string>()));
  // The whole list is compared: the store reports one message, at half progress, and sends no
  // closing "finished" as the community download does.
  EXPECT_EQ(
      rig->channel_messages(3),
      std::vector<Json>{Json({{"progress", 0.5}, {"status", "downloading"}, {"status_text", "Packaging"}})});
}

TEST_F(ProviderCommands, AccountCommandsAndTheImageFetch) {
  EXPECT_EQ(rig->call("account_get_providers"), Json({{"ok", {"bandbbs"}}}));
  EXPECT_EQ(rig->call("account_login", {{"name", "nobody"}}), Json({{"error", "target provider not found"}}));
  // The account is passed as an array of its fields in order, like the array form of the search
  // above.
  EXPECT_EQ(rig->call("account_logout", {{"name", "bandbbs"}, {"account", {"1", "u", "a", Json::object()}}}),
            Json({{"error", "failed to logout"}}));

  // The four served bytes encode to eight characters, two of them padding. The type is image/png
  // although the address ends in upper-case "PNG".
  EXPECT_EQ(rig->call("image_url_to_base64_data_url", {{"url", services.files.origin() + "/pic/icon.PNG"}}),
            Json({{"ok", "data:image/png;base64,iVBORw=="}}));
  // A file address gives a request error, not the contents of a local file.
  EXPECT_THAT(
      rig->call("image_url_to_base64_data_url", {{"url", "file:///etc/passwd"}})["error"].get<std::string>(),
      StartsWith("error sending request"));
}

}  // namespace
}  // namespace tarvelin::frontapi

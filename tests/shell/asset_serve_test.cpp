/*
 * Requests assets from a store built on the embedded fixture and compares key, media type, bytes
 * and log lines with what the serving rules demand. A request is first turned into a lookup path;
 * if no file has that path, path.html, path/index.html and index.html are tried in turn, each with
 * a debug line. If the last one is missing too, the request fails and the error is logged. The
 * fixture's files on disk supply the expected bytes, so the embedding is checked along with the
 * lookup.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asset_fixture.hpp"
#include "assets/embedded_asset_store.hpp"
#include "assets/serve_asset.hpp"
#include "core/helpers_log_capture.hpp"

namespace tarvelin {
namespace {

// Only lines logged under this target are compared, so messages from other parts cannot upset the
// exact lists.
constexpr const char* kTarget = "app_lib::assets";

// Keeps the order of logging, which matters because the fallback lines are compared as a sequence.
std::vector<std::string> lines_at(const testing::LogCapture& log, log::Level level) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.level == level && l.target == kTarget) out.push_back(l.text);
  }
  return out;
}

// The debug lines of the first `n` fallbacks for the request path `path` (as looked up).
std::vector<std::string> fallback_lines(const std::string& path, int n) {
  // The three candidates stand in the order they are tried, and n, from 0 to 3, says how many were
  // needed. For plugin with n = 2 these are plugin.html and plugin/index.html.
  const std::string head = "Asset `" + path + "` not found; fallback to ";
  const std::vector<std::string> all{head + path + ".html", head + path + "/index.html", head + "index.html"};
  return {all.begin(), all.begin() + n};
}

TEST(ServeAsset, EveryRequestIsAnsweredByTheServingRules) {
  // The type follows the requested path, not the file that is served: /missing.css ends at
  // index.html and is still text/css. In /device/info/ the closing slash is dropped, device/info
  // has no file, and device/info.html is found with one fallback. Content can override the
  // extension, as in picture.txt, which is served as image/png.
  struct Case {
    std::string request;
    std::string key;  // the file served
    std::string mime;
    std::string path;  // the path as looked up, named in the fallback lines
    int fallbacks;
  } cases[] = {
      {"index.html", "/index.html", "text/html", "index.html", 0},
      {"/index.html", "/index.html", "text/html", "index.html", 0},
      {"", "/index.html", "text/html", "index.html", 0},
      {"/", "/index.html", "text/html", "index.html", 0},
      {"/404.html", "/404.html", "text/html", "404.html", 0},
      {"/device/info", "/device/info.html", "text/html", "device/info", 1},
      {"/device/info/", "/device/info.html", "text/html", "device/info", 1},
      {"/device", "/device.html", "text/html", "device", 1},
      {"/plugin", "/plugin/index.html", "text/html", "plugin", 2},
      {"/plugin/", "/plugin/index.html", "text/html", "plugin", 2},
      {"/nowhere/at/all", "/index.html", "text/html", "nowhere/at/all", 3},
      {"/missing.css", "/index.html", "text/css", "missing.css", 3},
      {"/device%2Finfo.html", "/device/info.html", "text/html", "device/info.html", 0},
      {"/device%2finfo", "/device/info.html", "text/html", "device/info", 1},
      {"%2Fdevice.html", "/device.html", "text/html", "device.html", 0},
      {"/media/caf%C3%A9.txt", "/media/caf\u00e9.txt", "text/plain", "media/caf\u00e9.txt", 0},
      {"/media/bad-%FF.txt", "/media/bad-\uFFFD.txt", "text/plain", "media/bad-\uFFFD.txt", 0},
      {"/media/bad-%C3.txt", "/media/bad-\uFFFD.txt", "text/plain", "media/bad-\uFFFD.txt", 0},
      {"/media/bad-%zz.txt", "/index.html", "text/plain", "media/bad-%zz.txt", 3},
      {"/.DS_Store", "/.DS_Store", "text/html", ".DS_Store", 0},
      {"/.config/settings.json", "/.config/settings.json", "application/json", ".config/settings.json", 0},
      {"/media/png-bytes.svg", "/media/png-bytes.svg", "image/svg+xml", "media/png-bytes.svg", 0},
      {"/media/logo.svg", "/media/logo.svg", "image/svg+xml", "media/logo.svg", 0},
      {"/media/text.png", "/media/text.png", "text/html", "media/text.png", 0},
      {"/media/picture.txt", "/media/picture.txt", "image/png", "media/picture.txt", 0},
      {"/media/photo.jpg", "/media/photo.jpg", "image/jpeg", "media/photo.jpg", 0},
      {"/media/clip.webm", "/media/clip.webm", "video/webm", "media/clip.webm", 0},
      {"/media/sound.mp3", "/media/sound.mp3", "audio/mpeg", "media/sound.mp3", 0},
      {"/static/app.js", "/static/app.js", "text/javascript", "static/app.js", 0},
      {"/static/style.css", "/static/style.css", "text/css", "static/style.css", 0},
      {"/static/empty.txt", "/static/empty.txt", "text/plain", "static/empty.txt", 0},
  };
  const EmbeddedAssetStore store(assets::fixture_asset_table());
  const auto files = testing::asset_fixture_files();
  for (const auto& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    // A capture for each case, so the lines of one request are not counted for the next.
    testing::LogCapture log;
    auto served = serve_asset(store, c.request);
    ASSERT_TRUE(served.ok()) << served.error().full_text();
    EXPECT_EQ(served->key, c.key);
    EXPECT_EQ(served->mime_type, c.mime);
    // Has to hold before the next line, because at() throws for a key that is not in the map.
    ASSERT_TRUE(files.contains(c.key));
    EXPECT_EQ(served->bytes, files.at(c.key));
    EXPECT_EQ(lines_at(log, log::Level::Debug), fallback_lines(c.path, c.fallbacks));
    // Falling back as far as the start page is still a success and must not be logged as an error.
    EXPECT_TRUE(lines_at(log, log::Level::Error).empty());
  }
}

TEST(ServeAsset, WithoutAStartPageAnUnknownAddressFailsAndIsLoggedAsAnError) {
  const auto table = assets::fixture_asset_table();
  std::vector<assets::AssetRow> rows;
  // Removes the start page, the last fallback, which otherwise answers every unknown address and
  // leaves no way to fail.
  std::copy_if(table.rows.begin(), table.rows.end(), std::back_inserter(rows),
               [](const auto& r) { return r.key != "/index.html"; });
  // Makes sure exactly one row was taken out. If the fixture had no start page, the failures below
  // would not show what its absence causes.
  ASSERT_EQ(rows.size() + 1, table.rows.size());
  const EmbeddedAssetStore store(assets::AssetTable{rows, table.script_hashes});

  struct Case {
    std::string request;
    std::string path;
  } failing[] = {{"/nowhere", "nowhere"}, {"", "index.html"}, {"/index.html", "index.html"}};
  for (const auto& c : failing) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    testing::LogCapture log;
    auto served = serve_asset(store, c.request);
    ASSERT_FALSE(served.ok());
    EXPECT_EQ(served.error().plain_text(), "asset not found: \"" + c.path + "\"");
    // All three fallbacks are tried and logged before the request fails, even for index.html
    // itself, which is looked up again as the last candidate.
    EXPECT_EQ(lines_at(log, log::Level::Debug), fallback_lines(c.path, 3));
    // Exactly one error line, with the same text as the error returned to the caller.
    EXPECT_EQ(lines_at(log, log::Level::Error), std::vector<std::string>{served.error().full_text()});
  }
  // Other pages do not depend on the start page: /device still finds device.html at the first
  // fallback.
  auto device = serve_asset(store, "/device");
  ASSERT_TRUE(device.ok());
  EXPECT_EQ(device->key, "/device.html");
}

TEST(ServeAsset, TheLookedUpPathIsDecodedOnceWithOneTrailingSlashDropped) {
  // One slash is dropped at each end before decoding, so /a// and /a%2F both give a/. Only an
  // empty request and a single slash mean index.html; // gives an empty path. Decoding runs once,
  // so %2525 becomes %25, and incomplete escapes such as %4 stay as written.
  struct Case {
    const char* request;
    // A std::string because one expected path starts with a zero byte, which needs an explicit
    // length of 2. Bytes that are not valid UTF-8 become U+FFFD: the cut-off sequence E2 82 gives
    // one, while C0 AF gives two.
    std::string path;
  } cases[] = {
      {"", "index.html"},
      {"/", "index.html"},
      {"//", ""},
      {"/a//", "a/"},
      {"/a%2F", "a/"},
      {"/%", "%"},
      {"/100%25", "100%"},
      {"/%2525", "%25"},
      {"/%4", "%4"},
      {"/a%20b", "a b"},
      {"/%E2%82%AC", "\u20ac"},
      {"/%E2%82", "\uFFFD"},
      {"/%C0%AF", "\uFFFD\uFFFD"},
      {"/%00x", std::string("\0x", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asset_request_path(c.request), c.path) << c.request;
  }
}

}  // namespace
}  // namespace tarvelin

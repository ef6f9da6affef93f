/*
 * Checks the embedded asset store against the fixture files behind its table.
 * asset_fixture_files() gives the expected bytes by key and fixture_asset_table() the compressed
 * rows, so lookups and script hashes are compared with values read or worked out here. Tables with
 * reordered or damaged rows are built from the same fixture, and the last test turns to the
 * program's own store and placeholder page.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "asset_fixture.hpp"
#include "assets/embedded_asset_store.hpp"
#include "core/helpers_log_capture.hpp"
#include "shell/placeholder_page.hpp"

namespace tarvelin {
namespace {

using testing::asset_fixture_files;

// Packs three bytes into a 24-bit value and cuts it into four 6-bit indexes. Missing bytes at the
// end count as zero and their characters become '='. A 32-byte digest gives 40 characters for its
// first 30 bytes, then three characters and one '=' for the last two, 44 in all.
std::string base64(const unsigned char* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) |
                            (i + 1 < n ? std::uint32_t{data[i + 1]} << 8 : 0) |
                            (i + 2 < n ? std::uint32_t{data[i + 2]} : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// EVP_Digest returns 1 on success and sets size to the digest length, 32 for SHA-256. The single
// quotes are part of the result, as a Content-Security-Policy writes a hash source.
std::string sha256_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr), 1);
  return "'sha256-" + base64(digest, size) + "'";
}

TEST(EmbeddedAssetStore, EveryFileOfTheExportDecompressesToItsExactBytes) {
  const EmbeddedAssetStore store(assets::fixture_asset_table());
  const auto files = asset_fixture_files();
  ASSERT_TRUE(files.contains("/.DS_Store"));
  ASSERT_TRUE(files.contains("/.config/settings.json"));
  // Equal counts, together with every file being found below, rule out a row that belongs to no
  // file.
  EXPECT_EQ(assets::fixture_asset_table().rows.size(), files.size());
  for (const auto& [key, bytes] : files) {
    auto got = store.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
}

TEST(EmbeddedAssetStore, EachScriptHashIsTheSha256OfOneScript) {
  const EmbeddedAssetStore store(assets::fixture_asset_table());
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : asset_fixture_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  ASSERT_EQ(expected.size(), 2u);
  std::vector<std::string> got;
  for (const auto& h : store.script_hashes()) {
    EXPECT_EQ(h.kind, assets::ScriptHashKind::Script);
    got.emplace_back(h.text);
  }
  // The order of the hashes is not part of the check, so both lists are sorted before they are
  // compared.
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, expected);
}

TEST(EmbeddedAssetStore, LookupIsExactAndDoesNotDependOnRowOrder) {
  const auto table = assets::fixture_asset_table();
  std::vector<assets::AssetRow> reversed(table.rows.rbegin(), table.rows.rend());
  // Reversing alone could still leave a sorted order, which a binary search might cope with. Rows
  // 0 1 2 3 4 become 4 3 2 1 0 and then 1 0 4 3 2. The table needs at least three rows for this.
  std::rotate(reversed.begin(), reversed.begin() + 3, reversed.end());
  const EmbeddedAssetStore store(assets::AssetTable{reversed, table.script_hashes});
  for (const auto& [key, bytes] : asset_fixture_files()) {
    auto got = store.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, bytes) << key;
  }
  for (const char* absent : {"", "/", "index.html", "/device/info", "/device/info.htm", "/DEVICE.html",
                             "/device.html/", "/static"}) {
    EXPECT_FALSE(store.get(absent).has_value()) << absent;
  }
}

TEST(EmbeddedAssetStore, AStreamThatDoesNotDecodeToItsSizeReadsAsAbsentAndIsLogged) {
  const auto table = assets::fixture_asset_table();
  const auto& good = *std::find_if(table.rows.begin(), table.rows.end(),
                                   [](const auto& r) { return r.key == "/static/chunk.js"; });
  // The same stream is listed with a size one too small and one too large, next to bytes that are
  // no stream and a stream cut in half. The last row, with the right size, shows that bad
  // neighbours do not spoil a good one.
  const std::vector<assets::AssetRow> rows{
      {"/short", good.compressed, good.size - 1},
      {"/long", good.compressed, good.size + 1},
      {"/garbage", "not a brotli stream at all", 5},
      {"/truncated", good.compressed.substr(0, good.compressed.size() / 2), good.size},
      {"/good", good.compressed, good.size},
  };
  const EmbeddedAssetStore store(assets::AssetTable{rows, {}});
  testing::LogCapture log;
  for (const char* key : {"/short", "/long", "/garbage", "/truncated"}) {
    EXPECT_FALSE(store.get(key).has_value()) << key;
    EXPECT_TRUE(log.has(log::Level::Error, std::string("embedded asset ") + key)) << key;
  }
  EXPECT_TRUE(store.get("/good").has_value());
}

TEST(EmbeddedAssetStore, TheProgramStoreHasAStartPageAndThePlaceholderPageIsItsOwnFile) {
  EXPECT_TRUE(embedded_asset_store().get("/index.html").has_value());
  EXPECT_EQ(&embedded_asset_store(), &embedded_asset_store());
  const auto page = testing::read_file_bytes(std::filesystem::path(TARVELIN_SOURCE_DIR) /
                                             "src/assets/placeholder/index.html");
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(placeholder_page_html(), std::string(page.begin(), page.end()));
}

}  // namespace
}  // namespace tarvelin

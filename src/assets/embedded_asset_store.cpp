/*
 * Finds a built-in file by binary search over pointers sorted once in the constructor, then
 * decompresses it into a new buffer. get() depends on find(), and find() on that sort order.
 * Nothing changes after construction, so readers need no lock.
 */
#include "assets/embedded_asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "logger/log.hpp"

namespace tarvelin {

namespace {

constexpr const char* kTarget = "app_lib::assets";

bool key_less(const assets::AssetRow* a, const assets::AssetRow* b) { return a->key < b->key; }

}  // namespace

EmbeddedAssetStore::EmbeddedAssetStore(assets::AssetTable table) : table_(table) {
  by_key_.reserve(table_.rows.size());
  for (const auto& row : table_.rows) by_key_.push_back(&row);
  std::sort(by_key_.begin(), by_key_.end(), key_less);
}

const assets::AssetRow* EmbeddedAssetStore::find(std::string_view key) const {
  auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                             [](const assets::AssetRow* row, std::string_view k) { return row->key < k; });
  // lower_bound yields the first key not below the one sought: with "/a" and "/c" stored, asking
  // for "/b" lands on "/c", and this test turns that into null.
  if (it == by_key_.end() || (*it)->key != key) return nullptr;
  return *it;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetStore::get(std::string_view key) const {
  const assets::AssetRow* row = find(key);
  if (!row) return std::nullopt;
  std::vector<std::uint8_t> out(row->size);
  // Passed in as the room available and returned as the bytes written. A stream too long for the
  // buffer fails, while a short one still succeeds, hence the separate size test below.
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(row->compressed.size(),
                                              reinterpret_cast<const std::uint8_t*>(row->compressed.data()),
                                              &decoded, out.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != row->size) {
    TLOG_ERROR(kTarget, "embedded asset {} does not decompress to its {} bytes", key, row->size);
    return std::nullopt;
  }
  return out;
}

const EmbeddedAssetStore& embedded_asset_store() {
  static const EmbeddedAssetStore store(assets::program_asset_table());
  return store;
}

}  // namespace tarvelin

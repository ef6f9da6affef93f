#pragma once
// The front end's export as built into the program: each file Brotli-compressed under its path, decompressed
// anew on every read, plus the scripts' hashes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/asset_source.hpp"
#include "assets/asset_table.hpp"

namespace tarvelin {

class EmbeddedAssetStore final : public AssetSource {
 public:
  // Reads `table`, whose rows may come in any order and whose keys are unique; the table's data must
  // outlive the store (the generated tables are constants of the program).
  explicit EmbeddedAssetStore(assets::AssetTable table);

  // The decompressed bytes of the file under `key` ("/index.html"), or none when no file has that key.
  // Nothing is cached: every call decompresses. A stream that does not decode to its recorded size is
  // logged at error level and reads as absent.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;

  // One hash per script of the export, in the order the export was walked.
  [[nodiscard]] std::span<const assets::ScriptHash> script_hashes() const noexcept {
    return table_.script_hashes;
  }

 private:
  [[nodiscard]] const assets::AssetRow* find(std::string_view key) const;

  assets::AssetTable table_;
  std::vector<const assets::AssetRow*> by_key_;  // the rows sorted by key, for binary search
};

// The store of this program, built once on first use and shared by every thread (it is read-only).
const EmbeddedAssetStore& embedded_asset_store();

}  // namespace tarvelin

#pragma once
// The constant rows that the build-time generator writes: every exported file, Brotli-compressed under its
// path, and the script hashes. A table is plain data; EmbeddedAssetStore reads it.

#include <cstddef>
#include <span>
#include <string_view>

namespace tarvelin::assets {

struct AssetRow {
  std::string_view key;         // "/" + the file's path in the export, "/" as separator
  std::string_view compressed;  // one Brotli stream made from the file's exact bytes
  std::size_t size;             // the file's size once decompressed
};

enum class ScriptHashKind { Script, Style };

struct ScriptHash {
  ScriptHashKind kind;
  std::string_view text;  // "'sha256-<standard base64 digest>'"
};

struct AssetTable {
  std::span<const AssetRow> rows;             // any order
  std::span<const ScriptHash> script_hashes;  // one per script, in the order the export was walked
};

// The table built into this program: the front end's export, or the placeholder page when no front end
// was built.
AssetTable program_asset_table();

// The placeholder export alone (its start page), whatever the program's table holds.
AssetTable placeholder_asset_table();

}  // namespace tarvelin::assets

#pragma once
// The fixture export tests/shell/fixtures/assets, embedded by the asset generator at build time, and its
// files as they lie on disk.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "assets/asset_table.hpp"

namespace tarvelin::assets {
AssetTable fixture_asset_table();
}  // namespace tarvelin::assets

namespace tarvelin::testing {

inline std::filesystem::path asset_fixture_dir() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "tests/shell/fixtures/assets";
}

inline std::vector<std::uint8_t> read_file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of the fixture export by key ("/" + its relative path).
inline std::map<std::string, std::vector<std::uint8_t>> asset_fixture_files() {
  std::map<std::string, std::vector<std::uint8_t>> files;
  const auto root = asset_fixture_dir();
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      files["/" + e.path().lexically_relative(root).generic_string()] = read_file_bytes(e.path());
    }
  }
  return files;
}

}  // namespace tarvelin::testing

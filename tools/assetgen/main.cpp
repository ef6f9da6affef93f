// Build-time generator of the embedded asset table:
//   assetgen [--function NAME] EXPORT_DIR OUTPUT.cpp
// Every file beneath EXPORT_DIR becomes a Brotli-compressed row keyed "/" + its relative path; every
// script also gets its hash. NAME (default program_asset_table) is the table function defined in
// namespace tarvelin::assets.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "emit_table.hpp"
#include "encode.hpp"
#include "export_files.hpp"

namespace {

struct Args {
  std::string function = "program_asset_table";
  std::filesystem::path export_dir;
  std::filesystem::path output;
};

Args parse_args(int argc, char** argv) {
  Args a;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--function" && i + 1 < argc) {
      a.function = argv[++i];
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2)
    throw std::runtime_error("usage: assetgen [--function NAME] EXPORT_DIR OUTPUT.cpp");
  a.export_dir = positional[0];
  a.output = positional[1];
  return a;
}

void run(const Args& args) {
  std::vector<assetgen::TableRow> rows;
  std::vector<std::string> hashes;
  for (auto& file : assetgen::read_export(args.export_dir)) {
    if (assetgen::is_script(file.key)) hashes.push_back(assetgen::script_hash(file.bytes));
    rows.push_back({std::move(file.key), assetgen::brotli_compress(file.bytes), file.bytes.size()});
  }
  // Written beside the target and renamed, so an interrupted run never leaves half a table behind.
  const auto temp = std::filesystem::path(args.output.string() + ".tmp");
  if (args.output.has_parent_path()) std::filesystem::create_directories(args.output.parent_path());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    assetgen::emit_table(out, args.function, rows, hashes);
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, args.output);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    run(parse_args(argc, argv));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "assetgen: %s\n", e.what());
    return 1;
  }
}

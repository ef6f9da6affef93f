// The plug-in package unpacker over any bytes as the package file. Whatever it does, it writes nothing
// outside the plug-in folder.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "pluginsystem/manager/unpack.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tarvelin-fuzz-unpack-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& dir = work_dir();
  const fs::path package = dir / "package.zip";
  const fs::path plugins = dir / "plugins";
  {
    std::ofstream out(package, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  fs::create_directories(plugins);
  const tarvelin::UnpackLimits limits{
      .max_entries = 64, .max_unpacked_bytes = 1 << 20, .max_package_bytes = 1 << 20};
  auto done = tarvelin::unpack_plugin_package(plugins, "fuzzed", package, limits);
  if (!done.ok()) (void)done.error().plain_text();
  // Only the plug-in's folder may appear beside the package.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const auto name = entry.path().filename();
    if (name != "package.zip" && name != "plugins") std::abort();
  }
  for (const auto& entry : fs::directory_iterator(plugins)) {
    if (entry.path().filename() != "fuzzed") std::abort();
  }
  std::error_code ec;
  fs::remove_all(plugins, ec);
  return 0;
}

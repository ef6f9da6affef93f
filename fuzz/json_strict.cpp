// The strict JSON reader, through records read from outside text: plug-in manifests (packages and the
// store), the device state kept in config.json, and a nested plug-in page.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/device_records.hpp"
#include "records/plugin_records.hpp"
#include "records/record.hpp"

namespace {

template <class T>
void read_as(std::string_view text) {
  auto v = tarvelin::records::read_json<T>(text);
  if (!v.ok()) (void)v.error().plain_text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_as<tarvelin::PluginManifest>(text);
  read_as<std::vector<tarvelin::StorePluginManifest>>(text);
  read_as<tarvelin::MiWearState>(text);
  read_as<tarvelin::PluginUINode>(text);
  read_as<std::map<std::string, std::string>>(text);
  return 0;
}

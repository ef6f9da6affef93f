// The JSON5 reader, through the device map that a repository serves.

#include "records/json5.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/community_records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = tarvelin::records::parse_json5(text);
  // A parsed value is also written out again. The replace handler turns invalid UTF-8 inside
  // strings into replacement characters, where the default handler would throw and end the run on
  // input the parser accepted.
  if (value.ok()) {
    (void)value.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else {
    (void)value.error().plain_text();
  }
  auto map = tarvelin::read_device_map(text);
  if (!map.ok()) (void)map.error().plain_text();
  return 0;
}

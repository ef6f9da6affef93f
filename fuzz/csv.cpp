// The CSV reader, through the resource index that a repository serves.

#include "records/csv.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "records/community_records.hpp"

// The text goes to the bare parser first and then to the index reader, whose rows succeed or fail
// one by one. Building the error texts puts that code under test too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto table = tarvelin::records::parse_csv(text);
  if (!table.ok()) (void)table.error().plain_text();
  auto rows = tarvelin::read_index_csv(text);
  if (rows.ok()) {
    for (const auto& row : *rows) {
      if (!row.ok()) (void)row.error().plain_text();
    }
  }
  return 0;
}

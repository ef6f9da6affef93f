/*
 * Turns repository text into records: the CSV index goes straight to the row reader, the device
 * map is first parsed to a JSON value.
 */
#include "records/community_records.hpp"

#include "records/csv.hpp"
#include "records/json5.hpp"

namespace tarvelin {

Result<std::vector<Result<IndexRes>>> read_index_csv(std::string_view text) {
  return records::read_csv_records<IndexRes>(text);
}

Result<std::vector<DeviceMapItem>> read_device_map(std::string_view json5_text) {
  auto value = records::parse_json5(json5_text);
  if (!value.ok()) return std::move(value).error();
  return records::read_json_value<std::vector<DeviceMapItem>>(*value);
}

}  // namespace tarvelin

/*
 * Forwards to the generic record templates with MiWearState as the type: two calls write it as
 * text or as an ordered JSON value, two read it back.
 */
#include "records/device_records.hpp"

namespace tarvelin {

std::string write_miwear_state(const MiWearState& state, records::JsonLayout layout) {
  return records::write_json(state, layout);
}

nlohmann::ordered_json miwear_state_to_json(const MiWearState& state) {
  return records::to_json_value(state);
}

Result<MiWearState> read_miwear_state(std::string_view text) { return records::read_json<MiWearState>(text); }

Result<MiWearState> read_miwear_state_value(const nlohmann::json& value) {
  return records::read_json_value<MiWearState>(value);
}

}  // namespace tarvelin

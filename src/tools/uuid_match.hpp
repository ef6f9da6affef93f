#pragma once
// Matching BLE service and characteristic UUIDs by their 16-bit short ids.

#include <string_view>

#include "records/uuid.hpp"

namespace tarvelin {

// Whether the UUID's canonical text contains `short_id`; with `first_group_only`, only its first 8 digits
// are searched. Callers pass 4 lower-case hexadecimal digits.
bool uuid_contains_short_id(const Uuid& uuid, std::string_view short_id, bool first_group_only);

}  // namespace tarvelin

#include "records/progress_records.hpp"

#include <limits>

namespace tarvelin {

SendMassCallbackData send_mass_progress(std::uint16_t current_part_num, std::uint16_t total_parts,
                                        std::uint64_t actual_data_payload_len) {
  // With no parts at all there is no fraction; NaN goes out as null.
  float progress = total_parts == 0 ? std::numeric_limits<float>::quiet_NaN()
                                    : static_cast<float>(current_part_num) / static_cast<float>(total_parts);
  return {progress, total_parts, current_part_num, actual_data_payload_len};
}

}  // namespace tarvelin

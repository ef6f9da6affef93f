#include "miwear/device/mass/mass_parts.hpp"

#include <algorithm>
#include <string>

namespace tarvelin::miwear {

Result<MassPartPlan> plan_mass_parts(std::size_t body_len, std::uint32_t expected_slice_length) {
  if (expected_slice_length == 0) {
    return CoreError::message("Device reported expected_slice_length of 0, cannot proceed.");
  }
  if (expected_slice_length <= kMassSliceOverhead) {
    return CoreError::message("Calculated mass_fragment_max_len is 0. Device limit (" +
                              std::to_string(expected_slice_length) + ") is too small.");
  }
  const std::size_t max_len = expected_slice_length - kMassSliceOverhead;
  const std::size_t parts = body_len / max_len + (body_len % max_len != 0 ? 1 : 0);
  if (parts > kMaxMassParts) {
    return CoreError::message("File needs " + std::to_string(parts) + " parts of " + std::to_string(max_len) +
                              " bytes; a mass transfer carries at most 65535 parts.");
  }
  return MassPartPlan{body_len, max_len, static_cast<std::uint16_t>(parts)};
}

std::vector<std::uint8_t> mass_fragment(std::span<const std::uint8_t> body, const MassPartPlan& plan,
                                        std::uint16_t part) {
  const std::size_t start = std::min(body.size(), (static_cast<std::size_t>(part) - 1) * plan.max_len);
  const std::size_t end = std::min(body.size(), start + plan.max_len);
  std::vector<std::uint8_t> out;
  out.reserve(kMassFragmentHeader + end - start);
  for (std::uint16_t v : {plan.total_parts, part}) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  out.insert(out.end(), body.begin() + static_cast<std::ptrdiff_t>(start),
             body.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

}  // namespace tarvelin::miwear

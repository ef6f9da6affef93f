/*
 * Splits a body into numbered parts that fit the slice length the watch reported. A plan is
 * computed once, then mass_fragment cuts any part from it independently, so parts can be produced
 * again or in any order. Plan and body must belong together, since the ranges are computed from
 * both.
 */
#include "miwear/device/mass/mass_parts.hpp"

#include <algorithm>
#include <string>

#include "miwear/device/mass/mass_inner_data.hpp"

namespace tarvelin::miwear {

Result<MassPartPlan> plan_mass_parts(std::size_t body_len, std::uint32_t expected_slice_length) {
  if (expected_slice_length == 0) {
    return CoreError::message("Device reported expected_slice_length of 0, cannot proceed.");
  }
  // Also keeps the unsigned subtraction below from wrapping or giving 0, which would then be a
  // divisor.
  if (expected_slice_length <= kMassSliceOverhead) {
    return CoreError::message("Calculated mass_fragment_max_len is 0. Device limit (" +
                              std::to_string(expected_slice_length) + ") is too small.");
  }
  const std::size_t max_len = expected_slice_length - kMassSliceOverhead;
  // Rounds up: 1000 bytes at 300 per part give 3 full parts and one of 100, so 4.
  const std::size_t parts = body_len / max_len + (body_len % max_len != 0 ? 1 : 0);
  // The header holds the count in 16 bits; this limit makes the cast below lossless.
  if (parts > kMaxMassParts) {
    return CoreError::message("File needs " + std::to_string(parts) + " parts of " + std::to_string(max_len) +
                              " bytes; a mass transfer carries at most 65535 parts.");
  }
  return MassPartPlan{body_len, max_len, static_cast<std::uint16_t>(parts)};
}

// Uses the largest slice, which needs the fewest parts, so a body refused here would fit no
// smaller limit either. Passing is not enough for a watch with a smaller limit, which needs its
// own plan.
Result<void> check_mass_part_count(std::size_t body_len) {
  auto plan = plan_mass_parts(body_len, kMaxMassSliceLength);
  if (!plan) return std::move(plan).error();
  return ok();
}

namespace {

// The part's range of the body and its header, with room for the slice.
struct PartFrame {
  std::size_t start = 0;
  std::size_t len = 0;
  std::vector<std::uint8_t> bytes;
};

PartFrame part_frame(std::size_t body_len, const MassPartPlan& plan, std::uint16_t part) {
  PartFrame f;
  // Parts count from 1. For 1000 bytes at 300 per part, part 4 starts at 900 and is cut to 100
  // bytes.
  f.start = std::min(body_len, (static_cast<std::size_t>(part) - 1) * plan.max_len);
  f.len = std::min(body_len, f.start + plan.max_len) - f.start;
  f.bytes.reserve(kMassFragmentHeader + f.len);
  // Total first, then the part, low byte first: part 2 of 4 gives 04 00 02 00.
  for (std::uint16_t v : {plan.total_parts, part}) {
    f.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    f.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return f;
}

}  // namespace

Result<std::vector<std::uint8_t>> mass_fragment(const MassBody& body, const MassPartPlan& plan,
                                                std::uint16_t part) {
  PartFrame f = part_frame(static_cast<std::size_t>(body.size()), plan, part);
  // Stays within the reserved room, and the body is then read straight in behind the header.
  f.bytes.resize(kMassFragmentHeader + f.len);
  TRY_VOID(body.read(f.start, std::span(f.bytes).subspan(kMassFragmentHeader)));
  return std::move(f.bytes);
}

std::vector<std::uint8_t> mass_fragment(std::span<const std::uint8_t> body, const MassPartPlan& plan,
                                        std::uint16_t part) {
  PartFrame f = part_frame(body.size(), plan, part);
  const auto first = body.begin() + static_cast<std::ptrdiff_t>(f.start);
  f.bytes.insert(f.bytes.end(), first, first + static_cast<std::ptrdiff_t>(f.len));
  // A member of a local is not moved implicitly; without std::move the bytes would be copied.
  return std::move(f.bytes);
}

}  // namespace tarvelin::miwear

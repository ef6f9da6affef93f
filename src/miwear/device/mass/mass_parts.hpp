#pragma once
// Cutting an encoded MassInnerData into MassFragment parts: each part is total_parts (u16 LE), its
// number (u16 LE, from 1) and a slice of the body; every slice but the last has max_len bytes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"
#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

inline constexpr std::size_t kMassFragmentHeader = 4;
// What the watch's slice limit leaves for the body bytes of one part: the channel and encryption bytes
// of the link packet and the part's own header.
inline constexpr std::uint32_t kMassSliceOverhead = 6;
// The largest slice a link packet can carry, whatever the watch asks for.
inline constexpr std::uint32_t kMaxMassSliceLength = kMaxLinkPayload;
inline constexpr std::size_t kMaxMassParts = 65535;

struct MassPartPlan {
  std::size_t body_len = 0;
  std::size_t max_len = 0;  // body bytes per part
  std::uint16_t total_parts = 0;
};

// The parts for a body of body_len bytes under the watch's expected_slice_length. Fails with
// "Device reported expected_slice_length of 0, cannot proceed.", with "Calculated mass_fragment_max_len
// is 0. Device limit (N) is too small." for a limit of 6 or less, and when the body would need more than
// 65,535 parts (a u16 cannot count them).
Result<MassPartPlan> plan_mass_parts(std::size_t body_len, std::uint32_t expected_slice_length);

// The check that can run before the watch names its slice limit: a body that needs more than 65,535
// parts even at the largest slice a link packet carries is refused with plan_mass_parts's text.
Result<void> check_mass_part_count(std::size_t body_len);

class MassBody;

// Part `part` (1 to total_parts) of `body` as its MassFragment bytes.
std::vector<std::uint8_t> mass_fragment(std::span<const std::uint8_t> body, const MassPartPlan& plan,
                                        std::uint16_t part);
// The same, reading only that part's bytes of a body over a source.
Result<std::vector<std::uint8_t>> mass_fragment(const MassBody& body, const MassPartPlan& plan,
                                                std::uint16_t part);

}  // namespace tarvelin::miwear

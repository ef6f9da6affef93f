#pragma once
// The mass service's packets (WatchPacket.type 22): (22, 0) prepare, and the data types of a transfer.

#include <cstdint>
#include <span>

#include "pb/watch.hpp"

namespace tarvelin::miwear::mass {

inline constexpr std::int32_t kType = 22;
inline constexpr std::uint32_t kPrepareId = 0;

// Data types of a mass transfer.
namespace data_type {
inline constexpr std::uint32_t kWatchFace = 16;
inline constexpr std::uint32_t kFirmware = 32;
inline constexpr std::uint32_t kQuickApp = 64;
}  // namespace data_type

pb::WatchPacket make_prepare_request(std::uint32_t data_type, std::span<const std::uint8_t> md5,
                                     std::uint32_t file_len);
// 0 means ready; the largest accepted part is in expected_slice_length.
std::int32_t prepare_status(const pb::MassPrepareResponse& r);

}  // namespace tarvelin::miwear::mass

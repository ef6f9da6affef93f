#pragma once
// The authentication service's packets (WatchPacket.type 1): (1, 26) start, (1, 27) finish.

#include <cstdint>
#include <span>

#include "pb/watch.hpp"

namespace tarvelin::miwear::auth {

inline constexpr std::int32_t kType = 1;
inline constexpr std::uint32_t kStartId = 26;
inline constexpr std::uint32_t kFinishId = 27;

pb::WatchPacket make_start_request(std::span<const std::uint8_t> app_nonce);
std::span<const std::uint8_t> watch_nonce(const pb::AuthStartResponse& r);
std::span<const std::uint8_t> watch_hmac(const pb::AuthStartResponse& r);
// The application info that the finish request carries (encrypted): name "Tarvelin".
pb::AuthAppInfo make_app_info();
pb::WatchPacket make_finish_request(std::span<const std::uint8_t> app_hmac,
                                    std::span<const std::uint8_t> encrypted_app_info);

}  // namespace tarvelin::miwear::auth

#pragma once
// The firmware prepare request, a system service packet (2, 5), and its reply's status.

#include <cstdint>
#include <string>

#include "pb/watch.hpp"

namespace tarvelin::miwear::firmware {

// md5_hex: the firmware file's MD5 digest as 32 lower-case hexadecimal digits.
pb::WatchPacket make_prepare_request(std::string md5_hex);
// 0 means ready.
std::int32_t prepare_status(const pb::FirmwarePrepareResponse& r);

}  // namespace tarvelin::miwear::firmware

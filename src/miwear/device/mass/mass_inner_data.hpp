#pragma once
// MassInnerData: the one body a mass transfer carries, the file wrapped with its type, MD5 digest, length
// and a closing CRC-32. Wire form (little-endian), n = payload length, n + 26 bytes in all:
//   0x00, data type, MD5 (16), length (u32), payload (n), CRC-32 of everything before it (u32).

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/md5.hpp"
#include "lib/error.hpp"

namespace tarvelin::miwear {

// Data types of the three install kinds.
namespace mass_type {
inline constexpr std::uint8_t kWatchFace = 0x10;
inline constexpr std::uint8_t kFirmware = 0x20;
inline constexpr std::uint8_t kQuickApp = 0x40;
}  // namespace mass_type

inline constexpr std::size_t kMassInnerOverhead = 26;

// A payload the watch can be told about (its length, with the 26 bytes around it, fits a u32), or
// "File too large for a mass transfer: N bytes".
Result<void> check_mass_payload_size(std::size_t size);

struct MassInnerData {
  std::uint8_t data_type = 0;
  crypto::Md5Digest md5{};
  std::uint32_t length = 0;
  std::span<const std::uint8_t> payload;  // the caller keeps the file's bytes alive

  // Digests the payload; fails as check_mass_payload_size does.
  static Result<MassInnerData> create(std::span<const std::uint8_t> payload, std::uint8_t data_type);

  std::vector<std::uint8_t> encode() const;
};

}  // namespace tarvelin::miwear

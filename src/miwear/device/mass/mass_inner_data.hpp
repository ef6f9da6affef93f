#pragma once
// MassInnerData: the one body a mass transfer carries, the file wrapped with its type, MD5 digest, length
// and a closing CRC-32. Wire form (little-endian), n = payload length, n + 26 bytes in all:
//   0x00, data type, MD5 (16), length (u32), payload (n), CRC-32 of everything before it (u32).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/md5.hpp"
#include "lib/error.hpp"
#include "miwear/device/mass/mass_packets.hpp"
#include "miwear/device/mass/mass_source.hpp"

namespace tarvelin::miwear {

// Data types of the three install kinds, as the byte the body carries; the numbers are the protocol's.
namespace mass_type {
inline constexpr auto kWatchFace = static_cast<std::uint8_t>(mass::data_type::kWatchFace);
inline constexpr auto kFirmware = static_cast<std::uint8_t>(mass::data_type::kFirmware);
inline constexpr auto kQuickApp = static_cast<std::uint8_t>(mass::data_type::kQuickApp);
static_assert(mass::data_type::kQuickApp <= 0xFF);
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

// The same body over a source, for a file too large to hold: its bytes are those of encode(), read a
// piece at a time. The source must outlive it.
class MassBody {
 public:
  // Runs every size check first (the u32 length, then the part count at the largest part a link packet
  // carries, see check_mass_part_count), then reads the source once, in pieces, for the MD5 digest and
  // the CRC-32. Blocks on the reads: run it off the event loop.
  static Result<MassBody> digest(const MassSource& source, std::uint8_t data_type);

  std::uint8_t data_type() const noexcept { return head_[1]; }
  const crypto::Md5Digest& md5() const noexcept { return md5_; }
  std::uint32_t length() const noexcept { return length_; }
  std::uint64_t size() const noexcept { return std::uint64_t{length_} + kMassInnerOverhead; }

  // Exactly out.size() bytes of the body from offset.
  Result<void> read(std::uint64_t offset, std::span<std::uint8_t> out) const;

 private:
  static constexpr std::size_t kHeadSize = 22;
  MassBody() = default;
  const MassSource* source_ = nullptr;
  std::array<std::uint8_t, kHeadSize> head_{};
  std::array<std::uint8_t, 4> tail_{};
  crypto::Md5Digest md5_{};
  std::uint32_t length_ = 0;
};

}  // namespace tarvelin::miwear

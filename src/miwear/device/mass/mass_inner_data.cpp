#include "miwear/device/mass/mass_inner_data.hpp"

#include <limits>
#include <string>

#include "miwear/device/mass/crc32.hpp"

namespace tarvelin::miwear {

namespace {

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

}  // namespace

Result<void> check_mass_payload_size(std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max() - kMassInnerOverhead) {
    return CoreError::message("File too large for a mass transfer: " + std::to_string(size) + " bytes");
  }
  return ok();
}

Result<MassInnerData> MassInnerData::create(std::span<const std::uint8_t> payload, std::uint8_t data_type) {
  TRY_VOID(check_mass_payload_size(payload.size()));
  auto md5 = crypto::md5_digest(payload);
  if (!md5) return std::move(md5).error();
  return MassInnerData{data_type, *md5, static_cast<std::uint32_t>(payload.size()), payload};
}

std::vector<std::uint8_t> MassInnerData::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size() + kMassInnerOverhead);
  out.push_back(0x00);
  out.push_back(data_type);
  out.insert(out.end(), md5.begin(), md5.end());
  put_u32(out, length);
  out.insert(out.end(), payload.begin(), payload.end());
  put_u32(out, crc32_ieee(out));
  return out;
}

}  // namespace tarvelin::miwear

#include "tools/checksum.hpp"

namespace tarvelin {

std::uint16_t internet_checksum(std::span<const std::uint8_t> bytes) noexcept {
  // 64 bits so that no input that fits in memory can overflow before folding.
  std::uint64_t sum = 0;
  size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
  if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);
  while (sum > 0xFFFF) sum = (sum >> 16) + (sum & 0xFFFF);
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

}  // namespace tarvelin

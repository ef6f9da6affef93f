#include "simwatch/sim_frame.hpp"

#include <algorithm>

namespace tarvelin::simwatch {

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

Bytes encode(const Frame& frame) {
  const std::size_t n = frame.payload.size();
  const std::uint16_t crc = crc16(frame.payload);
  Bytes out(8 + n);
  out[0] = 0xA5;
  out[1] = 0xA5;
  out[2] = frame.kind;
  out[3] = frame.seq;
  out[4] = static_cast<std::uint8_t>(n & 0xFF);
  out[5] = static_cast<std::uint8_t>(n >> 8);
  out[6] = static_cast<std::uint8_t>(crc & 0xFF);
  out[7] = static_cast<std::uint8_t>(crc >> 8);
  std::copy(frame.payload.begin(), frame.payload.end(), out.begin() + 8);
  return out;
}

Frame data_frame(std::uint8_t seq, std::uint8_t channel, std::uint8_t encryption,
                 std::span<const std::uint8_t> data) {
  Frame f{kData, seq, {channel, encryption}};
  f.payload.insert(f.payload.end(), data.begin(), data.end());
  return f;
}

std::vector<Frame> FrameParser::feed(std::span<const std::uint8_t> chunk) {
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  std::vector<Frame> out;
  std::size_t i = 0;
  while (i + 1 < buffer_.size()) {
    if (buffer_[i] != 0xA5 || buffer_[i + 1] != 0xA5) {
      ++i;
      continue;
    }
    if (buffer_.size() - i < 8) break;
    const std::size_t len = buffer_[i + 4] | (buffer_[i + 5] << 8);
    if (buffer_.size() - i < 8 + len) break;
    const std::uint16_t stored = static_cast<std::uint16_t>(buffer_[i + 6] | (buffer_[i + 7] << 8));
    Bytes payload(buffer_.begin() + static_cast<std::ptrdiff_t>(i + 8),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(i + 8 + len));
    if (crc16(payload) != stored) {
      ++crc_failures_;
      ++i;
      continue;
    }
    out.push_back(Frame{buffer_[i + 2], buffer_[i + 3], std::move(payload)});
    i += 8 + len;
  }
  if (i + 1 == buffer_.size() && buffer_[i] != 0xA5) ++i;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i));
  return out;
}

}  // namespace tarvelin::simwatch

#include "simwatch/sim_frame.hpp"

#include <algorithm>
#include <array>

namespace tarvelin::simwatch {

namespace {

// The bit-by-bit register step for every byte value, worked out once (the watch checks every byte the
// app sends, so the rig must not be what limits a transfer).
std::array<std::uint16_t, 256> crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint16_t crc = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    table[v] = crc;
  }
  return table;
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  static const std::array<std::uint16_t, 256> table = crc16_table();
  std::uint16_t crc = 0;
  for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>((crc >> 8) ^ table[(crc ^ b) & 0xFF]);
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
  Frame f{kData, seq, Bytes(2 + data.size())};
  f.payload[0] = channel;
  f.payload[1] = encryption;
  std::copy(data.begin(), data.end(), f.payload.begin() + 2);
  return f;
}

std::vector<Frame> FrameParser::feed(std::span<const std::uint8_t> chunk) {
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  std::vector<Frame> out;
  std::size_t i = start_;
  while (i + 1 < buffer_.size()) {
    if (buffer_[i] != 0xA5 || buffer_[i + 1] != 0xA5) {
      ++i;
      continue;
    }
    if (buffer_.size() - i < 8) break;
    const std::size_t len = buffer_[i + 4] | (buffer_[i + 5] << 8);
    if (buffer_.size() - i < 8 + len) break;
    const std::uint16_t stored = static_cast<std::uint16_t>(buffer_[i + 6] | (buffer_[i + 7] << 8));
    const auto payload = std::span(buffer_).subspan(i + 8, len);
    if (crc16(payload) != stored) {
      ++crc_failures_;
      ++i;
      continue;
    }
    out.push_back(Frame{buffer_[i + 2], buffer_[i + 3], Bytes(payload.begin(), payload.end())});
    i += 8 + len;
  }
  if (i + 1 == buffer_.size() && buffer_[i] != 0xA5) ++i;
  // The bytes before `i` are done with; they are dropped once they are the larger part of the buffer, so
  // a long frame arriving in small chunks is not moved again for every chunk.
  start_ = i;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= buffer_.size() - start_) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  return out;
}

}  // namespace tarvelin::simwatch

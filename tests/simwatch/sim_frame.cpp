#include "simwatch/sim_frame.hpp"

#include <algorithm>
#include <array>

namespace tarvelin::simwatch {

namespace {

using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 4>;

// The bit-by-bit register step for every byte value, and for a byte followed by one, two or three more:
// four bytes are folded in per step (the watch checks every byte the app sends, so the rig must not be
// what limits a transfer).
Crc16Tables crc16_tables() {
  Crc16Tables t{};
  for (unsigned v = 0; v < 256; ++v) {
    std::uint16_t crc = static_cast<std::uint16_t>(v);
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    t[0][v] = crc;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (unsigned v = 0; v < 256; ++v) {
      t[k][v] = static_cast<std::uint16_t>((t[k - 1][v] >> 8) ^ t[0][t[k - 1][v] & 0xFF]);
    }
  }
  return t;
}

}  // namespace

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  static const Crc16Tables t = crc16_tables();
  std::uint16_t crc = 0;
  std::size_t i = 0;
  for (; i + 4 <= bytes.size(); i += 4) {
    crc =
        static_cast<std::uint16_t>(t[3][(bytes[i] ^ crc) & 0xFF] ^ t[2][(bytes[i + 1] ^ (crc >> 8)) & 0xFF] ^
                                   t[1][bytes[i + 2]] ^ t[0][bytes[i + 3]]);
  }
  for (; i < bytes.size(); ++i) crc = static_cast<std::uint16_t>((crc >> 8) ^ t[0][(crc ^ bytes[i]) & 0xFF]);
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

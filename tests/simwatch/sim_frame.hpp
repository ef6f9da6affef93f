#pragma once
// The watch's side of the link framing, written apart from the program's own so that each checks the
// other: CRC-16/ARC, frame encoding, and an incremental frame parser.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvelin::simwatch {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kAck = 1;
inline constexpr std::uint8_t kSessionConfig = 2;
inline constexpr std::uint8_t kData = 3;

struct Frame {
  std::uint8_t kind = kData;  // as written on the wire
  std::uint8_t seq = 0;
  Bytes payload;

  friend bool operator==(const Frame&, const Frame&) = default;
};

std::uint16_t crc16(std::span<const std::uint8_t> bytes);

// A5 A5, kind, seq, length (LE), CRC (LE), payload.
Bytes encode(const Frame& frame);

// A Data frame's payload: channel, encryption, data.
Frame data_frame(std::uint8_t seq, std::uint8_t channel, std::uint8_t encryption,
                 std::span<const std::uint8_t> data);

// Cuts frames out of the bytes the app sends; skips what is not a frame and resumes one byte after a
// magic whose CRC does not match.
class FrameParser {
 public:
  std::vector<Frame> feed(std::span<const std::uint8_t> chunk);
  bool idle() const { return buffer_.size() == start_; }
  std::size_t crc_failures() const { return crc_failures_; }

 private:
  Bytes buffer_;
  std::size_t start_ = 0;  // where the unread bytes of buffer_ begin
  std::size_t crc_failures_ = 0;
};

}  // namespace tarvelin::simwatch

#pragma once
// Building the Data frames a device sends: link cipher, sequence number, framing.

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "lib/error.hpp"
#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

// The device's frame sequence counter: one u8 shared by all its frames, 255 wrapping to 0.
class FrameSequence {
 public:
  // The current value; the counter moves on by one, atomically.
  std::uint8_t take() noexcept { return next_.fetch_add(1, std::memory_order_relaxed); }
  std::uint8_t peek() const noexcept { return next_.load(std::memory_order_relaxed); }
  void set(std::uint8_t next) noexcept { next_.store(next, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint8_t> next_{0};
};

struct BuiltFrame {
  std::uint8_t seq = 0;
  Bytes bytes;
};

// One Data frame: encrypts the data with the link cipher when `encryption` is Encrypted (enc_key is then
// required and must be 16 bytes), then takes the next sequence number and frames the payload. A failure
// (no key, bad key size, data too long) takes no sequence number; its text never shows key bytes.
Result<BuiltFrame> build_data_frame(FrameSequence& sequence, std::span<const std::uint8_t> data,
                                    DataChannel channel, DataEncryption encryption,
                                    std::optional<std::span<const std::uint8_t>> enc_key);

}  // namespace tarvelin::miwear

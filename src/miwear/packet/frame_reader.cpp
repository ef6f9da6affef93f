#include "miwear/packet/frame_reader.hpp"

#include <algorithm>

#include "miwear/packet/crc16.hpp"

namespace tarvelin::miwear {

namespace {

enum class Candidate { Valid, Invalid, Oversized, Incomplete };

// Whether a frame starts at `i` (A5 A5 there), judged by its length bound and its CRC.
Candidate check_candidate(std::span<const std::uint8_t> b, std::size_t i, std::size_t max_payload) {
  if (b.size() - i < kLinkHeaderSize) return Candidate::Incomplete;
  const std::size_t len = b[i + 4] | (b[i + 5] << 8);
  if (len > max_payload) return Candidate::Oversized;
  if (b.size() - i < kLinkHeaderSize + len) return Candidate::Incomplete;
  const std::uint16_t stored_crc = static_cast<std::uint16_t>(b[i + 6] | (b[i + 7] << 8));
  return crc16_arc(b.subspan(i + kLinkHeaderSize, len)) == stored_crc ? Candidate::Valid : Candidate::Invalid;
}

}  // namespace

FrameReadBatch LinkFrameReader::feed(std::span<const std::uint8_t> chunk) {
  FrameReadBatch batch;
  buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
  const std::span<const std::uint8_t> b(buffer_);
  const std::size_t n = b.size();
  std::size_t i = 0;
  auto skip_one = [&] {
    ++batch.skipped_bytes;
    ++i;
  };
  while (i < n) {
    if (b[i] != kLinkMagic || (i + 1 < n && b[i + 1] != kLinkMagic)) {
      const auto next = std::find(b.begin() + static_cast<std::ptrdiff_t>(i) + 1, b.end(), kLinkMagic);
      const auto at = static_cast<std::size_t>(next - b.begin());
      batch.skipped_bytes += at - i;
      i = at;
      continue;
    }
    // In a run A5 A5 A5 the frame more likely starts at the later pair (senders write kinds 1 to 3, not
    // A5); a stray A5 before an Ack for seq 0 or 1 would otherwise read as a CRC-valid frame (the CRC of
    // zero bytes is 0) and swallow the Ack. The earlier pair is still tried when the later one fails.
    if (i + 2 < n && b[i + 2] == kLinkMagic) {
      const Candidate later = check_candidate(b, i + 1, max_payload_);
      if (later == Candidate::Incomplete) break;
      if (later == Candidate::Valid) {
        skip_one();
        continue;
      }
    }
    const Candidate here = check_candidate(b, i, max_payload_);
    if (here == Candidate::Incomplete) break;
    if (here != Candidate::Valid) {
      // Not a frame start after all: resume one byte on, so frames behind it are still found.
      ++(here == Candidate::Oversized ? batch.oversized : batch.crc_failures);
      skip_one();
      continue;
    }
    const std::size_t len = b[i + 4] | (b[i + 5] << 8);
    const auto payload = b.subspan(i + kLinkHeaderSize, len);
    batch.packets.push_back(
        LinkPacket{Bytes(payload.begin(), payload.end()), link_packet_kind_from_byte(b[i + 2]), b[i + 3]});
    i += kLinkHeaderSize + len;
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(i));
  return batch;
}

FrameReadBatch LinkFrameReader::give_up_candidate() {
  if (buffer_.empty()) return {};
  buffer_.erase(buffer_.begin());
  FrameReadBatch batch = feed({});
  ++batch.skipped_bytes;
  return batch;
}

}  // namespace tarvelin::miwear

#pragma once
// LinkFrameReader: cuts link packets out of a byte stream that arrives in chunks of any size.
//
// Rules:
// - Chunks are appended strictly in the order feed() is called; the caller feeds them in the order the
//   transport delivered them (one feeder at a time).
// - Bytes that cannot begin a frame (no A5 A5 at them) are dropped as soon as they are seen.
// - A header's length is trusted until the frame's CRC can be checked: a frame is held until its 8 + N
//   bytes are in. N above max_payload is refused at once, so the wait behind a stray A5 A5 is bounded by
//   8 + max_payload bytes (max_payload defaults to 65535, the most the length field can say; a caller
//   that knows the peer's largest payload can tighten it). A caller that sees no byte arrive for a
//   while gives the candidate up (give_up_candidate), which bounds the wait in time as well.
// - A CRC mismatch means the A5 A5 was not a frame start: reading resumes one byte after it, so every
//   valid frame held behind a stray magic or a corrupted frame is still delivered, once and in order.
// - In a run A5 A5 A5 the later pair is tried first (a frame's kind byte is never A5), so a stray A5 in
//   front of a frame does not turn it into a different, CRC-valid one.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "miwear/packet/link_packet.hpp"

namespace tarvelin::miwear {

struct FrameReadBatch {
  std::vector<LinkPacket> packets;  // completed by this chunk, in stream order
  std::size_t crc_failures = 0;     // candidate frames rejected by their CRC
  std::size_t oversized = 0;        // headers refused for a length above max_payload
  std::size_t skipped_bytes = 0;    // bytes dropped as not belonging to any frame
};

class LinkFrameReader {
 public:
  explicit LinkFrameReader(std::size_t max_payload = kMaxLinkPayload) : max_payload_(max_payload) {}

  // Appends one chunk and returns every packet it completes.
  FrameReadBatch feed(std::span<const std::uint8_t> chunk);

  // Gives up the frame candidate at the front of what is held (a header whose frame never completes):
  // reading resumes one byte after its magic, and every packet found behind it is returned.
  FrameReadBatch give_up_candidate();

  // True while no byte of a possible frame is held (used to tell a hello reply from frame data).
  bool idle() const noexcept { return buffer_.empty(); }
  std::size_t buffered() const noexcept { return buffer_.size(); }
  void reset() noexcept { buffer_.clear(); }

 private:
  std::size_t max_payload_;
  Bytes buffer_;
};

}  // namespace tarvelin::miwear

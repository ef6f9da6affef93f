#pragma once
// What the simulated watch does wrong on purpose. Frames are counted from 0 in the order the watch sends
// them (outgoing) or receives them (incoming Data frames).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>

namespace tarvelin::simwatch {

struct FaultScript {
  // Outgoing bytes (watch to app).
  std::size_t max_chunk = 244;         // largest write; over SOCK_SEQPACKET each write is one notification
  bool random_splits = false;          // cut writes at random points (1 to max_chunk bytes)
  bool merge_frames = false;           // gather the frames of one incoming chunk into one write
  std::size_t garbage_before = 0;      // up to this many random bytes before each outgoing frame
  bool stray_headers = false;          // the garbage may hold A5 A5 headers that promise a payload
  std::size_t stray_max_length = 256;  // the largest length such a header promises
  std::set<std::size_t> corrupt_crc;   // outgoing frames sent with a flipped CRC
  // Every frame the watch sends (Acks and replies alike) goes out this long after it was made, in order:
  // the round trip of a real link.
  std::chrono::milliseconds reply_delay{0};

  // Incoming frames (app to watch).
  std::set<std::size_t> lose_ack;           // Data frames that get no Ack
  std::set<std::size_t> late_ack;           // Data frames whose Ack goes out after the next one's
  std::optional<std::size_t> silent_after;  // after this many Data frames: no Acks and no replies
  std::optional<std::size_t> close_after;   // close the connection after this many Data frames
  bool close_mid_frame = false;             // before that close, send the first half of a frame

  std::uint32_t seed = 1;
  // Keep a copy of every chunk and frame received (received_chunks, received_frames,
  // received_session_configs). A benchmark moving many megabytes turns it off; the counts behind
  // wait_for_frames and every check still run.
  bool record_traffic = true;
};

}  // namespace tarvelin::simwatch

#pragma once
// FrameWriter: writes whole frames to a link, cut into the link's pieces.
//
// Every write through one FrameWriter takes its frame gate for the whole frame (pauses included), so the
// pieces of one frame are never interleaved with another frame or with a single write (an
// acknowledgement, the session configuration). The gate is held only while one frame goes out and
// never while waiting for anything else, so it cannot take part in a deadlock; it is not the device's
// write lock, which orders whole exchanges and may be held much longer.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "lib/async/mutex.hpp"
#include "lib/error.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::miwear {

class FrameWriter {
 public:
  // The pause before each piece of a frame that needs more than one; read anew for every piece.
  using PieceDelay = std::function<std::chrono::milliseconds()>;

  explicit FrameWriter(std::shared_ptr<LinkTransport> transport) : transport_(std::move(transport)) {}

  // A frame no longer than max_frame_size goes out in one write with no pause. A longer one is cut into
  // pieces of max_frame_size bytes (the last shorter); piece i (from 1) goes out at the frame's start
  // plus the sum of the first i delay() values (no pause when 0), as absolute deadlines, so the pauses
  // are kept exactly rather than stretched by the writes between them. The first failed write ends the frame
  // with its error; later pieces are not written. A max_frame_size of 0 cannot split anything and fails.
  // `frame` must stay alive until it completes.
  asio::awaitable<Result<void>> write_chunked(std::span<const std::uint8_t> frame, std::size_t max_frame_size,
                                              PieceDelay delay);

  // One transport write of exactly these bytes, between frames.
  asio::awaitable<Result<void>> write_raw(std::span<const std::uint8_t> bytes);

  LinkTransport& transport() noexcept { return *transport_; }

 private:
  std::shared_ptr<LinkTransport> transport_;
  async::AsyncMutex gate_;
};

}  // namespace tarvelin::miwear

/*
 * Sends frames over a transport one at a time, with both write methods holding the same gate until
 * their last write returns. A frame that fits goes out whole; a longer one goes out as paced
 * pieces. A failed write comes back as the result.
 */
#include "miwear/transport/frame_writer.hpp"

#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "lib/async/timeout.hpp"

namespace tarvelin::miwear {

asio::awaitable<Result<void>> FrameWriter::write_chunked(std::span<const std::uint8_t> frame,
                                                         std::size_t max_frame_size, PieceDelay delay) {
  if (max_frame_size == 0)
    co_return CoreError::message("max_frame_size is 0; cannot cut the frame into pieces");
  auto gate = gate_.try_lock();
  if (!gate) gate = co_await gate_.lock();
  if (frame.size() <= max_frame_size) co_return co_await transport_->write(frame);
  // Each piece has its own deadline counted from the frame's start, so the time a write or a wake-up
  // takes is not added to every pause.
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto due = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < frame.size(); at += max_frame_size) {
    const auto pause = delay ? delay() : std::chrono::milliseconds(0);
    if (pause.count() > 0) {
      // Deadlines add up instead of restarting: pauses of 10 and 10 ms give start + 10 and start +
      // 20, even when the first write took 4 ms.
      due += pause;
      timer.expires_at(due);
      co_await timer.async_wait(async::as_tuple_awaitable);
    }
    // A 500-byte frame cut at 244 gives pieces of 244, 244 and 12 bytes.
    auto piece = frame.subspan(at, std::min(max_frame_size, frame.size() - at));
    auto written = co_await transport_->write(piece);
    if (!written) co_return written;
  }
  co_return ok();
}

asio::awaitable<Result<void>> FrameWriter::write_raw(std::span<const std::uint8_t> bytes) {
  auto gate = gate_.try_lock();
  if (!gate) gate = co_await gate_.lock();
  co_return co_await transport_->write(bytes);
}

}  // namespace tarvelin::miwear

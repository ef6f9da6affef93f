#pragma once
// LinkTransport: the seam between the link code and whatever carries its bytes (a BLE characteristic
// pair, a serial-port channel, a Unix socket in tests). The code above it does not know what is below.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::miwear {

// One event of the link: a chunk of bytes from the watch, or the error that ended the link.
struct LinkEvent {
  std::vector<std::uint8_t> data;
  std::optional<CoreError> error;
  // Set by a transport that holds no lock and has nothing of its own open while the handler runs, so
  // the handler may do the event's work before it returns.
  bool inline_ok = false;

  static LinkEvent chunk(std::vector<std::uint8_t> bytes, bool inline_ok = false) {
    return LinkEvent{std::move(bytes), std::nullopt, inline_ok};
  }
  static LinkEvent failure(CoreError e) { return LinkEvent{{}, std::move(e)}; }
  bool is_error() const noexcept { return error.has_value(); }
};

// Called for every event, one at a time and in arrival order, never concurrently. It runs on the
// transport's delivery context and must not block: it hands work on to tasks (inside the call only
// for an event marked inline_ok).
using LinkEventHandler = std::function<void(LinkEvent)>;

// How the link carries writes: as separate notifications/packets (BLE-like, each write arrives as one
// chunk) or as a byte stream (serial-like, chunk boundaries are not kept).
enum class LinkStyle { Notifications, Stream };

class LinkTransport {
 public:
  virtual ~LinkTransport() = default;

  virtual LinkStyle style() const noexcept = 0;
  // The largest piece a frame write is cut into (244 over BLE, 977 over the serial port).
  virtual std::size_t max_frame_size() const noexcept = 0;
  // The address the link was opened with.
  virtual const std::string& address() const noexcept = 0;

  // Starts the delivery of events to `handler`. Once per transport; a second call fails.
  virtual Result<void> subscribe(LinkEventHandler handler) = 0;

  // One transport write of exactly these bytes (the caller keeps them alive until it completes).
  // Writes from different tasks are serialised, never interleaved within one write.
  virtual asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) = 0;

  // Closes the link. No event is delivered after a close made here; later writes fail.
  virtual asio::awaitable<void> close() = 0;
};

}  // namespace tarvelin::miwear

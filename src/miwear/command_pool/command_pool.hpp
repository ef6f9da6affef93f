#pragma once
// CommandPool: the connection's queue of outgoing frames, kept sorted by CHANNEL_PRIORITY and written one
// at a time by one worker task.
//
// The worker takes the front command, builds its frame (encryption, sequence number) and writes it:
// - Send: under the device's write lock; replies Done once written.
// - RegisterAck(flag): registers the device's Ack waiter, writes (under the write lock unless the flag
//   is set) and replies AckReceiver right away; it does not wait for the Ack.
// - WaitAck: registers the Ack waiter, writes under the write lock and, still holding it, waits for the
//   Ack for the command's timeout (the pool's default, 5 s, when it has none): Done, Failed "Ack timeout",
//   or Failed with the closed-channel error when a later registration replaced the waiter.
// A failed write drops the command unanswered (the pusher sees its reply channel close); a frame that
// cannot be built (Encrypted without usable keys) is answered Failed. Neither ends the worker.
//
// No deadlock with a long holder of the write lock: the worker never parks on the write lock with a
// command taken out of the queue. When the front command needs the lock and someone else holds it (the
// mass transfer holds it while it queues its parts), the worker writes the first queued command that
// does not need it (RegisterAck(true), what such a holder waits for), or else waits for whichever comes
// first, the lock or a new push, and looks at the queue again. So a holder of the write lock that
// waits for its own lock-free commands is always served, and commands that need the lock are written,
// in queue order, once it is free.

#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "lib/async/mutex.hpp"
#include "lib/async/notify.hpp"
#include "lib/error.hpp"
#include "miwear/command_pool/ack_slot.hpp"
#include "miwear/command_pool/pooled_command.hpp"
#include "miwear/packet/frame_builder.hpp"

namespace tarvelin::miwear {

inline constexpr std::chrono::seconds kDefaultAckTimeout{5};

// What the pool worker needs of its device (the connected MiWearDevice provides it).
class PoolDevice {
 public:
  virtual ~PoolDevice() = default;
  // Encrypts when asked, takes the next sequence number and frames the data.
  virtual asio::awaitable<Result<BuiltFrame>> build_frame(std::span<const std::uint8_t> data,
                                                          DataChannel channel, DataEncryption encryption) = 0;
  // Writes a built frame in the link's pieces.
  virtual asio::awaitable<Result<void>> write_chunked(std::span<const std::uint8_t> frame) = 0;
  // Orders direct frame writes of the device.
  virtual async::AsyncMutex& write_lock() = 0;
  virtual AckSlot& ack_slot() = 0;
};

struct CommandPoolOptions {
  std::chrono::nanoseconds default_ack_timeout = kDefaultAckTimeout;
};

class CommandPool {
 public:
  explicit CommandPool(CommandPoolOptions options = {}) : options_(options) {}
  CommandPool(const CommandPool&) = delete;
  CommandPool& operator=(const CommandPool&) = delete;

  // Queues the command by its channel's priority and wakes the worker; does not wait for the reply (the
  // caller awaits the receiving end it kept). After stop() the command is dropped unanswered.
  asio::awaitable<void> push(PooledCommand command);

  // The worker: one per connection. Holds only a weak reference to the device, and a strong one only
  // while it handles a command. Ends when it takes a command after the device has gone (dropping it)
  // or after stop().
  static asio::awaitable<void> run(std::shared_ptr<CommandPool> pool, std::weak_ptr<PoolDevice> device);

  // Ends the worker at its next step; commands still queued are dropped unanswered.
  void stop();

  // The waiting commands in queue order, numbered from 1 (a command being handled is no longer listed).
  asio::awaitable<std::vector<nlohmann::ordered_json>> to_json_table();

 private:
  struct Taken {
    PooledCommand command;
    std::shared_ptr<PoolDevice> device;
    async::AsyncMutex::Guard write_guard;
  };
  enum class Next { Handle, Retry, End };

  asio::awaitable<async::AsyncMutex::Guard> lock_queue();
  asio::awaitable<Next> take_next(const std::weak_ptr<PoolDevice>& weak, std::optional<Taken>& out);
  asio::awaitable<void> handle(Taken taken);
  asio::awaitable<Result<void>> await_ack(async::OneshotReceiver<async::Unit>& ack,
                                          std::optional<std::chrono::nanoseconds> timeout);

  const CommandPoolOptions options_;
  async::AsyncMutex queue_mutex_;
  std::deque<PooledCommand> queue_;
  async::Notify wake_;
  std::atomic<bool> stopped_{false};
};

}  // namespace tarvelin::miwear

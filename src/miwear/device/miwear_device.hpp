#pragma once
// MiWearDevice: the connected watch. It owns the link, the device's state record (with the session
// keys), the frame sequence counter, the write lock, the reply registries and the connection's
// CommandPool, and offers the sending side:
// - send_raw: one transport write of exactly the given bytes (hello, session configuration, acks);
// - send / send_via_pool: frames queued in the pool (answered once written);
// - request / request_proto: one frame written directly, then the watch's reply, found by sequence
//   number or by ProtoKey;
// - wait_proto: the next packet with a ProtoKey, without sending anything.
//
// Locks: the state lock is held only to copy or change the record, except that write_chunked holds its
// read side for a whole frame so that authentication storing new keys waits until the frame is out.
// The write lock orders direct frame writes (requests, pooled commands that need it, the mass
// transfer's whole part loop). Acknowledgements of the watch's frames never take it.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "lib/async/mutex.hpp"
#include "lib/async/notify.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/async/rw_lock.hpp"
#include "lib/error.hpp"
#include "miwear/command_pool/ack_slot.hpp"
#include "miwear/command_pool/command_pool.hpp"
#include "miwear/device/network_sink.hpp"
#include "miwear/device/received_data.hpp"
#include "miwear/device/reply_registry.hpp"
#include "miwear/device/thirdpartyapp/known_apps.hpp"
#include "miwear/packet/frame_builder.hpp"
#include "miwear/packet/frame_reader.hpp"
#include "miwear/receive/receive_queue.hpp"
#include "miwear/transport/bt_device.hpp"
#include "miwear/transport/frame_writer.hpp"
#include "pb/proto_key.hpp"
#include "records/device_records.hpp"

namespace tarvelin::miwear {

inline constexpr std::chrono::seconds kDefaultReplyTimeout{5};

// How long a request waits for its reply; none: the device's default (5 s).
using ReplyTimeout = std::optional<std::chrono::nanoseconds>;

struct DeviceOptions {
  CommandPoolOptions pool;
  // The wait of requests given no timeout.
  std::chrono::nanoseconds reply_timeout = kDefaultReplyTimeout;
  // The pause before each piece of a frame that needs more than one. Empty: fragments_send_delay of
  // APP_CONFIG, read anew for every piece.
  FrameWriter::PieceDelay piece_delay;
  // How long the receive loop waits for more bytes of a started frame before it gives that frame up.
  std::chrono::milliseconds stray_quiet{200};
};

// The device's state record behind its lock: a guard and the record it gives access to.
template <bool Writer>
class StateAccess {
 public:
  using Record = std::conditional_t<Writer, MiWearState, const MiWearState>;
  StateAccess(async::AsyncRwLock::Guard<Writer> guard, Record& state)
      : guard_(std::move(guard)), state_(&state) {}
  Record& operator*() const noexcept { return *state_; }
  Record* operator->() const noexcept { return state_; }
  void unlock() { guard_.unlock(); }

 private:
  async::AsyncRwLock::Guard<Writer> guard_;
  Record* state_;
};

// The receive buffer: fed by the receive loop only, in the order the transport delivered the chunks.
struct ReceiveBuffer {
  LinkFrameReader reader;
};

class MiWearDevice final : public PoolDevice, public std::enable_shared_from_this<MiWearDevice> {
  struct Token {};

 public:
  // Builds the device around an open link and starts its pool worker, which holds only a weak
  // reference to it, and a watcher that stops the worker and fails every pending reply wait on the
  // next DISCONNECT_BROADCAST. Dropping the last reference stops both as well.
  static std::shared_ptr<MiWearDevice> create(bt::BTDevice link, MiWearState initial,
                                              DeviceOptions options = {});
  MiWearDevice(Token, bt::BTDevice link, MiWearState initial, DeviceOptions options);
  ~MiWearDevice() override;
  MiWearDevice(const MiWearDevice&) = delete;
  MiWearDevice& operator=(const MiWearDevice&) = delete;

  const bt::BTDevice& link() const noexcept { return link_; }

  // A copy of the state record.
  asio::awaitable<MiWearState> state();
  // Never take the state twice in one task: a writer queued in between would make both wait forever.
  asio::awaitable<StateAccess<false>> read_state();
  // Never hold it across a link write or a wait for the watch.
  asio::awaitable<StateAccess<true>> write_state();

  // PoolDevice. build_frame fails (without taking a sequence number) for Encrypted data while the state
  // has no 16-byte enc_key. write_chunked cuts the frame into max_frame_size pieces, holding the state's
  // read lock for the whole frame.
  asio::awaitable<Result<BuiltFrame>> build_frame(std::span<const std::uint8_t> data, DataChannel channel,
                                                  DataEncryption encryption) override;
  asio::awaitable<Result<void>> write_chunked(std::span<const std::uint8_t> frame) override;
  async::AsyncMutex& write_lock() override { return write_lock_; }
  AckSlot& ack_slot() override { return ack_slot_; }

  // One transport write of exactly these bytes, never inside another frame's pieces; takes neither the
  // write lock nor the state lock.
  asio::awaitable<Result<void>> send_raw(std::span<const std::uint8_t> bytes);

  // Queues the data as a Send command and returns once the worker wrote it (it never waits for the
  // watch's Ack). A command the pool drops (write failure, disconnect) gives "channel closed". The worker
  // writes it under the write lock, so a holder of that lock must not wait for it (use send_via_pool).
  asio::awaitable<Result<void>> send(std::span<const std::uint8_t> data, DataChannel channel,
                                     DataEncryption encryption);
  // Queues the data as RegisterAck(true): written without the write lock, for a caller that holds it
  // (the mass transfer). Gives the receiver that completes on the watch's next Ack, or closes when a
  // later registration replaces it. A Done answer fails with "unexpected response".
  asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> send_via_pool(Bytes data, DataChannel channel,
                                                                             DataEncryption encryption);
  // The same, but the receiver completes on the Ack that carries this frame's sequence number (Acked),
  // or with OutOfOrder when the watch acknowledges a younger numbered frame first. For pipelined parts.
  asio::awaitable<Result<async::OneshotReceiver<AckOutcome>>> send_numbered_via_pool(
      Bytes data, DataChannel channel, DataEncryption encryption);
  // Queues the packet encrypted on the Pb channel and returns once the watch acknowledged its frame, or
  // with the pool's failure ("Ack timeout", "channel closed").
  asio::awaitable<Result<void>> send_acknowledged(const pb::WatchPacket& packet);

  // Writes the packet under the write lock and waits for the Data frame from the watch that carries the
  // same sequence number. The waiter is registered before the write. Fails with the build or write
  // error, "deadline has elapsed" or "channel closed".
  asio::awaitable<Result<ReceivedData>> request(const pb::WatchPacket& packet, DataChannel channel,
                                                DataEncryption encryption, ReplyTimeout timeout = {});
  // Writes the data (normally an encoded WatchPacket on Pb, Encrypted) under the write lock and waits for
  // the Pb packet with `key`. The waiter replaces any other for the key and is in place before the
  // write. Fails with the build or write error, "deadline has elapsed", or "channel closed" (replaced by
  // a later request, or the device went away). A request that gives up frees the key.
  asio::awaitable<Result<pb::WatchPacket>> request_proto(std::span<const std::uint8_t> data,
                                                         DataChannel channel, DataEncryption encryption,
                                                         pb::ProtoKey key, ReplyTimeout timeout = {});
  // The same for a packet: encoded, on Pb, waiting for the reply with the packet's own (type, id).
  asio::awaitable<Result<pb::WatchPacket>> request_proto(
      const pb::WatchPacket& packet, DataEncryption encryption = DataEncryption::Encrypted,
      ReplyTimeout timeout = {});
  // Waits for the next packet with `key` without sending. Fails at once with "Another request is
  // already waiting for ProtoKey (t, i)" while another wait holds the key; "Timeout waiting for ProtoKey
  // (t, i)" when none comes in time; "Failed to receive proto: sender was dropped for ProtoKey (t, i).
  // Error: channel closed" when a request for the key replaced it or the device went away.
  asio::awaitable<Result<pb::WatchPacket>> wait_proto(pb::ProtoKey key, ReplyTimeout timeout = {});

  // Called, on the receive task, for every Pb packet of the type for as long as the device lives.
  void register_packet_callback(std::uint32_t type, std::function<void(const pb::WatchPacket&)> callback);

  ReplyRegistry& replies() noexcept { return replies_; }
  // The quick apps the watch announced on this connection (empty at first).
  KnownApps& known_apps() noexcept { return known_apps_; }
  ReceiveBuffer& receive_buffer() noexcept { return receive_buffer_; }
  ReceiveQueue& receive_queue() noexcept { return *receive_queue_; }
  // The connection's own strand: the pool worker (with its writer and pacer) and the receive loop run
  // on it, so a paced piece costs one timer wake-up and one write, not hand-offs between threads.
  const asio::any_io_executor& strand() const noexcept { return strand_; }
  CommandPool& pool() noexcept { return *pool_; }
  FrameSequence& sequence() noexcept { return sequence_; }

  // Network sharing's sink for NetWork packets; emptied by disconnect.
  void set_network_sink(std::shared_ptr<NetworkSink> sink);
  std::shared_ptr<NetworkSink> network_sink() const;

  // True while a mass transfer is in its part loop.
  bool sending_mass() const noexcept { return sending_mass_.load(); }
  void set_sending_mass(bool on) noexcept { sending_mass_.store(on); }

  // Closes the link, clears CONNECTED_DEVICE when it holds this device, sends one DISCONNECT_BROADCAST
  // and emits "device-disconnected". A second call (also one racing the first) does nothing.
  asio::awaitable<Result<void>> disconnect();
  bool disconnected() const noexcept { return disconnected_.load(); }

 private:
  void start_tasks();
  // Builds the frame, registers its reply waiter through `expect`, writes under the write lock and waits;
  // `forget` frees the registration of a wait that failed.
  template <class T>
  asio::awaitable<Result<T>> write_then_receive(
      std::span<const std::uint8_t> data, DataChannel channel, DataEncryption encryption,
      ReplyTimeout timeout, const std::function<async::OneshotReceiver<T>(std::uint8_t seq)>& expect,
      const std::function<void(std::uint8_t seq)>& forget);
  std::chrono::steady_clock::duration reply_wait(ReplyTimeout timeout) const;

  const bt::BTDevice link_;
  const DeviceOptions options_;
  FrameWriter writer_;
  async::AsyncRwLock state_lock_;
  MiWearState state_;
  FrameSequence sequence_;
  async::AsyncMutex write_lock_;
  AckSlot ack_slot_;
  ReplyRegistry replies_;
  KnownApps known_apps_;
  ReceiveBuffer receive_buffer_;
  std::shared_ptr<ReceiveQueue> receive_queue_;
  asio::any_io_executor strand_;  // a strand (async::make_task_strand)
  std::shared_ptr<CommandPool> pool_;
  std::shared_ptr<async::Notify> dropped_;  // wakes the disconnect watcher when the device goes away
  mutable std::mutex sink_mutex_;
  std::shared_ptr<NetworkSink> network_sink_;
  std::atomic<bool> sending_mass_{false};
  std::atomic<bool> disconnected_{false};
};

}  // namespace tarvelin::miwear

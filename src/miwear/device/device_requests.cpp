// The pooled sends and the requests of MiWearDevice.

#include <functional>
#include <string>
#include <utility>
#include <variant>

#include "lib/async/errors.hpp"
#include "logger/log.hpp"
#include "miwear/device/miwear_device.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::device";

// Waits on the receiver, which is gone when this returns, so that the registry sees the wait as
// abandoned when it failed.
template <class T>
asio::awaitable<async::Received<T>> receive_once(async::OneshotReceiver<T> receiver,
                                                 std::chrono::steady_clock::duration wait) {
  co_return co_await receiver.receive_for(wait);
}

// Hands one command to the pool and suspends until the pool answers it, with no deadline of its
// own. The stage chosen by the caller decides which kind of PoolReply counts as success, so each
// caller inspects the variant itself.
asio::awaitable<async::Received<PoolReply>> push_and_wait(CommandPool& pool, Bytes data, DataChannel channel,
                                                          DataEncryption encryption, PooledCommandStage stage,
                                                          bool numbered_ack = false) {
  // The reply's receiver is made together with the command, so it already exists while the push is
  // suspended and an answer given that early still has somewhere to go.
  auto [command, reply] = make_pooled_command(std::move(data), channel, encryption, stage);
  command.numbered_ack = numbered_ack;
  co_await pool.push(std::move(command));
  co_return co_await reply.receive();
}

}  // namespace

// An unset timeout falls back to options_.reply_timeout; one that is set is used as it is, even
// when it is zero.
std::chrono::steady_clock::duration MiWearDevice::reply_wait(ReplyTimeout timeout) const {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout ? *timeout
                                                                                 : options_.reply_timeout);
}

asio::awaitable<Result<void>> MiWearDevice::send(std::span<const std::uint8_t> data, DataChannel channel,
                                                 DataEncryption encryption) {
  // The command is queued and must own its bytes, while the span only borrows them. An asio
  // awaitable starts when it is awaited, so the caller's bytes have to live until then.
  Bytes copy(data.begin(), data.end());
  auto reply = co_await push_and_wait(*pool_, std::move(copy), channel, encryption, PooledCommandStage::Send);
  // Failure comes in two layers: no reply was received, or the reply is a PoolFailed. The first
  // must be ruled out before the value is dereferenced.
  if (!reply.ok()) co_return async::async_error(reply.error);
  // Any reply but PoolFailed counts as success here.
  if (auto* failed = std::get_if<PoolFailed>(&*reply.value)) co_return failed->error;
  co_return ok();
}

// Returns as soon as the pool hands over the acknowledgement's receiver. Success therefore means
// that the acknowledgement can be awaited, not that it has come; the caller waits on the receiver
// and picks the deadline.
asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> MiWearDevice::send_via_pool(
    Bytes data, DataChannel channel, DataEncryption encryption) {
  auto reply = co_await push_and_wait(*pool_, std::move(data), channel, encryption,
                                      PooledCommandStage::RegisterAckUnlocked);
  if (!reply.ok()) co_return async::async_error(reply.error);
  if (auto* failed = std::get_if<PoolFailed>(&*reply.value)) co_return failed->error;
  if (auto* ack = std::get_if<PoolAckReceiver>(&*reply.value)) co_return std::move(ack->ack);
  // A reply of another kind, such as a PoolNumberedAck, carries no receiver of the promised type
  // and becomes an error.
  co_return CoreError::message("unexpected response");
}

// Works as send_via_pool does, but sets numbered_ack, so the pool must answer with
// PoolNumberedAck, whose receiver yields an AckOutcome instead of a bare Unit.
asio::awaitable<Result<async::OneshotReceiver<AckOutcome>>> MiWearDevice::send_numbered_via_pool(
    Bytes data, DataChannel channel, DataEncryption encryption) {
  auto reply = co_await push_and_wait(*pool_, std::move(data), channel, encryption,
                                      PooledCommandStage::RegisterAckUnlocked, true);
  if (!reply.ok()) co_return async::async_error(reply.error);
  if (auto* failed = std::get_if<PoolFailed>(&*reply.value)) co_return failed->error;
  if (auto* ack = std::get_if<PoolNumberedAck>(&*reply.value)) co_return std::move(ack->ack);
  co_return CoreError::message("unexpected response");
}

// With the WaitAck stage the pool's reply is the whole result, so no receiver is handed to the
// caller as the RegisterAckUnlocked sends do.
asio::awaitable<Result<void>> MiWearDevice::send_acknowledged(const pb::WatchPacket& packet) {
  // Encoding comes before the first suspension inside this coroutine, so the packet reference is
  // not read again while the command is queued.
  Bytes data = packet.encode_to_vec();
  auto reply = co_await push_and_wait(*pool_, std::move(data), DataChannel::Pb, DataEncryption::Encrypted,
                                      PooledCommandStage::WaitAck);
  if (!reply.ok()) co_return async::async_error(reply.error);
  if (auto* failed = std::get_if<PoolFailed>(&*reply.value)) co_return failed->error;
  co_return ok();
}

// The shared path of request and request_proto, which differ only in how expect registers the
// reply and forget removes it. It does not use the pool: the frame is written here under
// write_lock_.
template <class T>
asio::awaitable<Result<T>> MiWearDevice::write_then_receive(
    std::span<const std::uint8_t> data, DataChannel channel, DataEncryption encryption, ReplyTimeout timeout,
    const std::function<async::OneshotReceiver<T>(std::uint8_t seq)>& expect,
    const std::function<void(std::uint8_t seq)>& forget) {
  // Built first because the frame's sequence number is what expect and forget are given.
  auto built = co_await build_frame(data, channel, encryption);
  if (!built) co_return std::move(built).error();
  // In place before the frame goes out, so a reply that comes at once is not missed.
  auto reply = expect(built->seq);
  {
    // Held over the whole chunked write, so that no other holder of the lock can put bytes between
    // this frame's chunks. The block ends before the wait, which lets other frames go out while
    // this reply is pending.
    auto lock = co_await write_lock_.lock();
    auto written = co_await write_chunked(built->bytes);
    if (!written) {
      // Dropped before forget runs, since the callbacks remove only an abandoned wait; in the
      // other order the live receiver would keep the entry registered.
      reply = {};
      forget(built->seq);
      co_return std::move(written).error();
    }
  }
  // The deadline starts only now, so building the frame, waiting for the lock and writing are not
  // counted: with a 5 s timeout and a 3 s write the caller may wait 8 s.
  auto received = co_await receive_once(std::move(reply), reply_wait(timeout));
  if (!received.ok()) forget(built->seq);
  co_return std::move(received).into_result();
}

// Pairs the reply with the request by the sequence number of the frame that carried it, whatever
// the reply contains.
asio::awaitable<Result<ReceivedData>> MiWearDevice::request(const pb::WatchPacket& packet,
                                                            DataChannel channel, DataEncryption encryption,
                                                            ReplyTimeout timeout) {
  const Bytes data = packet.encode_to_vec();
  const std::function<async::OneshotReceiver<ReceivedData>(std::uint8_t)> expect = [this](std::uint8_t seq) {
    return replies_.expect_sequence(seq);
  };
  const std::function<void(std::uint8_t)> forget = [this](std::uint8_t seq) {
    replies_.forget_sequence_if_abandoned(seq);
  };
  co_return co_await write_then_receive<ReceivedData>(data, channel, encryption, timeout, expect, forget);
}

// Pairs the reply by its key. Both callbacks ignore the frame's sequence number, so a packet with
// this key satisfies the wait even if it was not caused by this frame.
asio::awaitable<Result<pb::WatchPacket>> MiWearDevice::request_proto(std::span<const std::uint8_t> data,
                                                                     DataChannel channel,
                                                                     DataEncryption encryption,
                                                                     pb::ProtoKey key, ReplyTimeout timeout) {
  const std::function<async::OneshotReceiver<pb::WatchPacket>(std::uint8_t)> expect =
      [this, key](std::uint8_t) { return replies_.expect_proto(key); };
  const std::function<void(std::uint8_t)> forget = [this, key](std::uint8_t) {
    replies_.forget_proto_if_abandoned(key);
  };
  co_return co_await write_then_receive<pb::WatchPacket>(data, channel, encryption, timeout, expect, forget);
}

asio::awaitable<Result<pb::WatchPacket>> MiWearDevice::request_proto(const pb::WatchPacket& packet,
                                                                     DataEncryption encryption,
                                                                     ReplyTimeout timeout) {
  const Bytes data = packet.encode_to_vec();
  // The key comes from the request itself, so this form suits replies that share the request's
  // key; for another key use the overload that takes one.
  co_return co_await request_proto(data, DataChannel::Pb, encryption, pb::ProtoKey::of(packet), timeout);
}

// Sends nothing and only waits for a packet with this key. A refused exclusive registration is
// returned at once, before any waiting.
asio::awaitable<Result<pb::WatchPacket>> MiWearDevice::wait_proto(pb::ProtoKey key, ReplyTimeout timeout) {
  auto reply = replies_.expect_proto_exclusive(key);
  if (!reply) co_return std::move(reply).error();
  TLOG_DEBUG(kTarget, "[MiWearDevice.wait_proto] Waiting for ProtoKey ({}, {})", key.type, key.id);
  auto received = co_await receive_once(std::move(*reply), reply_wait(timeout));
  if (received.ok()) {
    TLOG_DEBUG(kTarget, "[MiWearDevice.wait_proto] Received ProtoKey ({}, {})", key.type, key.id);
    co_return std::move(*received.value);
  }
  // Runs after receive_once has destroyed the receiver and before either error return, so a
  // timeout leaves no stale entry behind.
  replies_.forget_proto_if_abandoned(key);
  if (received.is(async::AsyncErrc::deadline_elapsed))
    co_return CoreError::message("Timeout waiting for ProtoKey " + proto_key_text(key));
  co_return CoreError::message("Failed to receive proto: sender was dropped for ProtoKey " +
                               proto_key_text(key) +
                               ". Error: " + async::async_error(received.error).plain_text());
}

}  // namespace tarvelin::miwear

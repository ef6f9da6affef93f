/*
 * Passes batches from many senders to one receiver through a queue of limited length. Both ends
 * share one core, and its mutex guards the queue, the sender count and the receiver flag. Whoever
 * finds the channel not ready waits in a common list; each change that could help wakes the whole
 * list, and the woken ones check again. Objects that collect completions or dropped batches are
 * declared before the lock, so they are destroyed after it is released.
 */
#include "bt/device/ble_batch_channel.hpp"

#include <algorithm>
#include <deque>
#include <mutex>

#include "lib/async/detail/wait_list.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin {
namespace detail {

using async::Unit;
using async::detail::Completions;
using async::detail::Ready;

struct BleBatchCore {
  // A capacity of 0 becomes 1, since with 0 no send could ever find room.
  explicit BleBatchCore(std::size_t cap) : capacity(std::max<std::size_t>(cap, 1)) {}

  std::mutex mutex;
  async::detail::WaitList<Unit> waiters;  // senders waiting for room and the receiver waiting for a batch
  std::uint64_t next_id = 0;
  std::deque<BleDeviceBatch> queue;
  const std::size_t capacity;
  // Starts at 1 for the sender that make_ble_batch_channel creates, whose constructor does not
  // count itself.
  std::size_t senders = 1;
  bool receiver_alive = true;

  // Every change may let any waiter go on; each checks again for itself.
  void wake_all(Completions<Unit>& done) {
    // The caller must hold the mutex.
    for (auto& w : waiters.take_all()) done.add(std::move(w), Unit{});
  }
  void cancel_waiter(std::uint64_t id) {
    Completions<Unit> done;
    std::lock_guard lock(mutex);
    // Does nothing when the waiter has already been taken by a wake-up, so it completes only one
    // way.
    if (auto w = waiters.remove(id)) done.add_failure(std::move(w), async::detail::aborted());
  }
  // A sender also goes on when the receiver has gone, to answer false instead of waiting forever.
  [[nodiscard]] bool sender_may_go_on() const { return !receiver_alive || queue.size() < capacity; }
  [[nodiscard]] bool receiver_may_go_on() const { return !queue.empty() || senders == 0; }
};

// Completes once `may_go_on` holds (checked under the lock, so no wake-up is missed) or when cancelled.
template <class Check>
asio::awaitable<std::error_code> wait_until(const std::shared_ptr<BleBatchCore>& core, Check may_go_on) {
  auto try_now = [may_go_on](BleBatchCore& c) -> std::optional<Ready<Unit>> {
    if (may_go_on(c)) return Ready<Unit>::of(Unit{});
    return std::nullopt;
  };
  auto [ec, unit] =
      co_await async::detail::async_wait<Unit>(core, async::as_tuple_awaitable, std::move(try_now));
  (void)unit;
  co_return ec;
}

}  // namespace detail

std::pair<BleBatchSender, BleBatchReceiver> make_ble_batch_channel(std::size_t capacity) {
  auto core = std::make_shared<detail::BleBatchCore>(capacity);
  return {BleBatchSender(core), BleBatchReceiver(core)};
}

BleBatchSender::BleBatchSender(const BleBatchSender& other) : core_(other.core_) {
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  ++core_->senders;
}

BleBatchSender& BleBatchSender::operator=(const BleBatchSender& other) {
  // The temporary copy counts itself in, and the move then hands that count over after leaving the
  // old channel.
  if (this != &other) *this = BleBatchSender(other);
  return *this;
}

BleBatchSender& BleBatchSender::operator=(BleBatchSender&& other) noexcept {
  if (this != &other) {
    leave();
    core_ = std::move(other.core_);
  }
  return *this;
}

BleBatchSender::~BleBatchSender() { leave(); }

void BleBatchSender::leave() {
  // Emptying core_ first makes a second call harmless, and the local pointer keeps the mutex alive
  // until the lock has ended.
  auto core = std::move(core_);
  if (!core) return;
  detail::Completions<async::Unit> done;
  std::lock_guard lock(core->mutex);
  if (--core->senders == 0) core->wake_all(done);
}

bool BleBatchSender::is_closed() const {
  if (!core_) return true;
  std::lock_guard lock(core_->mutex);
  return !core_->receiver_alive;
}

asio::awaitable<bool> BleBatchSender::send(BleDeviceBatch batch) {
  auto core = core_;
  if (!core) co_return false;
  // Being woken is no promise of room. If one slot frees while two senders wait, both wake, one
  // queues and the other waits again, its batch still unmoved.
  for (;;) {
    {
      detail::Completions<async::Unit> done;
      std::lock_guard lock(core->mutex);
      if (!core->receiver_alive) co_return false;
      if (core->queue.size() < core->capacity) {
        core->queue.push_back(std::move(batch));
        core->wake_all(done);
        co_return true;
      }
    }
    auto may_go_on = [](const detail::BleBatchCore& c) { return c.sender_may_go_on(); };
    if (co_await detail::wait_until(core, may_go_on)) co_return false;
  }
}

BleBatchReceiver& BleBatchReceiver::operator=(BleBatchReceiver&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}

void BleBatchReceiver::close() {
  auto core = std::move(core_);
  if (!core) return;
  std::deque<BleDeviceBatch> dropped;
  detail::Completions<async::Unit> done;
  std::lock_guard lock(core->mutex);
  core->receiver_alive = false;
  dropped.swap(core->queue);
  core->wake_all(done);
}

asio::awaitable<async::Received<BleDeviceBatch>> BleBatchReceiver::receive() {
  using Received = async::Received<BleDeviceBatch>;
  auto core = core_;
  if (!core) co_return Received::failed(make_error_code(async::AsyncErrc::channel_closed));
  for (;;) {
    {
      detail::Completions<async::Unit> done;
      std::lock_guard lock(core->mutex);
      // Looked at before the sender count, so batches queued before the last sender left are still
      // delivered.
      if (!core->queue.empty()) {
        auto batch = std::move(core->queue.front());
        core->queue.pop_front();
        core->wake_all(done);
        co_return Received::of(std::move(batch));
      }
      if (core->senders == 0) co_return Received::failed(make_error_code(async::AsyncErrc::channel_closed));
    }
    auto may_go_on = [](const detail::BleBatchCore& c) { return c.receiver_may_go_on(); };
    if (auto ec = co_await detail::wait_until(core, may_go_on)) {
      co_return Received::failed(ec);
    }
  }
}

}  // namespace tarvelin

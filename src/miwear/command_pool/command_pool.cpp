/*
 * Moves commands from pushers to the device. push inserts under the queue mutex and wakes the
 * worker; run alternates between take_next, which picks a command together with the device and any
 * write-lock guard, and handle, which builds the frame, registers an Ack waiter if the stage wants
 * one, writes and replies. take_next releases the queue mutex before it waits for a wake-up or the
 * write lock, so pushes can go on meanwhile. When it has to wait for the write lock, it takes that
 * first and the queue mutex second.
 */
#include "miwear/command_pool/command_pool.hpp"

#include <algorithm>
#include <string>

#include "lib/async/race.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/command_pool/channel_priority.hpp"
#include "miwear/transport/link_log.hpp"

namespace tarvelin::miwear {

namespace {

constexpr std::string_view kTarget = "app_lib::miwear::command_pool";

// Text for the log and the table only; the real wait is chosen in await_ack. Fractions are cut:
// 1.9 ms reads "1".
std::string timeout_millis_text(const std::optional<std::chrono::nanoseconds>& timeout) {
  if (!timeout) return "99999000";
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(*timeout).count());
}

nlohmann::ordered_json label(std::string text) { return nlohmann::ordered_json{{"label", std::move(text)}}; }

}  // namespace

asio::awaitable<async::AsyncMutex::Guard> CommandPool::lock_queue() {
  // Held only for a few steps at a time, so it is nearly always free: then no trip through the scheduler.
  auto guard = queue_mutex_.try_lock();
  if (!guard) guard = co_await queue_mutex_.lock();
  co_return guard;
}

asio::awaitable<void> CommandPool::push(PooledCommand command) {
  auto lock = co_await lock_queue();
  if (log::enabled(log::Level::Info)) {  // once per mass part: the text is not built for nothing
    link_log(spdlog::level::info, kTarget,
             "[CommandPool] Push new command: channel=" + std::to_string(static_cast<int>(command.channel)) +
                 " timeout=" + timeout_millis_text(command.timeout));
  }
  // Checked under the queue mutex, so no command can slip in after the worker's last clear and
  // keep its pusher waiting for a reply.
  if (stopped_) co_return;
  const std::size_t at = command_pool_find_slot(queue_, command.channel);
  queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(at), std::move(command));
  wake_.notify_one();
}

void CommandPool::stop() {
  // Set before the wake-up, so a worker parked on an empty queue finds it when it looks again.
  stopped_ = true;
  wake_.notify_one();
}

asio::awaitable<std::vector<nlohmann::ordered_json>> CommandPool::to_json_table() {
  link_log(spdlog::level::info, kTarget, "to_json_table");
  auto lock = co_await lock_queue();
  std::vector<nlohmann::ordered_json> rows;
  rows.reserve(queue_.size());
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    const PooledCommand& c = queue_[i];
    nlohmann::ordered_json row;
    row["Packet"] = label(std::string(data_channel_name(c.channel)) + " " +
                          std::string(data_encryption_name(c.encryption)));
    row["Info"] = {{"label", "CMD #" + std::to_string(i + 1)},
                   {"status", std::string(pooled_command_stage_text(c.stage))}};
    row["Timeout"] = label(c.timeout ? "Timeout: " + timeout_millis_text(c.timeout) + "ms" : "No timeout");
    row["Status"] = label("Pending");
    rows.push_back(std::move(row));
  }
  co_return rows;
}

// The shared pointer is a coroutine parameter and keeps the pool alive as long as the worker runs.
asio::awaitable<void> CommandPool::run(std::shared_ptr<CommandPool> pool, std::weak_ptr<PoolDevice> device) {
  for (;;) {
    std::optional<Taken> taken;
    const Next next = co_await pool->take_next(device, taken);
    if (next == Next::End) co_return;
    if (next == Next::Handle) co_await pool->handle(std::move(*taken));
  }
}

asio::awaitable<CommandPool::Next> CommandPool::take_next(const std::weak_ptr<PoolDevice>& weak,
                                                          std::optional<Taken>& out) {
  if (stopped_) {
    auto lock = co_await lock_queue();
    // Destroys the queued reply senders, which closes their channels.
    queue_.clear();
    co_return Next::End;
  }
  auto lock = co_await lock_queue();
  if (queue_.empty()) {
    // Released before parking; otherwise push could not get in to queue the command this waits
    // for.
    lock.unlock();
    co_await wake_.notified();
    co_return Next::Retry;
  }
  auto device = weak.lock();
  if (!device) {
    queue_.pop_front();  // dropped: its reply channel closes
    co_return Next::End;
  }
  // Needs the queue mutex held, so that the iterator stays valid until the erase. The command is
  // moved out first, and the guard travels with it into handle.
  auto take = [&](std::deque<PooledCommand>::iterator it, async::AsyncMutex::Guard guard) {
    out.emplace(Taken{std::move(*it), device, std::move(guard)});
    queue_.erase(it);
    return Next::Handle;
  };
  if (!stage_takes_write_lock(queue_.front().stage)) co_return take(queue_.begin(), {});
  // Only tries the lock: waiting here would hold the queue mutex and block the very push the
  // lock's holder may depend on.
  if (auto guard = device->write_lock().try_lock()) co_return take(queue_.begin(), std::move(guard));

  // The write lock is held elsewhere. A command that does not need it may be what the holder waits for.
  auto lock_free = std::find_if(queue_.begin(), queue_.end(),
                                [](const PooledCommand& c) { return !stage_takes_write_lock(c.stage); });
  // From Send, WaitAck, RegisterAck(true) this takes the third; the other two keep their places.
  if (lock_free != queue_.end()) co_return take(lock_free, {});
  lock.unlock();
  auto first = co_await async::first_of(device->write_lock().lock(), wake_.notified());
  // A push or stop came first. Starting over lets a new lock-free command be found while the write
  // lock is still held elsewhere.
  if (first.index() == 1) co_return Next::Retry;
  auto guard = std::move(std::get<0>(first));
  lock = co_await lock_queue();
  if (queue_.empty()) co_return Next::Retry;
  // Takes whatever is in front now, which may be a more urgent command pushed during the wait.
  co_return take(queue_.begin(), std::move(guard));
}

asio::awaitable<void> CommandPool::handle(Taken taken) {
  PooledCommand& command = taken.command;
  PoolDevice& device = *taken.device;
  // Built only once the command's turn has come, so sequence numbers follow the order of writing
  // rather than of pushing.
  auto built = co_await device.build_frame(command.data, command.channel, command.encryption);
  if (!built) {
    link_log(spdlog::level::warn, kTarget, "[CommandPool] Cannot build frame: " + built.error().full_text());
    command.reply.send(PoolFailed{std::move(built).error()});
    co_return;
  }
  std::optional<async::OneshotReceiver<async::Unit>> ack;
  std::optional<async::OneshotReceiver<AckOutcome>> numbered;
  // numbered_ack has no effect on Send and WaitAck; a WaitAck command with the flag set still uses
  // the single waiter.
  if (command.numbered_ack && command.stage != PooledCommandStage::Send &&
      command.stage != PooledCommandStage::WaitAck) {
    // Registered after the build, which supplies the sequence number, and before the write, since
    // the Ack may arrive before write_chunked returns.
    numbered = device.ack_slot().register_numbered(built->seq);
  } else if (command.stage != PooledCommandStage::Send) {
    ack = device.ack_slot().register_waiter();
  }
  auto written = co_await device.write_chunked(built->bytes);
  if (!written) {
    link_log(spdlog::level::warn, kTarget,
             "[CommandPool] Write of frame seq " + std::to_string(built->seq) +
                 " failed: " + written.error().full_text());
    // The transfer behind a numbered waiter ends with this failure; its older waiters must not linger.
    if (numbered) device.ack_slot().drop_numbered();
    co_return;
  }
  switch (command.stage) {
    case PooledCommandStage::Send:
      // Released before the reply, so a pusher that resumes can take the write lock at once.
      taken.write_guard.unlock();
      command.reply.send(PoolDone{});
      break;
    case PooledCommandStage::RegisterAckLocked:
    case PooledCommandStage::RegisterAckUnlocked:
      // Usually empty for RegisterAckUnlocked, but held when that command reached the front while
      // take_next was waiting for the lock.
      taken.write_guard.unlock();
      // The pusher (a mass transfer queueing its next part) goes on right here, with nothing of this
      // command left to do: its next part is queued before this worker looks again, and no hand-off
      // through the scheduler is paid per part.
      if (numbered) {
        command.reply.send_inline(PoolNumberedAck{std::move(*numbered)});
      } else {
        command.reply.send_inline(PoolAckReceiver{std::move(*ack)});
      }
      break;
    case PooledCommandStage::WaitAck: {
      // The write lock stays held during this wait, so other frames that need it queue up until
      // the Ack or the timeout.
      auto acked = co_await await_ack(*ack, command.timeout);
      taken.write_guard.unlock();
      command.reply.send(acked ? PoolReply(PoolDone{}) : PoolReply(PoolFailed{std::move(acked).error()}));
      break;
    }
  }
}

asio::awaitable<Result<void>> CommandPool::await_ack(async::OneshotReceiver<async::Unit>& ack,
                                                     std::optional<std::chrono::nanoseconds> timeout) {
  // Only a missing timeout selects the default; an explicit zero is passed on as zero.
  const auto wait = timeout ? *timeout : options_.default_ack_timeout;
  auto r = co_await ack.receive_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
  if (r.ok()) co_return ok();
  // An elapsed deadline gets its own message; other receive errors, such as a closed channel, pass
  // through below.
  if (r.is(async::AsyncErrc::deadline_elapsed)) co_return CoreError::message("Ack timeout");
  co_return async::async_error(r.error);
}

}  // namespace tarvelin::miwear

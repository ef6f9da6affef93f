/*
 * Loops over a race between a timer and the disconnect notice. A tick samples two meters that are
 * filled elsewhere and hands both rates to a sink; a notice ends the loop.
 */
#include "miwear/network_stack/meter/run_bandwidth_meter.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "app/events.hpp"
#include "lib/async/race.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr const char* kTarget = "app_lib::miwear::network_stack";

// Drops the wait's error code, so a cancelled wait yields no exception, and returns a value that
// the race can carry.
asio::awaitable<async::Unit> tick(asio::steady_timer& timer) {
  co_await timer.async_wait(async::as_tuple_awaitable);
  co_return async::Unit{};
}

}  // namespace

void emit_network_speed(const NetWorkSpeed& speed) {
  if (Shell* shell = current_shell()) (void)emit_event(*shell, "network-speed", speed);
}

asio::awaitable<void> run_bandwidth_meter(SharedMeter write, SharedMeter read,
                                          std::chrono::nanoseconds window,
                                          async::BroadcastReceiver<async::DisconnectNotice> disconnect,
                                          SpeedSink sink, std::chrono::nanoseconds period) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // Each deadline is the previous one plus a period, so a late tick is followed by quick ones.
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // With a 1 s period and a sink that returns 2.5 s after the start, the deadlines at 1 s and 2
    // s fire at once and the one at 3 s is waited for.
    timer.expires_at(next);
    auto ticked = tick(timer);
    auto gone = disconnect.recv();
    auto first = co_await async::first_of(std::move(ticked), std::move(gone));
    // Index 1 is the second awaitable handed to the race, the disconnect.
    if (first.index() == 1) {
      TLOG_INFO(kTarget, "[BandwidthMeter] Device disconnected, stopping network meter");
      co_return;
    }
    NetWorkSpeed speed;
    speed.write = write->rate(window);
    speed.read = read->rate(window);
    sink(speed);
    next += period;
  }
}

}  // namespace tarvelin::network_stack

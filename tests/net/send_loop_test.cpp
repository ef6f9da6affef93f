// The send loop: packets go out one at a time and in order; a disconnect abandons the send in flight
// and ends the loop.

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/helpers_log_capture.hpp"
#include "lib/async/broadcast.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/network_stack/ip_stack.hpp"
#include "miwear/network_stack/tun_device.hpp"

namespace tarvelin::network_stack {
namespace {

struct Rig {
  std::shared_ptr<PacketChannel> inbound, outbound;
  std::shared_ptr<MiWearTunDevice> device;
  async::BroadcastSender<async::DisconnectNotice> disconnect{4};
  Rig() {
    auto ex = async::async_runtime().executor();
    inbound = std::make_shared<PacketChannel>(ex, kTunQueueCapacity);
    outbound = std::make_shared<PacketChannel>(ex, kTunQueueCapacity);
    device = std::make_shared<MiWearTunDevice>(inbound, outbound, std::make_shared<BandwidthMeter>(),
                                               std::make_shared<BandwidthMeter>(), std::nullopt);
  }
  // Runs the loop from the shared runtime (on `loop_on` if given); the future is ready when it has ended.
  std::future<void> start(PacketSend send, asio::any_io_executor loop_on = {}) {
    auto done = std::make_shared<std::promise<void>>();
    auto ended = done->get_future();
    async::spawn([](std::shared_ptr<PacketChannel> out, PacketSend s, std::shared_ptr<MiWearTunDevice> d,
                    async::BroadcastReceiver<async::DisconnectNotice> rx, asio::any_io_executor on,
                    std::shared_ptr<std::promise<void>> p) -> asio::awaitable<void> {
      co_await send_loop(std::move(out), std::move(s), std::move(d), std::move(rx), std::move(on));
      p->set_value();
    }(outbound, std::move(send), device, disconnect.subscribe(), std::move(loop_on), done));
    return ended;
  }
};

// Writes packets {0x45, i} for i < n, waits until the loop has sent them, closes the device, and expects
// the loop to end with exactly those packets sent, in order.
void write_numbered_then_expect_them_sent(Rig& rig, std::future<void>& ended, std::mutex& m,
                                          const std::vector<Packet>& sent, std::uint8_t n) {
  for (std::uint8_t i = 0; i < n; ++i) {
    const std::uint8_t one[] = {0x45, i};
    while (!rig.device->write(one)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto count = [&] {
    std::lock_guard l(m);
    return sent.size();
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() < n && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  rig.device->close();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(count(), std::size_t{n});
  for (std::uint8_t i = 0; i < n; ++i) EXPECT_EQ(sent[i], (Packet{0x45, i}));
}

TEST(SendLoop, SendsInOrderUntilTheQueueCloses) {
  Rig rig;
  std::mutex m;
  std::vector<Packet> sent;
  auto ended = rig.start([&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
    std::lock_guard l(m);
    sent.emplace_back(p.begin(), p.end());
    co_return ok();
  });
  write_numbered_then_expect_them_sent(rig, ended, m, sent, 50);
}

// A full queue holds more packets than the loop sends in one turn: every one goes out, in order.
TEST(SendLoop, SendsEveryPacketOfAFullQueueInOrder) {
  Rig rig;
  std::mutex m;
  std::vector<Packet> sent;
  std::atomic<bool> release{false};
  auto ended = rig.start([&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
    // The first send waits until the queue behind it is full.
    while (!release.load()) {
      asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
      (void)co_await tick.async_wait(async::as_tuple_awaitable);
    }
    std::lock_guard l(m);
    sent.emplace_back(p.begin(), p.end());
    co_return ok();
  });
  constexpr int kPackets = 1000;
  auto packet = [](int i) {
    return Packet{0x45, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)};
  };
  int written = 0;
  const auto full_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < full_by) {
    if (rig.device->write(packet(written))) {
      ++written;
    } else if (written > static_cast<int>(kTunQueueCapacity)) {
      break;  // the loop holds the first packet and the queue is full
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_GT(written, static_cast<int>(kTunQueueCapacity));
  release = true;
  while (written < kPackets) {
    if (rig.device->write(packet(written))) {
      ++written;
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  auto count = [&] {
    std::lock_guard l(m);
    return sent.size();
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count() < static_cast<std::size_t>(kPackets) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  rig.device->close();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  ASSERT_EQ(count(), static_cast<std::size_t>(kPackets));
  for (int i = 0; i < kPackets; ++i) EXPECT_EQ(sent[static_cast<std::size_t>(i)], packet(i)) << i;
}

// The loop in the race itself, and on the network thread as a session runs it.
class SendLoopOn : public ::testing::TestWithParam<bool> {
 protected:
  asio::any_io_executor loop_on() const { return GetParam() ? network_executor() : asio::any_io_executor{}; }
};

TEST_P(SendLoopOn, ADisconnectAbandonsTheSendInFlight) {
  Rig rig;
  testing::LogCapture log;
  std::atomic<int> started{0};
  auto ended = rig.start(
      [&](std::span<const std::uint8_t>) -> asio::awaitable<Result<void>> {
        ++started;
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(1));
        (void)co_await never.async_wait(async::as_tuple_awaitable);
        co_return ok();
      },
      loop_on());
  const std::uint8_t one[] = {0x45, 1};
  ASSERT_TRUE(rig.device->write(one));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (started == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(started.load(), 1);
  EXPECT_NE(ended.wait_for(std::chrono::milliseconds(100)), std::future_status::ready);
  rig.disconnect.send({});
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(log.mentions("[MiWearTunDevice] Aborted send due to disconnect"));
}

// Sends that complete at once and sends that wait, alternating: all go out, in order, on either executor.
TEST_P(SendLoopOn, SendsInOrderWhetherASendWaitsOrNot) {
  Rig rig;
  std::mutex m;
  std::vector<Packet> sent;
  auto ended = rig.start(
      [&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
        if (p[1] % 2) {
          asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::microseconds(200));
          (void)co_await tick.async_wait(async::as_tuple_awaitable);
        }
        std::lock_guard l(m);
        sent.emplace_back(p.begin(), p.end());
        co_return ok();
      },
      loop_on());
  write_numbered_then_expect_them_sent(rig, ended, m, sent, 200);
}

INSTANTIATE_TEST_SUITE_P(Executors, SendLoopOn, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "NetworkThread" : "InTheRace";
                         });

}  // namespace
}  // namespace tarvelin::network_stack

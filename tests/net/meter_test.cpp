/*
 * Checks how BandwidthMeter turns recorded byte counts into a rate, and how run_bandwidth_meter
 * reports that rate until a disconnect. The first two tests move a fake clock by hand, so ages are
 * exact and nothing sleeps. The last one runs the reporting loop in real time: the sink collects
 * values under a mutex, the third report releases the test, and only then is the disconnect sent
 * and the loop's end awaited.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "lib/async/disconnect.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/network_stack/meter/run_bandwidth_meter.hpp"

namespace tarvelin::network_stack {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthMeter::Clock;

// The returned function keeps a pointer to this object, so the clock must outlive the meter and
// stay where it is.
struct FakeClock {
  Clock::time_point now{Clock::duration(1000s)};
  BandwidthMeter::Now fn() {
    return [this] { return now; };
  }
};

constexpr auto kWindow = 5s;

TEST(BandwidthMeter, RatesOverTheWindow) {
  struct Sample {
    Clock::duration at;
    std::uint64_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Sample> samples;
    Clock::duration rate_at;
    double rate;
  };
  // With five samples the sum is 5000 bytes and the oldest is 4 s old, hence 1250. In the
  // nanosecond case only the second sample is left, 1 ns old, so the 1 ms floor divides its 1000
  // bytes.
  const Case cases[] = {
      {"nothing recorded", {}, 0s, 0.0},
      {"no traffic for longer than the window", {{0s, 4000}}, 5s + 1ns, 0.0},
      {"one packet just before the tick: age floor of 1 ms", {{0s, 1500}}, 100us, 1'500'000.0},
      {"divisor is the oldest sample's age",
       {{0s, 1000}, {1s, 1000}, {2s, 1000}, {3s, 1000}, {4s, 1000}},
       4s,
       1250.0},
      {"a sample exactly a window old stays", {{0s, 1000}, {5s, 1000}}, 5s, 400.0},
      {"older by a nanosecond it goes", {{0s, 1000}, {5s, 1000}}, 5s + 1ns, 1000.0 / 0.001},
      {"zero-byte samples count as no traffic", {{0s, 0}}, 1s, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    const auto start = clock.now;
    BandwidthMeter meter(clock.fn());
    for (const auto& s : c.samples) {
      clock.now = start + s.at;
      meter.record(kWindow, s.bytes);
    }
    clock.now = start + c.rate_at;
    EXPECT_DOUBLE_EQ(meter.rate(kWindow), c.rate);
  }
}

TEST(BandwidthMeter, RecordPrunesSoMemoryStaysBounded) {
  FakeClock clock;
  BandwidthMeter meter(clock.fn());
  for (int i = 0; i < 100; ++i) {
    meter.record(kWindow, 1'000'000);
    clock.now += 1s;
  }
  // The loop also advances after the last record. Without this step back the oldest of the six
  // samples would be 6 s old and drop out, giving 5 MB over 5 s.
  clock.now -= 1s;
  // Six samples (t-5 .. t) remain: 6 MB over 5 s.
  EXPECT_DOUBLE_EQ(meter.rate(kWindow), 6'000'000.0 / 5.0);
}

TEST(RunBandwidthMeter, ReportsEveryPeriodUntilTheDisconnect) {
  auto write = std::make_shared<BandwidthMeter>();
  auto read = std::make_shared<BandwidthMeter>();
  read->record(kWindow, 100);
  std::mutex m;
  std::vector<NetWorkSpeed> seen;
  async::BroadcastSender<async::DisconnectNotice> disconnect(4);
  std::promise<void> three;
  auto done = async::block_on([&]() -> asio::awaitable<std::future<void>> {
    std::promise<void> ended;
    auto future = ended.get_future();
    // The lambda captures nothing and takes its state as parameters: those live in the coroutine
    // frame, while captures would die with the temporary lambda.
    async::spawn([](SharedMeter w, SharedMeter r, async::BroadcastReceiver<async::DisconnectNotice> rx,
                    SpeedSink sink, std::promise<void> p) -> asio::awaitable<void> {
      co_await run_bandwidth_meter(w, r, kWindow, std::move(rx), sink, 20ms);
      p.set_value();
    }(
                                                              write, read, disconnect.subscribe(),
                                                              [&](const NetWorkSpeed& s) {
                                                                std::lock_guard lock(m);
                                                                seen.push_back(s);
                                                                // Equality, not >=: later reports may still arrive,
                                                                // and setting a promise twice throws.
                                                                if (seen.size() == 3) three.set_value();
                                                              },
                                                              std::move(ended)));
    co_return future;
  }());
  three.get_future().wait();
  disconnect.send({});
  done.wait();
  std::lock_guard lock(m);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen[0].write, 0.0);
  EXPECT_GT(seen[0].read, 0.0);
}

}  // namespace
}  // namespace tarvelin::network_stack

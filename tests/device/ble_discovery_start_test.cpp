// Starting a BLE discovery through the installed central: started, failed to start, or no central.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bt/device/ble_central.hpp"
#include "bt/device/ble_discovery.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin {
namespace {

using namespace std::chrono_literals;

// Reports its start only after a pause, as an adapter does, then delivers its batches from a task of its own.
class FakeBleCentral final : public BleCentral {
 public:
  // An empty start_error makes the start succeed; a text makes it fail with that text.
  FakeBleCentral(std::optional<std::string> start_error, std::vector<BleDeviceBatch> batches)
      : start_error_(std::move(start_error)), batches_(std::move(batches)) {}

  asio::awaitable<Result<void>> start_discovery(BleBatchSender sender) override {
    // The pause exposes a caller that returns without waiting for the outcome: started() would
    // still be false when the test looks.
    co_await async::sleep_for(20ms);
    // On this path the sender is destroyed with the coroutine and no batch is sent. That closes
    // the channel, so a reader ends at once with nothing.
    if (start_error_) co_return CoreError::message(*start_error_);
    started_ = true;
    // deliver gets its own copy of the batches and owns the sender, so it touches no member and
    // may run on after this call has returned.
    async::spawn(deliver(std::move(sender), batches_));
    co_return ok();
  }

  [[nodiscard]] bool started() const { return started_; }

  // Only discovery is exercised here.
  asio::awaitable<Result<void>> stop_discovery() override { co_return unused(); }
  asio::awaitable<Result<void>> connect(std::string) override { co_return unused(); }
  std::optional<BlePeripheral> connected_peripheral() override { return std::nullopt; }
  asio::awaitable<Result<std::vector<BleService>>> discover_services() override { co_return unused(); }
  Result<void> subscribe(const std::string&, BleNotification) override { return unused(); }
  void set_link_lost_listener(std::function<void(CoreError)>) override {}
  asio::awaitable<Result<void>> write(std::string, std::vector<std::uint8_t>) override { co_return unused(); }
  asio::awaitable<Result<void>> disconnect() override { co_return unused(); }

 private:
  // Stops early when the reader has gone. Its sender is released when the task ends, and that
  // tells the reader that no more batches will come.
  static asio::awaitable<void> deliver(BleBatchSender sender, std::vector<BleDeviceBatch> batches) {
    for (auto& b : batches) {
      if (!co_await sender.send(std::move(b))) co_return;
    }
  }

  // ADD_FAILURE marks the test as failed without leaving the function, so the caller still gets an
  // error to return.
  static CoreError unused() {
    ADD_FAILURE() << "not part of discovery";
    return CoreError::message("unused");
  }

  std::optional<std::string> start_error_;
  std::vector<BleDeviceBatch> batches_;
  // Atomic because the start runs as a task of the async runtime while the test thread reads the
  // flag.
  std::atomic<bool> started_{false};
};

// Every batch until the channel closes (or a bound on the wait runs out, which fails the test).
std::vector<BleDeviceBatch> drain(BleBatchReceiver& rx) {
  std::vector<BleDeviceBatch> out;
  for (;;) {
    // The closure is a temporary that lives until block_on returns, so the coroutine may use rx by
    // reference. A timeout also ends the loop, but it is not channel_closed and therefore fails
    // the expectation.
    auto r = async::block_on([&]() -> asio::awaitable<async::Received<BleDeviceBatch>> {
      co_return co_await async::with_timeout(rx.receive(), 5s);
    }());
    if (!r.ok()) {
      EXPECT_TRUE(r.is(async::AsyncErrc::channel_closed)) << r.error.message();
      return out;
    }
    out.push_back(std::move(*r.value));
  }
}

struct DiscoveryCase {
  const char* name;
  bool installed;
  std::optional<std::string> start_error;
  std::optional<std::string> expected_error;  // full form
};

class BleDiscoveryStart : public ::testing::TestWithParam<DiscoveryCase> {
 protected:
  // The installed central is shared by the whole process. Left in place, it would be found by the
  // case that needs none.
  void TearDown() override { install_ble_central(nullptr); }
};

TEST_P(BleDiscoveryStart, ReportsTheStartAndDeliversOnlyAfterASuccessfulOne) {
  const auto& c = GetParam();
  const std::vector<BleDeviceBatch> batches = {
      {{"AA:BB:CC:DD:EE:01", "Band 9", -51}},
      {{"AA:BB:CC:DD:EE:01", "Band 9", -50}, {"AA:BB:CC:DD:EE:02", "", std::nullopt}},
  };
  // Created in every case but installed only when the case asks for it. The test keeps its own
  // pointer to query started() afterwards.
  auto central = std::make_shared<FakeBleCentral>(c.start_error, batches);
  if (c.installed) install_ble_central(central);

  // Capacity 1 is less than the two batches, so the delivery cannot finish before drain starts
  // reading. The start has to be reported without waiting for the whole delivery.
  auto [tx, rx] = make_ble_batch_channel(1);
  auto result = start_ble_discovery(std::move(tx));

  if (c.expected_error) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().full_text(), *c.expected_error);
    // Also proves that a failed start lets go of the sender: if one were kept, drain would run
    // into its time limit.
    EXPECT_TRUE(drain(rx).empty());
  } else {
    ASSERT_TRUE(result.ok()) << result.error().full_text();
    EXPECT_TRUE(central->started()) << "returned before the central reported its start";
    EXPECT_EQ(drain(rx), batches);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BleDiscoveryStart,
                         ::testing::Values(DiscoveryCase{"Started", true, std::nullopt, std::nullopt},
                                           DiscoveryCase{"BluetoothOff", true, "Bluetooth is off",
                                                         "Failed to start BLE discover: Bluetooth is off"},
                                           DiscoveryCase{"NoBlePlugin", false, std::nullopt,
                                                         "BLE plug-in is not set up"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarvelin

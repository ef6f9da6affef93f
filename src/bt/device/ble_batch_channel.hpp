#pragma once
// The bounded channel that carries batches of discovered BLE devices from the central to a scan: many
// senders, one receiver.
//
// Contract:
// - send(batch) waits while `capacity` batches are queued, so a slow reader holds the central back. It
//   answers true once the batch is queued, false (dropping it) when the receiver has gone or the wait was
//   cancelled.
// - receive() completes with the next batch in the order queued; once every sender has gone and nothing is
//   left, with channel_closed; when cancelled from outside, with operation_aborted, taking nothing.
// - Senders are copied for each task that sends; the receiver is move-only and its end closes the channel,
//   dropping what it did not take. Any thread, any executor.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/async/errors.hpp"

namespace tarvelin {

// One discovered device as the central reports it.
struct BlePeripheral {
  std::string address;
  std::string name;
  std::optional<std::int16_t> rssi;  // signal strength in dBm, when reported
  friend bool operator==(const BlePeripheral&, const BlePeripheral&) = default;
};

using BleDeviceBatch = std::vector<BlePeripheral>;

namespace detail {
struct BleBatchCore;
}

class BleBatchSender;
class BleBatchReceiver;
// A channel that queues at most `capacity` batches (at least one).
std::pair<BleBatchSender, BleBatchReceiver> make_ble_batch_channel(std::size_t capacity);

class BleBatchSender {
 public:
  BleBatchSender() = default;
  BleBatchSender(const BleBatchSender& other);
  BleBatchSender& operator=(const BleBatchSender& other);
  BleBatchSender(BleBatchSender&& other) noexcept = default;
  BleBatchSender& operator=(BleBatchSender&& other) noexcept;
  ~BleBatchSender();

  asio::awaitable<bool> send(BleDeviceBatch batch);
  // True when the receiver has gone, so a send would be dropped.
  [[nodiscard]] bool is_closed() const;

 private:
  friend std::pair<BleBatchSender, BleBatchReceiver> make_ble_batch_channel(std::size_t capacity);
  explicit BleBatchSender(std::shared_ptr<detail::BleBatchCore> core) : core_(std::move(core)) {}
  void leave();

  std::shared_ptr<detail::BleBatchCore> core_;
};

class BleBatchReceiver {
 public:
  BleBatchReceiver() = default;
  BleBatchReceiver(BleBatchReceiver&& other) noexcept = default;
  BleBatchReceiver& operator=(BleBatchReceiver&& other) noexcept;
  ~BleBatchReceiver() { close(); }

  asio::awaitable<async::Received<BleDeviceBatch>> receive();
  // Ends the channel from this side: senders answer false from now on.
  void close();

 private:
  friend std::pair<BleBatchSender, BleBatchReceiver> make_ble_batch_channel(std::size_t capacity);
  explicit BleBatchReceiver(std::shared_ptr<detail::BleBatchCore> core) : core_(std::move(core)) {}

  std::shared_ptr<detail::BleBatchCore> core_;
};

}  // namespace tarvelin

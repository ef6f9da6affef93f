/*
 * Lets code that sends requests and mass parts run against scripted answers, with what it sent
 * kept for inspection. Parts sent by either pool method share one count starting at 1, and that
 * number decides whether a part fails, is acknowledged, is left unanswered or is reported out of
 * order. Proto waiters hold a key in the registered set while they live and take their packet from
 * final_packets. The containers have no lock, so the test must not change them while another
 * thread is using the device.
 */
#pragma once
// A ServiceDevice without a link: replies come from queues the test fills, mass parts are recorded and
// acknowledged at once unless the test says otherwise, and the state lives in the object.

#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "miwear/device/service_device.hpp"

namespace tarvelin::test_util {

class FakeServiceDevice final : public miwear::ServiceDevice {
 public:
  // Its key stays registered until destruction, which frees it for the next waiter. It refers back
  // to the device and so must not outlive it.
  struct Waiter final : miwear::ProtoWaiter {
    explicit Waiter(FakeServiceDevice& d, pb::ProtoKey k) : device(d), key(k) {}
    ~Waiter() override { device.registered.erase(key); }
    asio::awaitable<Result<pb::WatchPacket>> wait(std::chrono::milliseconds) override {
      // The given timeout is not used: a missing packet fails at once. A found packet stays in the
      // map, so waiting again returns it again.
      auto found = device.final_packets.find(key);
      if (found == device.final_packets.end()) co_return CoreError::message("Timeout waiting for ProtoKey");
      co_return found->second;
    }
    FakeServiceDevice& device;
    pb::ProtoKey key;
  };

  asio::awaitable<Result<miwear::ReceivedData>> request(const pb::WatchPacket& packet, miwear::DataEncryption,
                                                        std::chrono::milliseconds) override {
    requests.push_back(packet);
    if (answer_request) co_return answer_request(packet);
    co_return next(sequence_replies);
  }
  asio::awaitable<Result<pb::WatchPacket>> request_proto(const pb::WatchPacket& packet,
                                                         std::chrono::milliseconds) override {
    requests.push_back(packet);
    co_return next(proto_replies);
  }
  Result<std::unique_ptr<miwear::ProtoWaiter>> expect_proto(pb::ProtoKey key) override {
    if (!registered.insert(key).second) return CoreError::message("Another request is already waiting");
    // Zero here means that the waiter was registered before the first part went out, which lets a
    // test check that order.
    registered_before_parts = parts.size();
    return std::unique_ptr<miwear::ProtoWaiter>(std::make_unique<Waiter>(*this, key));
  }
  asio::awaitable<Result<async::OneshotReceiver<async::Unit>>> send_via_pool(
      miwear::Bytes data, miwear::DataChannel, miwear::DataEncryption) override {
    // Notes the flag as it stands when this part is queued, so a test can tell whether
    // set_sending_mass was on for each part.
    sending_during_parts.push_back(sending_mass);
    parts.push_back(std::move(data));
    // The part is already stored, so parts.size() is its own number: with fail_part at 3, the
    // third part fails yet still appears in parts.
    if (fail_part && *fail_part == parts.size()) co_return CoreError::message("channel closed");
    auto [tx, rx] = async::make_oneshot<async::Unit>();
    // For an unacked part nothing is sent, and the sender is dropped when this coroutine ends.
    if (!unacked.count(parts.size())) tx.send(async::Unit{});
    // Runs after the Ack is sent but before the caller holds the receiver, so the hook can change
    // how later parts are treated.
    if (on_part) on_part(parts.size());
    co_return std::move(rx);
  }
  asio::awaitable<Result<async::OneshotReceiver<miwear::AckOutcome>>> send_numbered_via_pool(
      miwear::Bytes data, miwear::DataChannel, miwear::DataEncryption) override {
    sending_during_parts.push_back(sending_mass);
    parts.push_back(std::move(data));
    // The count includes parts sent without a number: after two of those, the first numbered part
    // is recorded as 3.
    numbered_parts.push_back(parts.size());
    if (fail_part && *fail_part == parts.size()) co_return CoreError::message("channel closed");
    auto [tx, rx] = async::make_oneshot<miwear::AckOutcome>();
    // Checked first, so a part listed in both sets is answered OutOfOrder rather than left
    // waiting.
    if (out_of_order.count(parts.size())) {
      tx.send(miwear::AckOutcome::OutOfOrder);
    } else if (!unacked.count(parts.size())) {
      tx.send(miwear::AckOutcome::Acked);
    }
    if (on_part) on_part(parts.size());
    co_return std::move(rx);
  }
  asio::awaitable<MiWearState> state() override { co_return state_record; }
  asio::awaitable<void> change_state(const std::function<void(MiWearState&)>& change) override {
    // Applied directly to the record, so the change is visible as soon as the coroutine has run.
    change(state_record);
    co_return;
  }
  async::AsyncMutex& write_lock() override { return write_lock_; }
  void set_sending_mass(bool on) override { sending_mass = on; }

  std::deque<Result<miwear::ReceivedData>> sequence_replies;
  // When set, answers every request() in place of the queue.
  std::function<Result<miwear::ReceivedData>(const pb::WatchPacket&)> answer_request;
  std::deque<Result<pb::WatchPacket>> proto_replies;
  std::map<pb::ProtoKey, pb::WatchPacket> final_packets;  // what each ProtoWaiter gets
  std::set<std::size_t> unacked;                          // parts (counted from 1) whose Ack never comes
  std::optional<std::size_t> fail_part;                   // a part whose queueing fails
  std::set<std::size_t> out_of_order;                     // numbered parts answered OutOfOrder
  std::vector<std::size_t> numbered_parts;                // parts sent with a numbered waiter
  std::function<void(std::size_t)> on_part;

  std::vector<pb::WatchPacket> requests;
  std::vector<miwear::Bytes> parts;
  std::vector<bool> sending_during_parts;
  std::set<pb::ProtoKey> registered;
  std::size_t registered_before_parts = 0;
  MiWearState state_record;
  bool sending_mass = false;

 private:
  template <class T>
  static Result<T> next(std::deque<Result<T>>& q) {
    // An empty queue stands for a reply that never came, and it fails immediately without using up
    // the timeout.
    if (q.empty()) return CoreError::message("deadline has elapsed");
    Result<T> r = std::move(q.front());
    q.pop_front();
    return r;
  }
  async::AsyncMutex write_lock_;
};

}  // namespace tarvelin::test_util

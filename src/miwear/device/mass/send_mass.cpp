/*
 * Carries one encoded body to the watch as numbered parts and succeeds only once the watch has
 * acknowledged them. send_mass asks for the slice limit, plans the parts, looks up the resume
 * point and runs the part loop under the device's write lock. The loop keeps parts awaiting an Ack
 * in a deque, oldest first, and settles them from the front, so the resume record and the progress
 * callback move in part order. One disconnect receiver serves the loop's checks and waits. When
 * the loop fails, Acks that had already come in are still counted.
 */
#include "miwear/device/mass/send_mass.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <type_traits>
#include <variant>

#include "config/config_store.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/race.hpp"
#include "lib/async/runtime.hpp"
#include "logger/log.hpp"
#include "miwear/device/mass/mass_inner_data.hpp"
#include "miwear/device/mass/mass_parts.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/reply_member.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::device::mass";

using DisconnectReceiver = async::BroadcastReceiver<async::DisconnectNotice>;

CoreError disconnected() { return CoreError::message("Device disconnected during mass send"); }

std::string part_text(std::uint16_t part, std::uint16_t total) {
  return std::to_string(part) + "/" + std::to_string(total);
}

// Anything at all on the disconnect receiver (a notice, a lag report, its closing) means the device went.
bool disconnect_seen(DisconnectReceiver& rx) { return !rx.try_recv().is(async::AsyncErrc::channel_empty); }

// What stays fixed during one transfer. The body is borrowed, so the caller's MassBody must
// outlive the part loop; the key must describe the same plan, or a resume would continue with
// differently cut parts.
struct Transfer {
  const MassBody* body = nullptr;
  MassPartPlan plan;
  MassResumeKey key;
};

asio::awaitable<Result<std::uint32_t>> prepare(ServiceDevice& device, const MassBody& body,
                                               std::chrono::milliseconds timeout) {
  const pb::WatchPacket request = mass::make_prepare_request(body.data_type(), body.md5(), body.length());
  auto reply = co_await device.request_proto(request, timeout);
  if (!reply) co_return std::move(reply).error().context("Mass prepare request_proto call failed");
  co_return mass_prepare_slice_length(*reply);
}

CoreError not_acknowledged(std::uint16_t part, std::uint16_t total, const std::string& cause) {
  return CoreError::message("Mass data part " + part_text(part, total) + " was not acknowledged: " + cause);
}

// Built only when a part fails: the text is not made for every part that goes out.
CoreError send_failed(CoreError cause, std::uint16_t part, std::uint16_t total) {
  return std::move(cause).context("Failed to send mass data part " + part_text(part, total));
}

// A part written and waiting for its Ack: any Ack (window 1) or the one with its sequence number.
struct InFlight {
  std::uint16_t part = 0;
  std::size_t len = 0;
  std::optional<async::OneshotReceiver<async::Unit>> any_ack;
  std::optional<async::OneshotReceiver<AckOutcome>> numbered_ack;
};

// What an arrived acknowledgement says: nothing when it is fine, else why the part failed.
std::optional<std::string> ack_fault(const async::Unit&) { return std::nullopt; }
// This overload and the one for Unit let wait_ack serve both kinds of receiver. Only here can an
// answer that did arrive still mean failure.
std::optional<std::string> ack_fault(AckOutcome outcome) {
  if (outcome == AckOutcome::Acked) return std::nullopt;
  return std::string("the watch acknowledged a later part first");
}

// Waits for the watch's acknowledgement of one part, or for the device to go away. An Ack that has
// already arrived is taken without a wait.
template <class T>
asio::awaitable<Result<void>> wait_ack(async::OneshotReceiver<T>& ack, DisconnectReceiver& gone,
                                       std::uint16_t part, std::uint16_t total,
                                       std::chrono::milliseconds timeout) {
  auto acked = ack.try_receive();
  if (acked.is(async::AsyncErrc::channel_empty)) {
    // Index 0 is the Ack wait, which ends by itself at the timeout, and index 1 is the disconnect
    // receiver. Any result from the latter ends the wait, without looking at what it holds.
    auto first = co_await async::first_of(ack.receive_for(timeout), gone.recv());
    if (first.index() == 1) {
      TLOG_WARN(kTarget, "Device disconnected before ACK of part {}", part);
      co_return disconnected();
    }
    acked = std::move(std::get<0>(first));
  }
  // Both a timeout and a closed receiver end up here, with the cause appended, as in "Mass data
  // part 3/12 was not acknowledged: " and the async error's text.
  if (!acked.ok()) co_return not_acknowledged(part, total, async::async_error(acked.error).plain_text());
  if (auto fault = ack_fault(*acked.value)) co_return not_acknowledged(part, total, *fault);
  co_return ok();
}

asio::awaitable<void> acknowledged(const InFlight& f, const Transfer& t, const MassProgress& progress) {
  // The resume record moves before the progress callback runs, so a part that has been reported is
  // already recorded. The callback may be empty, and calling an empty std::function would throw.
  co_await mass_part_acknowledged(t.key, f.part);
  if (progress) progress(send_mass_progress(f.part, t.plan.total_parts, f.len));
}

// Waits for one part and, on success, records it. The caller must pass the oldest part in flight,
// because recording part n sets the resume point to n + 1, and must remove it from the deque
// itself. A failed part stays there for settle_arrived.
asio::awaitable<Result<void>> settle(InFlight& f, DisconnectReceiver& gone, const Transfer& t,
                                     const MassProgress& progress, std::chrono::milliseconds timeout) {
  const std::uint16_t total = t.plan.total_parts;
  Result<void> acked = ok();
  // send_window fills exactly one of the two receivers, so the absence of numbered_ack means
  // any_ack is set.
  if (f.numbered_ack) {
    acked = co_await wait_ack(*f.numbered_ack, gone, f.part, total, timeout);
  } else {
    acked = co_await wait_ack(*f.any_ack, gone, f.part, total, timeout);
  }
  if (!acked) co_return acked;
  co_await acknowledged(f, t, progress);
  co_return ok();
}

// After a failure: the parts whose Acks had already arrived, in order, still count, so a resume starts
// exactly at the first part the watch did not acknowledge.
asio::awaitable<void> settle_arrived(std::deque<InFlight>& in_flight, const Transfer& t,
                                     const MassProgress& progress) {
  for (InFlight& f : in_flight) {
    bool fine = false;
    if (f.numbered_ack) {
      auto r = f.numbered_ack->try_receive();
      fine = r.ok() && *r.value == AckOutcome::Acked;
    } else {
      fine = f.any_ack->try_receive().ok();
    }
    // Stopping at the first gap keeps the resume point right. With parts 4, 5 and 6 in flight and
    // Acks for 4 and 6, only 4 counts and the next transfer starts at 5; counting 6 would skip
    // part 5.
    if (!fine) break;
    co_await acknowledged(f, t, progress);
  }
  in_flight.clear();
}

asio::awaitable<Result<void>> send_window(ServiceDevice& device, const Transfer& t, std::uint16_t first_part,
                                          DisconnectReceiver& gone, const MassProgress& progress,
                                          std::chrono::milliseconds ack_timeout, std::uint32_t window,
                                          std::deque<InFlight>& in_flight) {
  const std::uint16_t total = t.plan.total_parts;
  // The counter is wider than a part number because total may be 65,535: a 16-bit p would wrap to
  // 0 after the last part and the loop would never end.
  for (std::uint32_t p = first_part; p <= total; ++p) {
    const auto part = static_cast<std::uint16_t>(p);
    // Makes room before sending. With a window of 3, parts 1 to 3 go out without waiting here, and
    // part 4 waits until part 1 is acknowledged.
    if (in_flight.size() >= window) {
      auto settled = co_await settle(in_flight.front(), gone, t, progress, ack_timeout);
      if (!settled) co_return settled;
      in_flight.pop_front();
    }
    // While the window is not yet full nothing above waits, so this is where a disconnect is
    // noticed before another part is read and queued.
    if (disconnect_seen(gone)) co_return disconnected();
    auto fragment = mass_fragment(*t.body, t.plan, part);
    if (!fragment) co_return std::move(fragment).error();
    InFlight f;
    f.part = part;
    // Taken before the fragment is moved into the pool. The length includes the part's 4-byte
    // header, so progress receives slightly more than the body bytes.
    f.len = fragment->size();
    // With a single part in flight an Ack needs no matching, so the plain registration is enough.
    // With more, each part needs a receiver tied to its own sequence number.
    if (window == 1) {
      auto ack =
          co_await device.send_via_pool(*std::move(fragment), DataChannel::Mass, DataEncryption::Plain);
      // The part is not in the deque yet, so a failed send is never mistaken for one awaiting its
      // Ack; the earlier parts remain there for settle_arrived.
      if (!ack) co_return send_failed(std::move(ack).error(), part, total);
      f.any_ack = *std::move(ack);
    } else {
      auto ack = co_await device.send_numbered_via_pool(*std::move(fragment), DataChannel::Mass,
                                                        DataEncryption::Plain);
      if (!ack) co_return send_failed(std::move(ack).error(), part, total);
      f.numbered_ack = *std::move(ack);
    }
    in_flight.push_back(std::move(f));
  }
  // The last parts, up to a full window of them, are still unacknowledged once everything is sent.
  // Success has to wait for these too.
  while (!in_flight.empty()) {
    auto settled = co_await settle(in_flight.front(), gone, t, progress, ack_timeout);
    if (!settled) co_return settled;
    in_flight.pop_front();
  }
  co_return ok();
}

asio::awaitable<Result<void>> send_parts(ServiceDevice& device, const Transfer& t, std::uint16_t first_part,
                                         DisconnectReceiver& gone, const MassProgress& progress,
                                         std::chrono::milliseconds ack_timeout, std::uint32_t window) {
  // The deque lives here rather than in send_window, so that the unsettled parts and their
  // receivers survive its early returns.
  std::deque<InFlight> in_flight;
  auto sent = co_await send_window(device, t, first_part, gone, progress, ack_timeout, window, in_flight);
  if (!sent && !in_flight.empty()) {
    // A part whose wait failed is still at the front; its Ack may have come in with the disconnect.
    co_await settle_arrived(in_flight, t, progress);
  }
  co_return sent;
}

}  // namespace

Result<std::uint32_t> mass_prepare_slice_length(const pb::WatchPacket& reply) {
  auto response = reply_member<pb::WatchPacket::kMassService, pb::MassService::kMassPrepareResponse>(
      reply, {"Mass field was not present in the received protobuf.",
              "Prepare response field was not present in the received protobuf."});
  if (!response) return std::move(response).error();
  if (mass::prepare_status(**response) != 0) return CoreError::message("Mass data prepare was not READY.");
  // A reply without a limit becomes 0, which plan_mass_parts refuses, so the transfer ends there
  // with its error text.
  return (*response)->expected_slice_length.value_or(0);
}

asio::awaitable<Result<MassBody>> digest_mass_body(const MassSource& source, std::uint8_t data_type) {
  auto digest = [&source, data_type] { return MassBody::digest(source, data_type); };
  // The closure refers to the source instead of copying it, so the source must stay alive until
  // this wait is over.
  auto body = co_await async::spawn_blocking(std::move(digest));
  co_return body;
}

asio::awaitable<Result<void>> send_mass(ServiceDevice& device, std::uint8_t data_type,
                                        const MassSource& source, const MassProgress& progress,
                                        MassTimeouts timeouts) {
  auto body = co_await digest_mass_body(source, data_type);
  if (!body) co_return std::move(body).error();
  auto sent = co_await send_mass(device, *body, progress, timeouts);
  co_return sent;
}

asio::awaitable<Result<void>> send_mass(ServiceDevice& device, const MassBody& body,
                                        const MassProgress& progress, MassTimeouts timeouts) {
  // Subscribed before the first wait, so that a disconnect during the prepare request or while
  // waiting for the write lock is still seen by the part loop.
  DisconnectReceiver gone = async::DISCONNECT_BROADCAST().subscribe();
  const std::string addr = (co_await device.state()).addr;

  // Done before the write lock is taken, since MiWearDevice's request_proto takes that lock itself
  // and would wait for this very task.
  auto slice_len = co_await prepare(device, body, timeouts.reply);
  if (!slice_len) co_return std::move(slice_len).error();
  TLOG_INFO(kTarget, "[MiWearMassSend] Prepare response READY. Expected slice length: {}", *slice_len);
  Transfer t;
  t.body = &body;
  TLOG_INFO(kTarget, "[MiWearMassSend] Encoded MassInnerData with CRC32, total length: {}", body.size());
  auto plan = plan_mass_parts(static_cast<std::size_t>(body.size()), *slice_len);
  if (!plan) co_return std::move(plan).error();
  t.plan = *plan;
  TLOG_INFO(kTarget,
            "[MiWearMassSend] Chunking: total_parts={}, MassInnerPayload len={}, MassFragment max_len={}",
            t.plan.total_parts, body.size(), t.plan.max_len);
  // The key uses the plan, not just the file. With a max_len of 1000 a 2500-byte body has 3 parts;
  // if the watch later names another limit, the part size differs, the key no longer matches and
  // sending starts at part 1.
  t.key = MassResumeKey{addr, body.md5(), body.data_type(), t.plan.max_len, t.plan.total_parts};
  const std::uint16_t first_part = co_await mass_resume_point(t.key);

  auto write_guard = co_await device.write_lock().lock();
  device.set_sending_mass(true);
  // A window of 0 is raised to 1. Otherwise the size check in send_window would hold for an empty
  // deque and it would take the front of nothing.
  const std::uint32_t window =
      std::max<std::uint32_t>(1, timeouts.window.value_or(config_mass_send_window()));
  auto sent = co_await send_parts(device, t, first_part, gone, progress, timeouts.part_ack, window);
  // Cleared on success and failure alike, and before the unlock, so the next holder of the write
  // lock does not find this transfer's flag still set.
  device.set_sending_mass(false);
  write_guard.unlock();
  if (!sent) co_return sent;
  TLOG_INFO(kTarget, "[MiWearMassSend] All mass data parts acknowledged.");
  co_return ok();
}

}  // namespace tarvelin::miwear

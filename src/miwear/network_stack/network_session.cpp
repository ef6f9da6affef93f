#include "miwear/network_stack/network_session.hpp"

#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/network_stack/dhcp/dhcp_responder.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr const char* kRecvTarget = "app_lib::miwear::btrecv";
constexpr const char* kTarget = "app_lib::miwear::network_stack";

asio::awaitable<void> answer_dhcp_reply(PacketSend send, Packet reply) {
  auto sent = co_await send(reply);
  if (!sent)
    TLOG_ERROR("app_lib::miwear::network_stack::dhcp", "[Dhcp] Error sending dhcp packet: {}",
               sent.error().full_text());
}

}  // namespace

std::shared_ptr<NetworkSession> NetworkSession::start(NetworkLink link, NetworkOptions options) {
  auto spawn = options.spawn ? options.spawn : [](asio::awaitable<void> t) { async::spawn(std::move(t)); };
  auto& runtime = async::async_runtime();
  auto inbound = std::make_shared<PacketChannel>(runtime.executor(), kTunQueueCapacity);
  auto outbound = std::make_shared<PacketChannel>(runtime.executor(), kTunQueueCapacity);
  std::optional<PacketCapture> capture;
  if (options.capture_dir) {
    auto opened = PacketCapture::open(*options.capture_dir);
    if (opened) {
      capture.emplace(std::move(*opened));
    } else {
      TLOG_ERROR(kTarget, "[MiWearTunDevice] No packet capture: {}", opened.error().full_text());
    }
  }
  auto write_meter = std::make_shared<BandwidthMeter>();
  auto read_meter = std::make_shared<BandwidthMeter>();
  auto device =
      std::make_shared<MiWearTunDevice>(inbound, outbound, write_meter, read_meter, std::move(capture));

  IpStackOptions stack;
  stack.mtu = link.mtu;
  stack.device_addr = link.device_addr;
  stack.authenticated = link.authenticated;
  stack.allow_local_destinations = options.allow_local_destinations;
  // Subscribed here, before any task runs, so a disconnect right after the set-up reaches all three.
  auto& broadcast = async::DISCONNECT_BROADCAST();
  spawn(run_bandwidth_meter(write_meter, read_meter, kMeterWindow, broadcast.subscribe(), options.speed));
  spawn(on_network_thread(send_loop(outbound, link.send, device, broadcast.subscribe(), network_executor())));
  spawn(on_network_thread(run_ip_stack(device, std::move(stack), broadcast.subscribe())));

  auto session = std::make_shared<NetworkSession>();
  session->link_ = std::move(link);
  session->spawn_ = spawn;
  session->inbound_ = std::move(inbound);
  return session;
}

NetworkSession::~NetworkSession() { close(); }

void NetworkSession::close() {
  if (inbound_) inbound_->close();
}

asio::awaitable<bool> NetworkSession::input(Packet packet) {
  // The reply is written by a task of its own: input runs on the device's receive loop, which must not
  // wait for a link write (a mass transfer may hold the write lock while it waits for Acks).
  auto reply = dhcp_reply_packet(packet);
  if (reply) {
    spawn_(answer_dhcp_reply(link_.send, std::move(*reply)));
    co_return true;
  }
  // With room in the queue the packet is handed over at once: the receive loop resumes without a trip
  // through its executor. Only a full queue (or a closed one) is waited on.
  if (inbound_->try_send(asio::error_code{}, std::move(packet))) co_return true;
  auto [ec] = co_await inbound_->async_send(asio::error_code{}, std::move(packet), async::as_tuple_awaitable);
  if (ec) {
    TLOG_ERROR(kRecvTarget, "[MiWearBTRecv] Failed to send packet to network stack: {}", ec.message());
    co_return false;
  }
  co_return true;
}

}  // namespace tarvelin::network_stack

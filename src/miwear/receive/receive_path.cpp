/*
 * Carries link packets to whoever waits for them on the device. handle_link_packets chooses by
 * kind, and a Data packet goes through clear_data and received_data, either of which can end its
 * handling by returning nothing, before it is delivered and acknowledged. Keys, waiters, callbacks
 * and the network sink all belong to the MiWearDevice; nothing is remembered here between packets.
 * A dropped packet lets the batch go on, while a failed acknowledgement write ends it.
 */
#include "miwear/receive/receive_path.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "crypto/aes_ctr.hpp"
#include "logger/log.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/miwear_device.hpp"

namespace tarvelin::miwear {

namespace {

constexpr const char* kTarget = "app_lib::miwear::btrecv";

// Sequences 3 and 7 give "[3, 7]", and an empty list gives "[]".
std::string waiting_list(const std::vector<std::uint8_t>& seqs) {
  std::string out = "[";
  for (std::size_t i = 0; i < seqs.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(seqs[i]);
  }
  return out + "]";
}

// The data bytes in the clear, or nothing when an Encrypted packet cannot be decrypted.
asio::awaitable<std::optional<Bytes>> clear_data(MiWearDevice& device, const DataPayload& payload,
                                                 std::uint8_t seq) {
  // A copy is needed because the payload only views the packet's bytes, which are const here,
  // while the cipher works in place.
  Bytes data(payload.data.begin(), payload.data.end());
  if (payload.encryption != DataEncryption::Encrypted) co_return data;
  // Copied out of the state so that the key outlives `state`, which is destroyed at the end of the
  // block, before the cipher runs.
  std::optional<Bytes> dec_key;
  {
    auto state = co_await device.read_state();
    if (state->sec_keys) dec_key = state->sec_keys->dec_key;
  }
  // The order matters: the key is dereferenced only once it is known to exist, and its size is
  // checked before the cipher sees it. A missing key, a wrong size and a cipher failure all drop
  // the packet.
  if (!dec_key || dec_key->size() != crypto::kAes128KeySize ||
      !crypto::link_cipher_apply_in_place(*dec_key, data)) {
    TLOG_WARN(kTarget, "[MiWearBTRecv] Encrypted packet seq={} without usable session keys; dropped", seq);
    co_return std::nullopt;
  }
  co_return data;
}

// The packet's content by channel, or nothing when a Pb packet does not decode.
std::optional<ReceivedData> received_data(DataChannel channel, Bytes data) {
  switch (channel) {
    case DataChannel::Pb: {
      auto packet = pb::WatchPacket::decode(data);
      if (!packet) {
        TLOG_ERROR(kTarget, "Error parsing packet to protobuf: {}", packet.error().display_text());
        return std::nullopt;
      }
      return ReceivedPb{std::move(packet).value()};
    }
    // Both channels give the same type, built from the data alone, so the channel is not passed
    // on.
    case DataChannel::Mass:
    case DataChannel::FileFitness:
      return ReceivedMass{std::move(data)};
    case DataChannel::NetWork:
      return ReceivedNetWork{std::move(data)};
    default:
      // Several channels end here, such as OTA and Lyra, so the channel goes along with the bytes
      // to tell them apart.
      return ReceivedRaw{channel, std::move(data)};
  }
}

void run_callbacks(MiWearDevice& device, const pb::WatchPacket& packet) {
  for (const auto& callback : device.replies().callbacks_for(static_cast<std::uint32_t>(packet.type))) {
    // Inside the loop, so that a std::exception from one callback neither keeps the later ones
    // from running nor stops the acknowledgement.
    try {
      (*callback)(packet);
    } catch (const std::exception& e) {
      TLOG_ERROR(kTarget, "[MiWearBTRecv] Packet callback failed: {}", e.what());
    }
  }
}

void deliver_pb(MiWearDevice& device, const pb::WatchPacket& packet) {
  if (device.replies().deliver_proto(packet)) {
    TLOG_INFO(kTarget, "[MiWearBTRecv] BTRecv: Matched ProtoKey({}) -> delivered",
              proto_key_text(pb::ProtoKey::of(packet)));
  }
  // Runs whether or not a waiter took the packet: callbacks observe every decoded packet of their
  // type.
  run_callbacks(device, packet);
}

asio::awaitable<void> deliver_network(MiWearDevice& device, Bytes data) {
  TLOG_INFO(kTarget, "[MiWearBTRecv] BTRecv: Received TunPacket(size: {})", data.size());
  auto sink = device.network_sink();
  // Without a sink the data is dropped, but handle_data still acknowledges the packet.
  if (!sink) {
    TLOG_WARN(kTarget, "[MiWearBTRecv] Received network packet, but stack is not running.");
    co_return;
  }
  (void)co_await sink->input(std::move(data));
}

// One Data packet. False when the call should stop (the acknowledgement could not be written).
asio::awaitable<bool> handle_data(MiWearDevice& device, const LinkPacket& packet) {
  // The result views packet.payload, so the packet must stay alive across the awaits below;
  // handle_link_packets owns it for that time.
  const auto payload = LinkPacket::parse_data_payload(packet.payload);
  if (!payload) {
    TLOG_WARN(kTarget, "[MiWearBTRecv] Unreadable data payload in packet seq={}; dropped", packet.seq);
    // True means only that the batch may go on, not that this packet was delivered or
    // acknowledged.
    co_return true;
  }
  TLOG_INFO(kTarget, "[MiWearBTRecv] Data Packet: channel={}", data_channel_name(payload->channel));
  auto data = co_await clear_data(device, *payload, packet.seq);
  if (!data) co_return true;
  auto received = received_data(payload->channel, std::move(*data));
  if (!received) co_return true;

  // Comes before the channel deliveries because the network branch moves the data out of
  // `received`.
  if (device.replies().deliver_sequence(packet.seq, *received)) {
    TLOG_INFO(kTarget, "[MiWearBTRecv] BTRecv: TxRequestResultSent");
  }
  // At most one of these two branches applies. Mass and raw data have no delivery beyond the
  // sequence waiter.
  if (auto* pb = std::get_if<ReceivedPb>(&*received)) deliver_pb(device, pb->packet);
  if (auto* net = std::get_if<ReceivedNetWork>(&*received))
    co_await deliver_network(device, std::move(net->data));

  // Reached only after the network sink has been awaited, so a slow sink delays the
  // acknowledgement.
  auto acked = co_await send_ack_frame(device, packet.seq);
  if (!acked) {
    TLOG_ERROR(kTarget, "[MiWearBTRecv] Failed to write the ack for seq={}: {}", packet.seq,
               acked.error().full_text());
    co_return false;
  }
  TLOG_INFO(kTarget, "[MiWearBTRecv] BTRecv: Data process finished");
  co_return true;
}

// An ack that nobody waits for is no error: complete() returns false and only the first log line
// appears.
void handle_ack(MiWearDevice& device, std::uint8_t seq) {
  TLOG_INFO(kTarget, "[MiWearBTRecv] ACK Packet: packet with seq {} acked.", seq);
  if (device.ack_slot().complete(seq)) {
    TLOG_INFO(kTarget, "[MiWearBTRecv] BTRecv: Matched ACK seq {} -> delivered", seq);
  }
}

}  // namespace

asio::awaitable<Result<void>> send_ack_frame(MiWearDevice& device, std::uint8_t seq) {
  const auto frame = LinkPacket::ack(seq).serialize();
  if (!frame) co_return frame.error();
  // `frame` is a local of this coroutine, so its bytes stay alive while the write is awaited.
  co_return co_await device.send_raw(*frame);
}

// Device and packets are taken by value: the coroutine owns them across suspensions, which keeps
// the references given to handle_data valid.
asio::awaitable<void> handle_link_packets(std::shared_ptr<MiWearDevice> device,
                                          std::vector<LinkPacket> packets) {
  for (const LinkPacket& packet : packets) {
    // The list is read before the packet is handled, so it can still show the sequence this packet
    // is about to satisfy.
    TLOG_INFO(kTarget, "[MiWearBTRecv] RX seq={} type={} (waiting for {})", packet.seq,
              link_packet_kind_name(packet.kind), waiting_list(device->replies().waiting_sequences()));
    switch (packet.kind) {
      case LinkPacketKind::Ack:
        handle_ack(*device, packet.seq);
        break;
      case LinkPacketKind::SessionConfig:
        TLOG_INFO(kTarget, "[MiWearBTRecv] SessionConfig Packet: ignored.");
        break;
      case LinkPacketKind::Data:
        // With packets 5, 6 and 7 in the batch, a failed ack write for 5 leaves 6 and 7 unhandled.
        if (!co_await handle_data(*device, packet)) co_return;
        break;
    }
  }
}

asio::awaitable<void> handle_hello_reply(std::shared_ptr<MiWearDevice> device) {
  auto sent = co_await send_session_config(*device);
  // A failed write is only logged, so the caller goes on to any frames behind the reply.
  if (!sent) {
    TLOG_ERROR(kTarget, "[MiWearBTRecv] Failed to write the session configuration: {}",
               sent.error().full_text());
  }
}

}  // namespace tarvelin::miwear

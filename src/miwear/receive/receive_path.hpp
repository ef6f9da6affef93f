#pragma once
// The receive path: what the watch sends, turned into handled link packets.
//
// The transport calls the handler of make_receive_handler once per event, in arrival order and never
// concurrently. The handler feeds each chunk to the device's frame reader right there, so chunks reach
// the receive buffer in the order they arrived, and starts one short task per event for the packets
// that chunk completed. A chunk that begins BA DC FE is the watch's hello reply only while the reader
// holds no part of a frame; otherwise its bytes are frame data.
//
// Handling a packet: an Ack completes the device's acknowledgement slot (whatever its sequence number);
// a SessionConfig is only logged; a Data packet is decrypted when marked Encrypted, handed to the
// sequence waiter, then (Pb) to the ProtoKey waiter and every callback of its type, or (NetWork) to the
// network sink, and acknowledged last, as one write between frames that never waits for the write lock,
// so acks go out during a long transfer. A Data packet that cannot be read, decrypted or decoded is
// logged and gets no acknowledgement; the packets after it are still handled.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/error.hpp"
#include "miwear/packet/link_packet.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::miwear {

class MiWearDevice;

// Holds the device weakly: events that arrive after the device is gone are dropped.
LinkEventHandler make_receive_handler(std::weak_ptr<MiWearDevice> device);

// The packets completed by one event, handled in order.
asio::awaitable<void> handle_link_packets(std::shared_ptr<MiWearDevice> device,
                                          std::vector<LinkPacket> packets);
// The hello reply: answered with the session-configuration frame and nothing else.
asio::awaitable<void> handle_hello_reply(std::shared_ptr<MiWearDevice> device);

// A5 A5 01 seq 00 00 00 00, in one write between frames.
asio::awaitable<Result<void>> send_ack_frame(MiWearDevice& device, std::uint8_t seq);

// A link error: logged; CONNECTED_DEVICE is cleared when it holds this device, which is then
// disconnected.
asio::awaitable<void> device_receive_error(std::shared_ptr<MiWearDevice> device, CoreError error);

}  // namespace tarvelin::miwear

#pragma once
// The receive path: what the watch sends, turned into handled link packets.
//
// The transport calls the handler of make_receive_handler once per event, in arrival order and never
// concurrently; the handler only queues the event. One receive loop per connection takes the events in
// that order: it feeds each chunk to the device's frame reader and handles the packets it completed,
// one after the other, before it looks at the next chunk, so packets are handled and acknowledged in
// arrival order. A chunk that begins BA DC FE is the watch's hello reply only while the reader holds no
// part of a frame; otherwise its bytes are frame data. The reply ends where the first A5 A5 after it
// begins: frames written behind it are read as usual. A frame candidate that gets no further bytes for
// the quiet interval is given up (the reader resumes one byte after its magic). The loop ends when the
// queue is closed (DISCONNECT_BROADCAST, or the device going away).
//
// Handling a packet: an Ack goes to the device's acknowledgement slot (its numbered waiter, else the single
// one); a SessionConfig is only logged; a Data packet is decrypted when marked Encrypted, handed to the
// sequence waiter, then (Pb) to the ProtoKey waiter and every callback of its type, or (NetWork) to the
// network sink, and acknowledged last, as one write between frames that never waits for the write lock,
// so acks go out during a long transfer. A Data packet that cannot be read, decrypted or decoded is
// logged and gets no acknowledgement; the packets after it are still handled.

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/error.hpp"
#include "miwear/packet/link_packet.hpp"
#include "miwear/receive/receive_queue.hpp"
#include "miwear/transport/link_transport.hpp"

namespace tarvelin::miwear {

class MiWearDevice;

// Holds the device weakly: events that arrive after the device is gone are dropped.
LinkEventHandler make_receive_handler(std::weak_ptr<MiWearDevice> device);

// The connection's receive loop; holds the device strongly only while it handles events.
asio::awaitable<void> run_receive_loop(std::weak_ptr<MiWearDevice> device,
                                       std::shared_ptr<ReceiveQueue> queue, std::chrono::milliseconds quiet);

// Packets, handled in order.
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

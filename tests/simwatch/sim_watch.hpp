#pragma once
// SimWatch: the watch's side of the link on a Unix socket (SOCK_SEQPACKET like BLE, SOCK_STREAM like the
// serial port). It accepts one connection at a time, cuts the app's frames, acknowledges Data frames,
// hands them to the handler registered for their channel and applies a fault script to what it sends.
// Pb frames on a channel without a handler of its own are decrypted (with the link keys, once set),
// decoded and handed to the packet handler registered for their (type, id).
// Everything runs on one thread of its own; handlers run there too.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pb/protocol/watch.pb.hpp"
#include "simwatch/fault_script.hpp"
#include "simwatch/sim_frame.hpp"
#include "simwatch/sim_link_keys.hpp"

namespace tarvelin::simwatch {

enum class SocketKind { SeqPacket, Stream };

// A reply packet with its (type, id) and no payload yet; the watch side builds its own packets.
inline pb::WatchPacket sim_packet(std::int32_t type, std::uint32_t id) {
  pb::WatchPacket p;
  p.type = type;
  p.id = id;
  return p;
}

class SimWatch;

// The open connection, as handlers see it. Sends go through the fault script.
class SimSession {
 public:
  explicit SimSession(SimWatch& watch) : watch_(watch) {}
  void send_frame(const Frame& frame);
  // A Data frame numbered with the watch's own sequence counter.
  void send_data(std::uint8_t channel, std::uint8_t encryption, std::span<const std::uint8_t> data);
  void send_ack(std::uint8_t seq);
  // Bytes as they are, without framing or faults.
  void send_raw(std::span<const std::uint8_t> bytes);
  // A WatchPacket on the Pb channel; encrypted with the link keys when asked (plain while none are set).
  void send_packet(const pb::WatchPacket& packet, bool encrypted);

 private:
  SimWatch& watch_;
};

struct DataFrameView {
  std::uint8_t seq;
  std::uint8_t channel;
  std::uint8_t encryption;
  std::span<const std::uint8_t> data;
};

class SimWatch {
 public:
  using DataHandler = std::function<void(SimSession&, const DataFrameView&)>;
  // Chunks that arrive while no frame is partly received and begin BA DC FE (the hello request).
  using HelloHandler = std::function<void(SimSession&, std::span<const std::uint8_t>)>;
  // A decoded Pb packet; `frame` tells its sequence number and whether it came encrypted.
  using PacketHandler = std::function<void(SimSession&, const pb::WatchPacket&, const DataFrameView& frame)>;

  SimWatch(std::string socket_path, SocketKind kind, FaultScript script = {});
  ~SimWatch();
  SimWatch(const SimWatch&) = delete;
  SimWatch& operator=(const SimWatch&) = delete;

  // Binds, listens and starts the thread. Returns false with errno's text in `error` on failure.
  bool start(std::string* error = nullptr);
  void stop();

  // "unix:" followed by the socket path: the device address to connect to.
  std::string address() const { return "unix:" + path_; }

  // Set before start().
  void on_channel(std::uint8_t channel, DataHandler handler) { handlers_[channel] = std::move(handler); }
  void on_hello(HelloHandler handler) { hello_ = std::move(handler); }
  // For Pb packets with this (type, id); used when no on_channel handler takes channel 1.
  void on_packet(std::int32_t type, std::uint32_t id, PacketHandler handler) {
    packet_handlers_[{type, id}] = std::move(handler);
  }

  // From any thread: the session keys as the app holds them (the watch decrypts with enc_key and
  // encrypts with dec_key). Empty: the link is not encrypted yet.
  void set_link_keys(std::optional<SimLinkKeys> keys);
  std::optional<SimLinkKeys> link_keys() const;

  // From any thread: sends on the open connection (false when there is none).
  bool send_frame(const Frame& frame);
  bool send_raw(std::span<const std::uint8_t> bytes);
  // From any thread: a Data frame numbered with the watch's own sequence counter.
  bool send_data(std::uint8_t channel, std::uint8_t encryption, std::span<const std::uint8_t> data);

  // What the app sent: chunks as they arrived and the frames cut from them.
  std::vector<Bytes> received_chunks() const;
  std::vector<Frame> received_frames() const;
  std::size_t acks_sent() const;
  // Acks actually written (after the reply delay), and the most Data frames that were waiting for an
  // Ack written when a Data frame arrived (that frame included): how far the app ran ahead.
  std::size_t acks_written() const;
  std::size_t max_unacked() const;
  // The Pb packets decoded by the default Pb handling, in arrival order.
  std::vector<pb::WatchPacket> received_packets() const;
  // Frames that were neither Ack nor Data (the session configuration), as received.
  std::vector<Frame> received_session_configs() const;
  std::size_t connections() const;
  // CPU time the watch's own thread has used so far, in seconds (0 before start).
  double thread_cpu_seconds() const;
  // Waits until that many frames have been received, for at most `timeout`.
  bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
  // Waits until every frame received so far has been handled (its Ack is written before its packet is
  // decoded and answered), for at most `timeout`.
  bool wait_until_handled(std::chrono::milliseconds timeout) const;
  bool wait_for_connection(std::size_t count, std::chrono::milliseconds timeout) const;
  bool wait_for_disconnect(std::chrono::milliseconds timeout) const;

 private:
  friend class SimSession;

  void run();
  void serve(int fd);
  void on_chunk(int fd, SimSession& session, std::span<const std::uint8_t> chunk);
  void on_frame(SimSession& session, const Frame& frame);
  void on_pb(SimSession& session, const DataFrameView& view);
  // Frames go through here: the reply delay, then (emit_now) garbage, CRC faults, merging, splitting.
  void emit(const Frame& frame);
  void emit_now(const Frame& frame);
  // Emits the delayed frames that are due; the time until the next one is due (or nothing).
  std::optional<std::chrono::steady_clock::duration> release_due();
  void flush();
  void write_pieces(std::span<const std::uint8_t> bytes);
  void write_all(std::span<const std::uint8_t> bytes);
  void close_connection();

  const std::string path_;
  const SocketKind kind_;
  const FaultScript script_;
  std::map<std::uint8_t, DataHandler> handlers_;
  HelloHandler hello_;
  std::map<std::pair<std::int32_t, std::uint32_t>, PacketHandler> packet_handlers_;

  int listen_fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  // Connection state, shared with test threads under `mutex_`.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int conn_fd_ = -1;
  Bytes pending_;  // merged frames not yet written
  std::deque<std::pair<std::chrono::steady_clock::time_point, Frame>> delayed_;
  std::optional<std::uint8_t> held_ack_;  // a late Ack waiting for the next one
  std::vector<Bytes> chunks_;
  std::vector<Frame> frames_;
  std::size_t frames_seen_ = 0;
  std::size_t frames_handled_ = 0;
  std::size_t acks_sent_ = 0;
  std::size_t acks_written_ = 0;
  std::size_t max_unacked_ = 0;
  std::vector<pb::WatchPacket> packets_;
  std::optional<SimLinkKeys> keys_;
  std::size_t connections_ = 0;
  std::size_t outgoing_ = 0;
  std::size_t incoming_data_ = 0;
  std::uint8_t next_seq_ = 0;
  std::mt19937 rng_;

  FrameParser parser_;
};

}  // namespace tarvelin::simwatch

/*
 * Runs a simulated watch on a Unix socket, with one thread that serves one connection at a time.
 * Received bytes go through the frame parser; each data frame is acknowledged as the fault script
 * allows, then handed to a channel handler or decoded and matched by packet type and id. Outgoing
 * frames may first be delayed, then collect scripted faults in a pending buffer, and are finally
 * cut into socket writes. Connection, queues, counters and records are shared with test threads
 * under one mutex. Handlers belong before start(), since they are looked up without it.
 */
#include "simwatch/sim_watch.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvelin::simwatch {

namespace {

// Only the low four bits tell the kind. Data frames are the ones that get an index, an
// acknowledgement and a handler.
bool is_data_kind(std::uint8_t kind) {
  const int low = kind & 0x0F;
  return low != kAck && low != kSessionConfig;
}

constexpr std::uint8_t kPbChannel = 1;
constexpr std::uint8_t kPlain = 1;
constexpr std::uint8_t kEncrypted = 2;

bool starts_with_hello(std::span<const std::uint8_t> chunk) {
  return chunk.size() >= 3 && chunk[0] == 0xBA && chunk[1] == 0xDC && chunk[2] == 0xFE;
}

// Where the frames behind a hello begin: the first A5 A5 after its BA DC FE, else the chunk's end.
std::size_t hello_end(std::span<const std::uint8_t> chunk) {
  // Starts behind the three marker bytes. A 12-byte hello followed directly by a frame gives 12; a
  // single A5 at the very end does not count.
  for (std::size_t i = 3; i + 1 < chunk.size(); ++i) {
    if (chunk[i] == 0xA5 && chunk[i + 1] == 0xA5) return i;
  }
  return chunk.size();
}

}  // namespace

void SimSession::send_frame(const Frame& frame) { watch_.send_frame(frame); }

void SimSession::send_data(std::uint8_t channel, std::uint8_t encryption,
                           std::span<const std::uint8_t> data) {
  watch_.send_data(channel, encryption, data);
}

void SimSession::send_ack(std::uint8_t seq) {
  {
    // Released before send_frame(), which takes the same mutex. This counter goes up on request,
    // while acks_written_ waits until the frame leaves the delay queue.
    std::lock_guard lock(watch_.mutex_);
    ++watch_.acks_sent_;
  }
  watch_.send_frame(Frame{kAck, seq, {}});
}

void SimSession::send_raw(std::span<const std::uint8_t> bytes) { watch_.send_raw(bytes); }

void SimSession::send_packet(const pb::WatchPacket& packet, bool encrypted) {
  const Bytes plain = packet.encode_to_vec();
  const auto keys = watch_.link_keys();
  if (encrypted && keys) {
    send_data(kPbChannel, kEncrypted, sim_link_cipher(keys->dec_key, plain));
  } else {
    send_data(kPbChannel, kPlain, plain);
  }
}

SimWatch::SimWatch(std::string socket_path, SocketKind kind, FaultScript script)
    : path_(std::move(socket_path)), kind_(kind), script_(std::move(script)), rng_(script_.seed) {}

SimWatch::~SimWatch() { stop(); }

bool SimWatch::start(std::string* error) {
  auto fail = [&](const char* what) {
    // The error text is built before close(), which could change errno.
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so a length equal to the array's size is already
  // too long.
  if (path_.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return fail("socket path");
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, kind_ == SocketKind::SeqPacket ? SOCK_SEQPACKET : SOCK_STREAM, 0);
  if (listen_fd_ < 0) return fail("socket");
  ::unlink(path_.c_str());
  // bind() fails if the path exists, which is why a socket file left by an earlier run is unlinked
  // first.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return fail("bind");
  if (::listen(listen_fd_, 4) != 0) return fail("listen");
  // Started after listen(), so a client can connect as soon as start() returns true.
  thread_ = std::thread([this] { run(); });
  return true;
}

void SimWatch::stop() {
  stopping_ = true;
  // The thread is joined before the listening descriptor is closed, as run() still polls it. A
  // second stop() finds nothing left to do.
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(path_.c_str());
  }
}

void SimWatch::run() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    // Returns only when the connection has ended; another client waits in the listen queue until
    // then.
    if (fd >= 0) serve(fd);
  }
}

void SimWatch::serve(int fd) {
  {
    std::lock_guard lock(mutex_);
    conn_fd_ = fd;
    ++connections_;
    // A fresh parser drops any half frame left from the previous connection.
    parser_ = FrameParser();
  }
  changed_.notify_all();
  SimSession session(*this);
  Bytes buffer(64 * 1024);
  while (!stopping_) {
    int wait_ms = 10;
    {
      std::lock_guard lock(mutex_);
      if (auto next = release_due()) {
        // Rounded up, so 0.3 ms waits 1 ms; rounding down would give 0 and make the loop spin. The
        // cap of 10 ms keeps stopping_ checked.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next).count();
        wait_ms = static_cast<int>(std::clamp<long>(ms, 0, 10));
      }
    }
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      release_due();
      // With merge_frames set, frames gather in pending_; a quiet moment on the socket is one of
      // the points where they go out.
      flush();
      continue;
    }
    if (ready < 0 && errno == EINTR) continue;
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    on_chunk(fd, session, std::span(buffer.data(), static_cast<std::size_t>(n)));
  }
  {
    std::lock_guard lock(mutex_);
    conn_fd_ = -1;
    // Unsent output must not reach the next client. The frame indexes and the link keys are not
    // reset here, so script positions run on across connections.
    pending_.clear();
    delayed_.clear();
    held_ack_.reset();
  }
  ::close(fd);
  changed_.notify_all();
}

void SimWatch::on_chunk(int, SimSession& session, std::span<const std::uint8_t> chunk) {
  {
    std::lock_guard lock(mutex_);
    if (script_.record_traffic) chunks_.emplace_back(chunk.begin(), chunk.end());
  }
  changed_.notify_all();
  // Tested only between frames, because BA DC FE in the middle of one is ordinary payload.
  if (parser_.idle() && starts_with_hello(chunk)) {
    const std::size_t end = hello_end(chunk);
    if (hello_) hello_(session, chunk.first(end));
    // The app writes its first request right behind the hello, without waiting for the reply: on a byte
    // stream both can arrive in one read.
    if (end == chunk.size()) return;
    chunk = chunk.subspan(end);
  }
  for (const Frame& frame : parser_.feed(chunk)) on_frame(session, frame);
  std::lock_guard lock(mutex_);
  // Sends the replies to all frames of this chunk together when merge_frames held them back.
  flush();
}

void SimWatch::on_frame(SimSession& session, const Frame& frame) {
  // Counted once everything the frame causes is done: the Ack goes out before the packet is handled.
  struct Handled {
    SimWatch& watch;
    // A destructor, so that the early return for frames without data is counted as well; otherwise
    // wait_until_handled() would not catch up.
    ~Handled() {
      {
        std::lock_guard lock(watch.mutex_);
        ++watch.frames_handled_;
      }
      watch.changed_.notify_all();
    }
  } handled{*this};
  std::size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    ++frames_seen_;
    if (script_.record_traffic) frames_.push_back(frame);
    if (is_data_kind(frame.kind)) {
      // Counts data frames from 0. The script's silent_after, lose_ack and late_ack refer to this
      // index.
      index = incoming_data_++;
      // Five data frames in and three acknowledgements written make 2 outstanding; the inner min
      // keeps the subtraction from going below zero.
      max_unacked_ = std::max(max_unacked_, incoming_data_ - std::min(incoming_data_, acks_written_));
    }
  }
  changed_.notify_all();
  if (!is_data_kind(frame.kind)) return;
  // From this index on, frames are still counted and recorded, but neither acknowledged nor
  // handled.
  const bool silent = script_.silent_after && index >= *script_.silent_after;
  if (!silent && !script_.lose_ack.count(index)) {
    if (script_.late_ack.count(index)) {
      // Held until a later data frame is acknowledged normally, and sent after it: with sequence 4
      // late, the app sees 5 and then 4.
      held_ack_ = frame.seq;
    } else {
      session.send_ack(frame.seq);
      if (held_ack_) session.send_ack(*std::exchange(held_ack_, std::nullopt));
    }
  }
  // The first two bytes are channel and encryption. A shorter payload is acknowledged but goes to
  // no handler. The view points into the frame, so it is valid only during the call.
  if (!silent && frame.payload.size() >= 2) {
    const DataFrameView view{frame.seq, frame.payload[0], frame.payload[1],
                             std::span(frame.payload).subspan(2)};
    auto handler = handlers_.find(view.channel);
    if (handler != handlers_.end()) {
      // A handler set for the protobuf channel takes the place of on_pb(), so those packets are
      // not decoded or recorded.
      handler->second(session, view);
    } else if (view.channel == kPbChannel) {
      on_pb(session, view);
    }
  }
  // A close_after of 3 closes behind the third data frame, index 2, once its acknowledgement and
  // handler are done.
  if (script_.close_after && index + 1 == *script_.close_after) {
    if (script_.close_mid_frame) {
      // Half of a real frame goes out, so the app meets the end of the connection while still
      // waiting for the rest.
      const Bytes whole = encode(data_frame(0x77, 1, 1, Bytes(100, 0x5A)));
      send_raw(std::span(whole).first(whole.size() / 2));
    }
    close_connection();
  }
}

void SimWatch::on_pb(SimSession& session, const DataFrameView& view) {
  const auto keys = link_keys();
  // The app encrypts with enc_key, so the watch reads with it. Without keys the bytes are decoded
  // as they came.
  const Bytes plain = view.encryption == kEncrypted && keys ? sim_link_cipher(keys->enc_key, view.data)
                                                            : Bytes(view.data.begin(), view.data.end());
  auto packet = pb::WatchPacket::decode(plain);
  if (!packet) return;
  {
    std::lock_guard lock(mutex_);
    packets_.push_back(packet.value());
  }
  changed_.notify_all();
  // Recorded above before the lookup, so packets without a handler also show up in
  // received_packets().
  auto handler = packet_handlers_.find({packet->type, packet->id});
  if (handler != packet_handlers_.end()) handler->second(session, packet.value(), view);
}

void SimWatch::set_link_keys(std::optional<SimLinkKeys> keys) {
  std::lock_guard lock(mutex_);
  keys_ = std::move(keys);
}

std::optional<SimLinkKeys> SimWatch::link_keys() const {
  std::lock_guard lock(mutex_);
  return keys_;
}

// False means there is no connection. True means the frame was accepted, though it may still wait
// in delayed_ or pending_.
bool SimWatch::send_frame(const Frame& frame) {
  std::lock_guard lock(mutex_);
  if (conn_fd_ < 0) return false;
  emit(frame);
  if (!script_.merge_frames) flush();
  return true;
}

bool SimWatch::send_data(std::uint8_t channel, std::uint8_t encryption, std::span<const std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  if (conn_fd_ < 0) return false;
  // The number is taken under the same lock that queues the frame, so sequence order and queue
  // order agree.
  emit(data_frame(next_seq_++, channel, encryption, data));
  if (!script_.merge_frames) flush();
  return true;
}

bool SimWatch::send_raw(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  if (conn_fd_ < 0) return false;
  // Frames already pending go first to keep their place ahead of the raw bytes; frames still in
  // delayed_ are not waited for.
  flush();
  write_all(bytes);
  return true;
}

void SimWatch::emit(const Frame& frame) {
  if (script_.reply_delay.count() > 0) {
    // The delay is the same for each frame, so due times rise along the queue and release_due()
    // need only look at the front.
    delayed_.emplace_back(std::chrono::steady_clock::now() + script_.reply_delay, frame);
    return;
  }
  emit_now(frame);
}

// Expects the mutex to be held. Sends what is due and returns the time until the next frame, or
// nothing when the queue is empty.
std::optional<std::chrono::steady_clock::duration> SimWatch::release_due() {
  const auto now = std::chrono::steady_clock::now();
  bool released = false;
  while (!delayed_.empty() && delayed_.front().first <= now) {
    emit_now(delayed_.front().second);
    delayed_.pop_front();
    released = true;
  }
  if (released && !script_.merge_frames) flush();
  if (delayed_.empty()) return std::nullopt;
  return delayed_.front().first - now;
}

void SimWatch::emit_now(const Frame& frame) {
  // Counts all outgoing frames, acknowledgements included, in the order they leave the delay;
  // corrupt_crc refers to this index.
  const std::size_t index = outgoing_++;
  if (frame.kind == kAck) ++acks_written_;
  if (script_.garbage_before > 0) {
    // The limit itself is possible: a garbage_before of 3 gives 0 to 3 random bytes.
    const std::size_t n = rng_() % (script_.garbage_before + 1);
    for (std::size_t i = 0; i < n; ++i) pending_.push_back(static_cast<std::uint8_t>(rng_()));
    if (script_.stray_headers && rng_() % 2 == 0) {
      // A header with no body behind it, which the app's parser has to recover from. The length is
      // stored low byte first, so 300 becomes 2C 01.
      const std::size_t len = 1 + rng_() % script_.stray_max_length;
      for (int b : {0xA5, 0xA5, 0x03, int(rng_() & 0xFF), int(len & 0xFF), int(len >> 8), int(rng_() & 0xFF),
                    int(rng_() & 0xFF)}) {
        pending_.push_back(static_cast<std::uint8_t>(b));
      }
    }
  }
  Bytes wire = encode(frame);
  // Byte 6 belongs to the checksum in the header, so the frame keeps its length and fails only the
  // CRC check.
  if (script_.corrupt_crc.count(index)) wire[6] ^= 0xFF;
  pending_.insert(pending_.end(), wire.begin(), wire.end());
}

void SimWatch::flush() {
  if (pending_.empty() || conn_fd_ < 0) return;
  write_pieces(pending_);
  pending_.clear();
}

void SimWatch::write_pieces(std::span<const std::uint8_t> bytes) {
  // A max_chunk of 0 is taken as 1, as the loop would otherwise not advance. Random splits range
  // from 1 to this value.
  const std::size_t max = script_.max_chunk == 0 ? 1 : script_.max_chunk;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t n = script_.random_splits ? 1 + rng_() % max : max;
    n = std::min(n, bytes.size() - at);
    write_all(bytes.subspan(at, n));
    at += n;
  }
}

void SimWatch::write_all(std::span<const std::uint8_t> bytes) {
  if (conn_fd_ < 0) return;
  // One send makes one record here, so the bytes must go in a single call. A stream may accept
  // only part of them, hence the loop below. MSG_NOSIGNAL turns a closed peer into an error return
  // where SIGPIPE would end the process.
  if (kind_ == SocketKind::SeqPacket) {
    (void)::send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return;
  }
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::send(conn_fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

void SimWatch::close_connection() {
  std::lock_guard lock(mutex_);
  // What the watch made before it closed still goes out first.
  for (const auto& [due, frame] : delayed_) emit_now(frame);
  delayed_.clear();
  flush();
  // The serve loop sees the end of its reads and closes the descriptor itself.
  if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
}

std::vector<Bytes> SimWatch::received_chunks() const {
  std::lock_guard lock(mutex_);
  return chunks_;
}

std::vector<Frame> SimWatch::received_frames() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

std::size_t SimWatch::acks_sent() const {
  std::lock_guard lock(mutex_);
  return acks_sent_;
}

// Reads the CPU clock of the serving thread, which lets a test tell waiting from spinning. Gives 0
// before start() and after stop().
double SimWatch::thread_cpu_seconds() const {
  if (!thread_.joinable()) return 0;
  clockid_t clock{};
  if (::pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0) return 0;
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::size_t SimWatch::acks_written() const {
  std::lock_guard lock(mutex_);
  return acks_written_;
}

std::size_t SimWatch::max_unacked() const {
  std::lock_guard lock(mutex_);
  return max_unacked_;
}

std::vector<pb::WatchPacket> SimWatch::received_packets() const {
  std::lock_guard lock(mutex_);
  return packets_;
}

std::vector<Frame> SimWatch::received_session_configs() const {
  std::lock_guard lock(mutex_);
  std::vector<Frame> out;
  // Filters the recorded frames, so the result stays empty unless record_traffic is set.
  for (const Frame& frame : frames_) {
    if ((frame.kind & 0x0F) == kSessionConfig) out.push_back(frame);
  }
  return out;
}

std::size_t SimWatch::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool SimWatch::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // A frame counts as seen before its acknowledgement and handler; use wait_until_handled() to
  // wait for their effects.
  return changed_.wait_for(lock, timeout, [&] { return frames_seen_ >= count; });
}

bool SimWatch::wait_until_handled(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Also true when no frame has been seen yet, so wait for the expected frames first.
  return changed_.wait_for(lock, timeout, [&] { return frames_handled_ >= frames_seen_; });
}

bool SimWatch::wait_for_connection(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Needs a connection that is open now, not just enough past ones.
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= count && conn_fd_ >= 0; });
}

bool SimWatch::wait_for_disconnect(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The second condition keeps this from succeeding before a first client has connected.
  return changed_.wait_for(lock, timeout, [&] { return conn_fd_ < 0 && connections_ > 0; });
}

}  // namespace tarvelin::simwatch

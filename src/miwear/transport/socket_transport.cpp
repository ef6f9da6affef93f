#include "miwear/transport/socket_transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <asio/basic_seq_packet_socket.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/basic_endpoint.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <mutex>
#include <type_traits>

#include "lib/async/mutex.hpp"
#include "lib/async/notify.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin::miwear {

namespace {

// Unix-domain SOCK_SEQPACKET as an Asio protocol (the Asio release at hand has none of its own).
class UnixSeqPacket {
 public:
  int family() const noexcept { return AF_UNIX; }
  int type() const noexcept { return SOCK_SEQPACKET; }
  int protocol() const noexcept { return 0; }
  using endpoint = asio::local::basic_endpoint<UnixSeqPacket>;
  using socket = asio::basic_seq_packet_socket<UnixSeqPacket>;
};

using SeqPacketSocket = UnixSeqPacket::socket;
using StreamSocket = asio::local::stream_protocol::socket;

// On a Unix seqpacket socket an empty record and the peer's close both read as 0 bytes; only the
// hang-up flag tells them apart.
bool peer_hung_up(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP));
}

// Reads run in one coroutine on the transport's strand and deliver events in order. Writes come from any
// task, one at a time (write mutex). With the socket put in non-blocking mode up front no operation
// changes the socket object's state, so the one read and the one write may be started from different
// threads; closing goes through `state_mutex_` and the reader, never behind an operation's back.
template <class Socket>
class SocketLink final : public LinkTransport, public std::enable_shared_from_this<SocketLink<Socket>> {
  static constexpr bool kSeqPacket = std::is_same_v<Socket, SeqPacketSocket>;

 public:
  SocketLink(Socket socket, std::string address)
      : socket_(std::move(socket)), fd_(socket_.native_handle()), address_(std::move(address)) {}

  LinkStyle style() const noexcept override {
    return kSeqPacket ? LinkStyle::Notifications : LinkStyle::Stream;
  }
  std::size_t max_frame_size() const noexcept override {
    return kSeqPacket ? kNotificationFrameSize : kStreamFrameSize;
  }
  const std::string& address() const noexcept override { return address_; }

  Result<void> subscribe(LinkEventHandler handler) override {
    std::lock_guard lock(state_mutex_);
    if (handler_) return CoreError::message("Link already has a subscriber");
    if (!socket_open_ || closed_) return CoreError::message("Link closed");
    handler_ = std::move(handler);
    reading_ = true;
    asio::co_spawn(socket_.get_executor(), read_loop(this->shared_from_this()), asio::detached);
    return ok();
  }

  asio::awaitable<Result<void>> write(std::span<const std::uint8_t> bytes) override {
    if (kSeqPacket && bytes.size() > max_frame_size()) {
      co_return CoreError::message("Write of " + std::to_string(bytes.size()) + " bytes exceeds the link's " +
                                   std::to_string(max_frame_size()) + "-byte limit");
    }
    // Uncontended, the lock and a send the socket takes whole cost no trip through the scheduler: a
    // paced piece is then one timer wake-up and one system call.
    auto guard = write_mutex_.try_lock();
    if (!guard) guard = co_await write_mutex_.lock();
    if (!is_writable()) co_return CoreError::message("Link closed");
    std::size_t sent = 0;
    std::error_code ec = send_now(bytes, sent);
    if (!ec && sent < bytes.size()) {
      const auto rest = bytes.subspan(sent);
      if constexpr (kSeqPacket) {
        std::tie(ec, std::ignore) =
            co_await socket_.async_send(asio::buffer(rest.data(), rest.size()), 0, async::as_tuple_awaitable);
      } else {
        std::tie(ec, std::ignore) = co_await asio::async_write(
            socket_, asio::buffer(rest.data(), rest.size()), async::as_tuple_awaitable);
      }
    }
    if (ec) co_return CoreError::message("Socket write failed: " + ec.message());
    co_return ok();
  }

  asio::awaitable<void> close() override {
    bool wait_for_reader = false;
    {
      std::lock_guard lock(state_mutex_);
      if (closed_) co_return;
      closed_ = true;
      if (socket_open_ && reading_) {
        // Ends the pending read at once; the reader closes the socket when it sees it.
        ::shutdown(fd_, SHUT_RDWR);
        wait_for_reader = true;
      }
    }
    if (wait_for_reader) {
      co_await reader_done_.notified();
      co_return;
    }
    auto guard = co_await write_mutex_.lock();
    close_socket();
  }

 private:
  static asio::awaitable<void> read_loop(std::shared_ptr<SocketLink> self) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    for (;;) {
      auto [ec, n] = co_await self->read_some(buffer);
      if (self->closed_locally()) break;
      if (!ec && n == 0 && kSeqPacket && peer_hung_up(self->fd_)) ec = asio::error::eof;
      if (ec) {
        const bool eof = ec == asio::error::eof || ec == asio::error::connection_reset;
        self->handler_(LinkEvent::failure(CoreError::message(eof ? std::string("Connection closed")
                                                                 : "Connection error: " + ec.message())));
        break;
      }
      // No lock is held here and the reader only reads again once the handler has returned, so the
      // receiving side may handle the chunk inside the call.
      self->handler_(LinkEvent::chunk(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), true));
    }
    {
      auto guard = co_await self->write_mutex_.lock();
      self->close_socket();
    }
    self->reader_done_.notify_one();
  }

  asio::awaitable<std::tuple<std::error_code, std::size_t>> read_some(std::vector<std::uint8_t>& buffer) {
    if constexpr (kSeqPacket) {
      asio::socket_base::message_flags flags = 0;
      co_return co_await socket_.async_receive(asio::buffer(buffer), flags, async::as_tuple_awaitable);
    } else {
      co_return co_await socket_.async_read_some(asio::buffer(buffer), async::as_tuple_awaitable);
    }
  }

  // What the socket takes at once without blocking: a whole record (seqpacket) or as many bytes as fit
  // (stream). `sent` stays 0 when the socket is full; the caller waits for room then.
  std::error_code send_now(std::span<const std::uint8_t> bytes, std::size_t& sent) {
    for (;;) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        sent = static_cast<std::size_t>(n);
        return {};
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
      return std::error_code(errno, asio::system_category());
    }
  }

  bool closed_locally() {
    std::lock_guard lock(state_mutex_);
    return closed_;
  }
  bool is_writable() {
    std::lock_guard lock(state_mutex_);
    return socket_open_ && !closed_;
  }
  void close_socket() {
    std::lock_guard lock(state_mutex_);
    if (!socket_open_) return;
    std::error_code ignored;
    socket_.close(ignored);
    socket_open_ = false;
    reading_ = false;
  }

  Socket socket_;
  const int fd_;
  const std::string address_;
  LinkEventHandler handler_;
  async::AsyncMutex write_mutex_;
  async::Notify reader_done_;
  std::mutex state_mutex_;
  bool socket_open_ = true;
  bool reading_ = false;
  bool closed_ = false;
};

template <class Socket>
asio::awaitable<std::error_code> try_connect(Socket& socket, const std::string& path) {
  auto [ec] = co_await socket.async_connect(typename Socket::endpoint_type(path), async::as_tuple_awaitable);
  co_return ec;
}

template <class Socket>
std::shared_ptr<LinkTransport> make_link(Socket socket, std::string address) {
  socket.non_blocking(true);
  return std::make_shared<SocketLink<Socket>>(std::move(socket), std::move(address));
}

}  // namespace

bool is_socket_link_address(std::string_view address) noexcept {
  return address.size() > kSocketAddressPrefix.size() && address.starts_with(kSocketAddressPrefix);
}

asio::awaitable<Result<std::shared_ptr<LinkTransport>>> connect_socket_transport(
    std::string address, std::optional<asio::any_io_executor> executor) {
  if (!is_socket_link_address(address)) co_return CoreError::message("Not a unix socket address: " + address);
  const std::string path = address.substr(kSocketAddressPrefix.size());
  auto fail = [&](const std::string& cause) {
    return CoreError::message("Cannot connect to " + address + ": " + cause);
  };
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) co_return fail("socket path too long");
  const asio::any_io_executor strand =
      async::make_task_strand(executor ? *executor : async::async_runtime().executor());

  SeqPacketSocket seq(strand);
  const std::error_code seq_error = co_await try_connect(seq, path);
  if (!seq_error) co_return make_link(std::move(seq), std::move(address));
  // Asio's system category does not map to std::errc, so the code is compared as it stands.
  const bool other_type = seq_error.category() == asio::system_category() && seq_error.value() == EPROTOTYPE;
  if (!other_type) co_return fail(seq_error.message());

  StreamSocket stream(strand);
  const std::error_code stream_error = co_await try_connect(stream, path);
  if (!stream_error) co_return make_link(std::move(stream), std::move(address));
  co_return fail(stream_error.message());
}

}  // namespace tarvelin::miwear

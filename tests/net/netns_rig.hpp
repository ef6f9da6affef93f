#pragma once
// Helpers for the network-namespace rig: shell commands, and the watch's Ethernet side of a TAP device
// (ARP answered for every address, IPv4 handed to a NetworkSession and back), for the benchmark.
// Needs root.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/network_stack/network_session.hpp"

namespace tarvelin::testing::netns {

using network_stack::NetworkSession;
using network_stack::Packet;

inline int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

inline std::string out_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

inline std::string in_ns(const std::string& ns, const std::string& cmd) {
  return "ip netns exec " + ns + " " + cmd;
}

// The link and the watch of the benchmark. The watch's side has threads of its own, as a real watch has
// its own processor: the program's side only queues a packet (like a write into a socket buffer) and
// takes what the watch sent, so the kernel's work for the watch is not charged to the program.
// - send waits while the queue toward the watch is full: the link pushes back, it never buffers
//   without bound.
// - A burst the watch wrote is handed to the session packet by packet, in order, one wake-up per burst.
class TapBridge {
 public:
  explicit TapBridge(const std::string& name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &ifr) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TapBridge() {
    queue_.close();
    writer_io_.stop();
    reader_io_.stop();
    if (writer_.joinable()) writer_.join();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // The link's send: the packet is queued for the watch, waiting while the queue is full.
  asio::awaitable<Result<void>> send(std::span<const std::uint8_t> ip) {
    Packet packet = spare();
    packet.assign(ip.begin(), ip.end());
    // Room in the queue: taken at once, without a trip through the caller's executor.
    if (queue_.try_send(asio::error_code{}, std::move(packet))) co_return ok_result();
    auto [ec] = co_await queue_.async_send(asio::error_code{}, std::move(packet), async::as_tuple_awaitable);
    if (ec) co_return CoreError::message("link closed");
    co_return ok_result();
  }

  // Processor time the watch's side spent taking packets in (the kernel's receive work included).
  double watch_cpu_seconds() {
    clockid_t clock;
    timespec ts{};
    if (!writer_.joinable() || ::pthread_getcpuclockid(writer_.native_handle(), &clock) != 0 ||
        ::clock_gettime(clock, &ts) != 0)
      return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
  }

  void run(std::shared_ptr<NetworkSession> session) {
    asio::co_spawn(writer_io_, write_loop(), asio::detached);
    asio::co_spawn(reader_io_, read_loop(std::move(session)), asio::detached);
    writer_ = std::thread([this] { writer_io_.run(); });
    reader_ = std::thread([this] { reader_io_.run(); });
  }

 private:
  using Queue = asio::experimental::concurrent_channel<void(asio::error_code, Packet)>;
  static constexpr std::size_t kQueue = 128;
  static constexpr std::uint8_t kOurMac[6] = {0x02, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};

  static Result<void> ok_result() { return ::tarvelin::ok(); }

  Packet spare() {
    std::lock_guard l(spare_m_);
    if (spare_.empty()) return {};
    Packet p = std::move(spare_.back());
    spare_.pop_back();
    return p;
  }
  void recycle(Packet&& p) {
    std::lock_guard l(spare_m_);
    if (spare_.size() < kQueue) spare_.push_back(std::move(p));
  }

  // One frame per packet, written straight from the packet's bytes.
  void to_watch(std::span<const std::uint8_t> ip) {
    const bool broadcast =
        ip.size() >= 20 && ip[16] == 255 && ip[17] == 255 && ip[18] == 255 && ip[19] == 255;
    std::uint8_t header[14];
    const std::uint64_t mac = watch_mac_.load(std::memory_order_relaxed);
    for (int i = 0; i < 6; ++i) header[i] = broadcast ? 0xff : static_cast<std::uint8_t>(mac >> (40 - 8 * i));
    std::copy_n(kOurMac, 6, header + 6);
    header[12] = 0x08;
    header[13] = 0x00;
    iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(ip.data()), ip.size()}};
    write_frame(parts, 2);
  }

  // The TAP device is non-blocking; a full device queue is waited out rather than dropped.
  void write_frame(iovec* parts, int count) {
    while (::writev(fd_, parts, count) < 0 && errno == EAGAIN) {
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, 10);
    }
  }

  asio::awaitable<void> write_loop() {
    for (;;) {
      auto [ec, packet] = co_await queue_.async_receive(async::as_tuple_awaitable);
      if (ec) co_return;
      to_watch(packet);
      recycle(std::move(packet));
      for (bool more = true; more;) {
        more = false;
        queue_.try_receive([&](asio::error_code e, Packet next) {
          if (e) return;
          to_watch(next);
          recycle(std::move(next));
          more = true;
        });
      }
    }
  }

  asio::awaitable<void> read_loop(std::shared_ptr<NetworkSession> session) {
    asio::posix::stream_descriptor readable(reader_io_, ::dup(fd_));
    std::vector<std::uint8_t> buf(70000);
    for (;;) {
      auto [ec] =
          co_await readable.async_wait(asio::posix::stream_descriptor::wait_read, async::as_tuple_awaitable);
      if (ec) co_return;
      for (;;) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n <= 0) break;
        if (n < 14) continue;
        std::uint64_t mac = 0;
        for (int i = 6; i < 12; ++i) mac = mac << 8 | buf[i];
        watch_mac_.store(mac, std::memory_order_relaxed);
        const std::uint16_t type = static_cast<std::uint16_t>(buf[12] << 8 | buf[13]);
        if (type == 0x0806 && n >= 42) answer_arp(buf);
        if (type != 0x0800) continue;
        Packet packet(buf.begin() + 14, buf.begin() + n);
        if (!co_await session->input(std::move(packet))) co_return;
      }
    }
  }

  void answer_arp(const std::vector<std::uint8_t>& req) {
    if (req[20] != 0 || req[21] != 1) return;  // requests only
    std::uint8_t r[42] = {};
    std::copy_n(req.begin() + 6, 6, r);
    std::copy_n(kOurMac, 6, r + 6);
    r[12] = 0x08, r[13] = 0x06, r[14] = 0, r[15] = 1, r[16] = 0x08, r[17] = 0, r[18] = 6, r[19] = 4,
    r[20] = 0, r[21] = 2;
    std::copy_n(kOurMac, 6, r + 22);
    std::copy_n(req.begin() + 38, 4, r + 28);  // the address asked for is ours
    std::copy_n(req.begin() + 22, 10, r + 32);
    iovec part{r, sizeof r};
    write_frame(&part, 1);
  }

  int fd_ = -1;
  asio::io_context writer_io_{1};
  asio::io_context reader_io_{1};
  Queue queue_{writer_io_, kQueue};
  std::thread writer_;
  std::thread reader_;
  // The watch's address as the low 48 bits, most significant byte first.
  std::atomic<std::uint64_t> watch_mac_{0xFFFFFFFFFFFF};
  // Buffers of packets already written, handed back to send(): otherwise each packet is allocated on the
  // program's thread and freed on the watch's, and both pay for the allocator's cross-thread lock.
  std::mutex spare_m_;
  std::vector<Packet> spare_;
};

}  // namespace tarvelin::testing::netns

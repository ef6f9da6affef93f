// The watch's connections to loopback and to the computer side's own address: refused unless the
// setting allows them, and then relayed (the computer side's address stands for loopback).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "core/helpers_log_capture.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/network_stack/ip_packet.hpp"
#include "miwear/network_stack/network_session.hpp"

namespace tarvelin::network_stack {
namespace {

// A UDP echo server on 127.0.0.1 that counts what it received.
class LoopbackEcho {
 public:
  LoopbackEcho() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Room for a whole burst: on a loaded machine this thread may not read for a while, and the kernel
    // drops what does not fit (counted as RcvbufErrors), which would pass for a datagram the relay lost.
    const int room = 4 << 20;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      char buf[2048];
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        sockaddr_in from{};
        socklen_t flen = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
        if (n <= 0) continue;
        ++received_;
        ::sendto(fd_, buf, static_cast<std::size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), flen);
      }
    });
  }
  ~LoopbackEcho() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  int received() const { return received_.load(); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

struct Case {
  const char* what;
  Ipv4 dst;
  bool allowed;
  bool delivered;
};

TEST(LocalDestinations, RefusedUnlessAllowed) {
  const Case cases[] = {
      {"loopback, default", {127, 0, 0, 1}, false, false},
      {"computer side, default", {10, 1, 10, 1}, false, false},
      {"loopback, allowed", {127, 0, 0, 1}, true, true},
      {"computer side, allowed", {10, 1, 10, 1}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackEcho echo;
    testing::LogCapture log;
    std::mutex m;
    std::vector<Packet> to_watch;
    NetworkLink link;
    link.send = [&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
      std::lock_guard l(m);
      to_watch.emplace_back(p.begin(), p.end());
      co_return ok();
    };
    link.authenticated = []() -> asio::awaitable<bool> { co_return true; };
    NetworkOptions options;
    options.allow_local_destinations = c.allowed;
    options.speed = [](const NetWorkSpeed&) {};
    auto session = NetworkSession::start(std::move(link), std::move(options));

    const std::vector<std::uint8_t> payload = {'h', 'e', 'l', 'l', 'o'};
    const Packet datagram = build_udp_packet({10, 1, 10, 2}, 40001, c.dst, echo.port(), payload);
    ASSERT_TRUE(async::block_on(session->input(datagram)));

    // The answer, as the watch sees it: from the address it sent to.
    auto answered = [&] {
      std::lock_guard l(m);
      for (const Packet& p : to_watch) {
        auto ip = parse_ipv4(p);
        if (ip && ip->protocol == kProtoUdp && ip->src == c.dst && src_port(p, *ip) == echo.port() &&
            dst_port(p, *ip) == 40001 &&
            std::vector<std::uint8_t>(p.begin() + ip->header_len + 8, p.end()) == payload)
          return true;
      }
      return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(c.delivered ? 3 : 1);
    while (!answered() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(answered(), c.delivered);
    EXPECT_EQ(echo.received(), c.delivered ? 1 : 0);
    EXPECT_EQ(log.mentions("refused"), !c.delivered);

    async::DISCONNECT_BROADCAST().send({});
    session->close();
    session.reset();
  }
}

// A burst larger than what the stack takes from its queue in one turn, queued while the stack still
// waits for the device's authentication: every datagram is relayed, none lost between two turns.
TEST(LocalDestinations, EveryDatagramOfABurstIsRelayed) {
  LoopbackEcho echo;
  std::atomic<bool> authed{false};
  NetworkLink link;
  link.send = [](std::span<const std::uint8_t>) -> asio::awaitable<Result<void>> { co_return ok(); };
  link.authenticated = [&authed]() -> asio::awaitable<bool> {
    while (!authed.load()) {
      asio::steady_timer tick(co_await asio::this_coro::executor, std::chrono::milliseconds(2));
      (void)co_await tick.async_wait(async::as_tuple_awaitable);
    }
    co_return true;
  };
  NetworkOptions options;
  options.allow_local_destinations = true;
  options.speed = [](const NetWorkSpeed&) {};
  auto session = NetworkSession::start(std::move(link), std::move(options));

  constexpr int kDatagrams = 300;
  std::atomic<int> queued{0};
  std::thread feeder([&] {
    async::block_on([](std::shared_ptr<NetworkSession> s, std::uint16_t port,
                       std::atomic<int>& count) -> asio::awaitable<void> {
      for (int i = 0; i < kDatagrams; ++i) {
        const std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(i >> 8),
                                                   static_cast<std::uint8_t>(i)};
        Packet datagram = build_udp_packet({10, 1, 10, 2}, 40002, {127, 0, 0, 1}, port, payload);
        if (!co_await s->input(std::move(datagram))) co_return;
        ++count;
      }
    }(session, echo.port(), queued));
  });
  // The inbound queue fills up (the feeder then waits for room) before the stack may go on.
  const auto full_by = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (queued.load() < static_cast<int>(kTunQueueCapacity) && std::chrono::steady_clock::now() < full_by)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(queued.load(), static_cast<int>(kTunQueueCapacity));
  authed = true;
  feeder.join();
  EXPECT_EQ(queued.load(), kDatagrams);

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (echo.received() < kDatagrams && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(echo.received(), kDatagrams);

  async::DISCONNECT_BROADCAST().send({});
  session->close();
  session.reset();
}

TEST(LocalDestinations, SettingIsOffUnlessTheConfigurationTurnsItOn) {
  const AppConfig defaults;
  EXPECT_FALSE(defaults.allow_local_destinations);
  auto absent = read_app_config("{}", defaults);
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->allow_local_destinations);
  auto on = read_app_config(R"({"allow_local_destinations": true})", defaults);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->allow_local_destinations);
  EXPECT_NE(write_app_config(*on, records::JsonLayout::kCompact).find("\"allow_local_destinations\":true"),
            std::string::npos);
  EXPECT_FALSE(read_app_config(R"({"allow_local_destinations": "yes"})", defaults).ok());
}

}  // namespace
}  // namespace tarvelin::network_stack

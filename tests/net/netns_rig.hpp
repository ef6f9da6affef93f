#pragma once
// Helpers for the network-namespace rig: shell commands, and the watch's Ethernet side of a TAP device
// (ARP answered for every address, IPv4 handed to a NetworkSession and back), for the benchmark.
// Needs root.

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/async/runtime.hpp"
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

class TapBridge {
 public:
  explicit TapBridge(const std::string& name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &ifr) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TapBridge() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // One frame per packet, written straight from the packet's bytes (no frame built in memory).
  void to_watch(std::span<const std::uint8_t> ip) {
    const bool broadcast =
        ip.size() >= 20 && ip[16] == 255 && ip[17] == 255 && ip[18] == 255 && ip[19] == 255;
    std::uint8_t header[14];
    {
      std::lock_guard l(m_);
      for (int i = 0; i < 6; ++i) header[i] = broadcast ? 0xff : watch_mac_[i];
    }
    std::copy_n(kOurMac, 6, header + 6);
    header[12] = 0x08;
    header[13] = 0x00;
    iovec parts[2] = {{header, sizeof header}, {const_cast<std::uint8_t*>(ip.data()), ip.size()}};
    (void)!::writev(fd_, parts, 2);
  }

  // Hands what the kernel wrote to the session in batches: one trip to the runtime for every frame
  // that is waiting, not one per frame.
  void run(std::shared_ptr<NetworkSession> session) {
    reader_ = std::thread([this, session] {
      ::fcntl(fd_, F_SETFL, O_NONBLOCK);
      std::vector<std::uint8_t> buf(70000);
      std::vector<Packet> batch;
      while (!stop_) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n <= 0 || batch.size() >= 64) {
          if (!batch.empty()) {
            async::block_on(input_all(session, std::move(batch)));
            batch.clear();
          }
          if (n <= 0) {
            pollfd pfd{fd_, POLLIN, 0};
            ::poll(&pfd, 1, 50);
            continue;
          }
        }
        if (n < 14) continue;
        {
          std::lock_guard l(m_);
          std::copy_n(buf.begin() + 6, 6, watch_mac_);
        }
        const std::uint16_t type = static_cast<std::uint16_t>(buf[12] << 8 | buf[13]);
        if (type == 0x0806 && n >= 42) answer_arp(buf);
        if (type == 0x0800) batch.emplace_back(buf.begin() + 14, buf.begin() + n);
      }
    });
  }

 private:
  static asio::awaitable<void> input_all(std::shared_ptr<NetworkSession> session, std::vector<Packet> batch) {
    for (auto& packet : batch) {
      if (!co_await session->input(std::move(packet))) co_return;
    }
  }

  static constexpr std::uint8_t kOurMac[6] = {0x02, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};

  void answer_arp(const std::vector<std::uint8_t>& req) {
    if (req[20] != 0 || req[21] != 1) return;  // requests only
    std::vector<std::uint8_t> r(42);
    std::copy_n(req.begin() + 6, 6, r.begin());
    std::copy_n(kOurMac, 6, r.begin() + 6);
    r[12] = 0x08, r[13] = 0x06, r[14] = 0, r[15] = 1, r[16] = 0x08, r[17] = 0, r[18] = 6, r[19] = 4,
    r[20] = 0, r[21] = 2;
    std::copy_n(kOurMac, 6, r.begin() + 22);
    std::copy_n(req.begin() + 38, 4, r.begin() + 28);  // the address asked for is ours
    std::copy_n(req.begin() + 22, 10, r.begin() + 32);
    (void)!::write(fd_, r.data(), r.size());
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex m_;
  std::uint8_t watch_mac_[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};

}  // namespace tarvelin::testing::netns

/*
 * Carries IPv4 between the watch's network channel and a TAP device, adding the Ethernet header
 * one way and stripping it the other. Packets from the app are written by the channel handler,
 * while a reader thread of its own takes the kernel's frames and answers ARP. The two share the
 * kernel side's hardware address under a mutex. If the device could not be opened, no reader
 * starts and packets from the app are ignored.
 */
#include "simwatch/sim_net.hpp"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarvelin::simwatch {

namespace {

constexpr std::uint8_t kPlain = 1;
// The address the app's side answers ARP with.
constexpr std::uint8_t kLinkMac[6] = {0x02, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};

}  // namespace

SimNetBridge::SimNetBridge(const std::string& tap_name) {
  fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  ifreq ifr{};
  // Without IFF_NO_PI the kernel puts four extra bytes before each frame, and every offset used
  // below would shift.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", tap_name.c_str());
  if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &ifr) < 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Non-blocking, so that read_loop() gets back to checking stop_.
  if (fd_ >= 0) ::fcntl(fd_, F_SETFL, O_NONBLOCK);
}

SimNetBridge::~SimNetBridge() {
  // The reader has to be joined before the descriptor it reads from is closed.
  stop();
  if (fd_ >= 0) ::close(fd_);
}

void SimNetBridge::install(SimWatch& watch) {
  watch_ = &watch;
  watch.on_channel(kNetWorkChannel,
                   [this](SimSession&, const DataFrameView& frame) { on_packet(frame.data); });
  if (ok()) reader_ = std::thread([this] { read_loop(); });
}

void SimNetBridge::stop() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void SimNetBridge::on_packet(std::span<const std::uint8_t> ip) {
  if (fd_ < 0 || ip.size() < 20) return;
  ++from_app_;
  const bool broadcast = ip[16] == 255 && ip[17] == 255 && ip[18] == 255 && ip[19] == 255;
  std::vector<std::uint8_t> frame;
  frame.reserve(14 + ip.size());
  {
    std::lock_guard lock(mac_mutex_);
    // Until the kernel has sent a frame, watch_mac_ is all 0xff, so unicast packets go out as
    // broadcasts too.
    for (int i = 0; i < 6; ++i) frame.push_back(broadcast ? 0xff : watch_mac_[i]);
  }
  frame.insert(frame.end(), kLinkMac, kLinkMac + 6);
  frame.insert(frame.end(), {0x08, 0x00});
  frame.insert(frame.end(), ip.begin(), ip.end());
  // A full TAP queue drops the frame, as a radio link would.
  (void)!::write(fd_, frame.data(), frame.size());
}

void SimNetBridge::read_loop() {
  std::vector<std::uint8_t> buf(70000);
  while (!stop_) {
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n <= 0) {
      // The 50 ms limit bounds how long an idle reader takes to notice stop().
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 50);
      continue;
    }
    if (n < 14) continue;
    const std::span<const std::uint8_t> frame(buf.data(), static_cast<std::size_t>(n));
    {
      std::lock_guard lock(mac_mutex_);
      // Bytes 6 to 11 are the sender's hardware address.
      std::copy_n(frame.begin() + 6, 6, watch_mac_);
    }
    const std::uint16_t type = static_cast<std::uint16_t>(frame[12] << 8 | frame[13]);
    if (type == 0x0806 && frame.size() >= 42) answer_arp(frame);
    if (type == 0x0800 && watch_->send_data(kNetWorkChannel, kPlain, frame.subspan(14))) ++to_app_;
  }
}

void SimNetBridge::answer_arp(std::span<const std::uint8_t> req) {
  if (req[20] != 0 || req[21] != 1) return;  // requests only
  std::uint8_t r[42] = {};
  std::copy_n(req.begin() + 6, 6, r);
  std::copy_n(kLinkMac, 6, r + 6);
  const std::uint8_t head[] = {0x08, 0x06, 0, 1, 0x08, 0, 6, 4, 0, 2};
  std::copy_n(head, sizeof head, r + 12);
  std::copy_n(kLinkMac, 6, r + 22);
  std::copy_n(req.begin() + 38, 4, r + 28);  // whatever address was asked for is ours
  // The asker's own hardware and IPv4 addresses become the target fields of the reply.
  std::copy_n(req.begin() + 22, 10, r + 32);
  (void)!::write(fd_, r, sizeof r);
}

}  // namespace tarvelin::simwatch

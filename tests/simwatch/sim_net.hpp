#pragma once
// The watch's network interface for SimWatch: a TAP device (root only) joined to the NetWork channel.
// IPv4 packets the app sends on that channel leave the TAP device as Ethernet frames; IPv4 the kernel
// writes into it goes back to the app as Plain NetWork Data frames. ARP is answered for every address,
// so the kernel's side needs no neighbour set-up.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {

inline constexpr std::uint8_t kNetWorkChannel = 7;

class SimNetBridge {
 public:
  explicit SimNetBridge(const std::string& tap_name);
  ~SimNetBridge();
  SimNetBridge(const SimNetBridge&) = delete;
  SimNetBridge& operator=(const SimNetBridge&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Registers the NetWork handler and starts the TAP reader; call before SimWatch::start. The bridge
  // must outlive the watch's thread; stop() its reader before the watch goes away.
  void install(SimWatch& watch);
  void stop();

  std::size_t packets_from_app() const { return from_app_.load(); }
  std::size_t packets_to_app() const { return to_app_.load(); }

 private:
  void on_packet(std::span<const std::uint8_t> ip);
  void read_loop();
  void answer_arp(std::span<const std::uint8_t> request);

  int fd_ = -1;
  SimWatch* watch_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mac_mutex_;
  std::uint8_t watch_mac_[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  std::atomic<std::size_t> from_app_{0}, to_app_{0};
};

}  // namespace tarvelin::simwatch

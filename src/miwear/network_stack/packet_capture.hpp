#pragma once
// The run's packet capture: every packet through the tunnel, in classic pcap (link type Ethernet) with a
// made-up Ethernet header whose A5:A5:A5:A5:A5:A5 address marks the watch's side.
//
// - open() creates "<rslogs>/<CAPTURE_FILE_STAMP>.pcap" owner-only (0600) and never replaces a file that
//   is there: a later connection of the same run gets "<stamp>-2.pcap", "-3", ... so no capture is lost.
// - Each record reaches the file before write() returns (flushed, no buffer kept between packets).
// - The file stops growing at `max_bytes`; the first record refused for that is logged once.
// - A failed write is logged once and ends capturing; the packet flow never fails on the capture.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

typedef struct pcap pcap_t;
typedef struct pcap_dumper pcap_dumper_t;

namespace tarvelin::network_stack {

enum class CaptureSide { ToWatch, FromWatch };

inline constexpr std::uint64_t kDefaultCaptureLimit = 256ull << 20;

// Local start time "%Y-%m-%d_%H-%M-%S", fixed at its first use in the run.
const std::string& capture_file_stamp();

class PacketCapture {
 public:
  // Creates "<rslogs_dir>" with its parents and the capture file in it, header written. Fails with
  // "Error creating directory: ...", "Error creating file out: ..." or "Error writing file: ...".
  static Result<PacketCapture> open(const std::filesystem::path& rslogs_dir,
                                    std::uint64_t max_bytes = kDefaultCaptureLimit);
  PacketCapture(PacketCapture&& other) noexcept;
  PacketCapture& operator=(PacketCapture&& other) noexcept;
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;
  ~PacketCapture();

  void write(CaptureSide side, std::span<const std::uint8_t> packet,
             std::chrono::system_clock::time_point at = std::chrono::system_clock::now());
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  PacketCapture() = default;
  void close() noexcept;

  pcap_t* pcap_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  std::filesystem::path path_;
  std::uint64_t written_ = 0;
  std::uint64_t max_bytes_ = 0;
  bool stopped_ = false;
  std::vector<std::uint8_t> frame_;
};

}  // namespace tarvelin::network_stack

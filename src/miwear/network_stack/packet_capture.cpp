/*
 * Writes tunnel packets to a pcap file through libpcap, putting a synthetic Ethernet header before
 * each one. Opening claims an unused file name and leaves the file header flushed; each write then
 * appends one record and adds its size to a running total that enforces the limit. Reaching the
 * limit or failing a flush sets a flag that turns later writes into no-ops. The object owns both
 * pcap handles, and moving it transfers them.
 */
#include "miwear/network_stack/packet_capture.hpp"

#include <fcntl.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "logger/log.hpp"
#include "logger/log_format.hpp"

namespace tarvelin::network_stack {

namespace {

constexpr const char* kTarget = "app_lib::miwear::network_stack";
constexpr int kSnapLen = 65535;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::uint64_t kGlobalHeader = 24;
constexpr std::uint64_t kRecordHeader = 16;
// The destination address comes first in an Ethernet header, so the A5 bytes fill the first six
// places here and the second six in the other direction.
constexpr std::uint8_t kToWatch[kEthernetHeader] = {0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0,
                                                    0,    0,    0,    0,    0,    0x08, 0};
constexpr std::uint8_t kFromWatch[kEthernetHeader] = {0,    0,    0,    0,    0,    0,    0xa5,
                                                      0xa5, 0xa5, 0xa5, 0xa5, 0xa5, 0x08, 0};

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

const std::string& capture_file_stamp() {
  static const std::string stamp = log::log_file_stamp();
  return stamp;
}

Result<PacketCapture> PacketCapture::open(const std::filesystem::path& dir, std::uint64_t max_bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return CoreError::message("Error creating directory: " + ec.message());
  PacketCapture capture;
  capture.max_bytes_ = max_bytes;
  int fd = -1;
  // Tries the plain stamp, then "-2" up to "-1000"; only a name that is already taken leads to the
  // next attempt.
  for (int n = 1; fd < 0 && n <= 1000; ++n) {
    const std::string name =
        capture_file_stamp() + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".pcap";
    capture.path_ = dir / name;
    // O_EXCL makes the existence check and the creation one step, so two openers cannot get the
    // same file.
    fd = ::open(capture.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return CoreError::message("Error creating file out: " + errno_text(errno));
  }
  if (fd < 0) return CoreError::message("Error creating file out: " + errno_text(EEXIST));
  FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    // Saved before close(), which may overwrite errno.
    const int e = errno;
    ::close(fd);
    return CoreError::message("Error creating file out: " + errno_text(e));
  }
  // A dead handle captures nothing; it only gives the dumper its link type and snapshot length.
  capture.pcap_ = pcap_open_dead(DLT_EN10MB, kSnapLen);
  capture.dumper_ = capture.pcap_ ? pcap_dump_fopen(capture.pcap_, file) : nullptr;
  if (!capture.dumper_) {
    std::fclose(file);
    return CoreError::message("Error writing file: " +
                              std::string(capture.pcap_ ? pcap_geterr(capture.pcap_) : "pcap unavailable"));
  }
  // The dumper owns the file from here on, so an early return closes it through the destructor of
  // capture.
  if (pcap_dump_flush(capture.dumper_) != 0)
    return CoreError::message("Error writing file: " + errno_text(errno));
  capture.written_ = kGlobalHeader;
  return capture;
}

// The source is left with null handles: its destructor closes nothing and its write() returns at
// once.
PacketCapture::PacketCapture(PacketCapture&& o) noexcept
    : pcap_(std::exchange(o.pcap_, nullptr)),
      dumper_(std::exchange(o.dumper_, nullptr)),
      path_(std::move(o.path_)),
      written_(o.written_),
      max_bytes_(o.max_bytes_),
      stopped_(o.stopped_),
      frame_(std::move(o.frame_)) {}

PacketCapture& PacketCapture::operator=(PacketCapture&& o) noexcept {
  if (this != &o) {
    // Releases the handles held so far before they are overwritten; without the self-check this
    // would close the very ones being moved.
    close();
    pcap_ = std::exchange(o.pcap_, nullptr);
    dumper_ = std::exchange(o.dumper_, nullptr);
    path_ = std::move(o.path_);
    written_ = o.written_;
    max_bytes_ = o.max_bytes_;
    stopped_ = o.stopped_;
    frame_ = std::move(o.frame_);
  }
  return *this;
}

PacketCapture::~PacketCapture() { close(); }

// Nulling both handles makes a second call harmless.
void PacketCapture::close() noexcept {
  if (dumper_) pcap_dump_close(dumper_);
  if (pcap_) pcap_close(pcap_);
  dumper_ = nullptr;
  pcap_ = nullptr;
}

// Takes no lock: the total, the flag and the frame buffer are shared between calls, so callers
// must serialize them, as the tunnel device does with its capture mutex.
void PacketCapture::write(CaptureSide side, std::span<const std::uint8_t> packet,
                          std::chrono::system_clock::time_point at) {
  if (stopped_ || !dumper_) return;
  const std::size_t len = kEthernetHeader + packet.size();
  // A 65,535-byte packet gives len 65,549 and caplen 65,535, so its last 14 bytes are left out
  // while the record still states the full length.
  const auto caplen = static_cast<std::uint32_t>(std::min<std::size_t>(len, kSnapLen));
  // A record is refused whole: with 900 bytes written and a limit of 1000, a 70-byte packet just
  // fits (900 + 16 + 84) and a 71-byte one ends the capture.
  if (written_ + kRecordHeader + caplen > max_bytes_) {
    TLOG_WARN(kTarget, "[MiWearTunDevice] Packet capture {} reached its limit of {} bytes; capture stopped",
              path_.string(), max_bytes_);
    stopped_ = true;
    return;
  }
  const auto* header = side == CaptureSide::ToWatch ? kToWatch : kFromWatch;
  frame_.assign(header, header + kEthernetHeader);
  frame_.insert(frame_.end(), packet.begin(),
                packet.begin() + static_cast<std::ptrdiff_t>(caplen - kEthernetHeader));
  // Times before the epoch become zero, which keeps the seconds and the microsecond remainder from
  // going negative.
  const auto since = std::max(at.time_since_epoch(), std::chrono::system_clock::duration::zero());
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
  pcap_pkthdr record{};
  record.ts.tv_sec = static_cast<time_t>(micros / 1'000'000);
  record.ts.tv_usec = static_cast<suseconds_t>(micros % 1'000'000);
  record.caplen = caplen;
  record.len = static_cast<std::uint32_t>(len);
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &record, frame_.data());
  // pcap_dump() returns nothing, so a failed write shows up only here.
  if (pcap_dump_flush(dumper_) != 0) {
    TLOG_ERROR(kTarget, "[MiWearTunDevice] Writing the packet capture failed: {}; capture stopped",
               errno_text(errno));
    stopped_ = true;
    return;
  }
  written_ += kRecordHeader + caplen;
}

}  // namespace tarvelin::network_stack

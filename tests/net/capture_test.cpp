/*
 * Checks capture files by writing them into a temporary folder and reading them back through
 * libpcap, so that an independent reader judges the format. Packets go in as raw IPv4 bytes,
 * either straight into a PacketCapture or through a MiWearTunDevice that owns one, and come back
 * from read_back as Records whose bytes are hex text. The files are read while their writers are
 * still open, so a record has to be visible in the file once the write has returned.
 */
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/stat.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/helpers_log_capture.hpp"
#include "hex_bytes.hpp"
#include "miwear/network_stack/packet_capture.hpp"
#include "miwear/network_stack/tun_device.hpp"

namespace tarvelin::network_stack {
namespace {

using testing::from_hex;

// Owns a fresh folder for one test and deletes the whole tree at the end. The tests declare it
// first, so it is destroyed last, after the captures that have files open in it.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // mkdtemp fills in the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tarvelin-capture-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

struct Record {
  long sec;
  long usec;
  std::uint32_t caplen;
  std::uint32_t len;
  std::string hex;
};

// Reading ends at the first result other than 1, which covers both the end of the file and a read
// error, so a damaged record shows up as a missing one. A file that cannot be opened fails the
// expectation and gives an empty list; a test that expects no records therefore still fails.
std::vector<Record> read_back(const std::filesystem::path& file, int* linktype = nullptr) {
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(file.c_str(), err);
  EXPECT_NE(p, nullptr) << err;
  if (!p) return {};
  if (linktype) *linktype = pcap_datalink(p);
  std::vector<Record> out;
  pcap_pkthdr* h;
  const u_char* data;
  while (pcap_next_ex(p, &h, &data) == 1) {
    // The bytes belong to libpcap and last only until the next read, hence the copy into text.
    // caplen, not len, says how many are present.
    out.push_back({static_cast<long>(h->ts.tv_sec), static_cast<long>(h->ts.tv_usec), h->caplen, h->len,
                   testing::to_hex(std::span(data, h->caplen))});
  }
  pcap_close(p);
  return out;
}

TEST(PacketCapture, WritesRecordsThatLibpcapReadsBack) {
  TempDir dir;
  auto capture = PacketCapture::open(dir.path / "rslogs");
  ASSERT_TRUE(capture) << capture.error().full_text();
  // Splits into 1,700,000,000 s and 123,456 us. The second record adds 999 ns, just short of
  // another microsecond, so rounding up would show.
  const auto at = std::chrono::system_clock::time_point(std::chrono::microseconds(1'700'000'000'123'456));
  capture->write(CaptureSide::FromWatch, from_hex("45 00 00 14"), at);
  capture->write(CaptureSide::ToWatch, from_hex("45 01"), at + std::chrono::nanoseconds(999));

  EXPECT_EQ(capture->path().filename().string(), capture_file_stamp() + ".pcap");
  struct stat st {};
  ASSERT_EQ(::stat(capture->path().c_str(), &st), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::ifstream raw(capture->path(), std::ios::binary);
  std::vector<unsigned char> head(4);
  raw.read(reinterpret_cast<char*>(head.data()), 4);
  // The pcap magic number A1B2C3D4 in little-endian order. It is checked on the raw bytes because
  // libpcap reads both byte orders and would hide a change.
  EXPECT_EQ(testing::to_hex(head), "D4 C3 B2 A1");

  int linktype = 0;
  const auto records = read_back(capture->path(), &linktype);
  // Link type 1 is Ethernet, so each IP packet needs a 14-byte frame header in front: 14 + 4 bytes
  // give the 18 expected below.
  EXPECT_EQ(linktype, 1);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].sec, 1'700'000'000);
  EXPECT_EQ(records[0].usec, 123'456);
  EXPECT_EQ(records[0].caplen, 18u);
  EXPECT_EQ(records[0].len, 18u);
  EXPECT_EQ(records[0].hex, "00 00 00 00 00 00 A5 A5 A5 A5 A5 A5 08 00 45 00 00 14");
  EXPECT_EQ(records[1].usec, 123'456);  // nanoseconds are cut to microseconds
  EXPECT_EQ(records[1].hex, "A5 A5 A5 A5 A5 A5 00 00 00 00 00 00 08 00 45 01");
}

TEST(PacketCapture, ALaterConnectionNeverOverwritesAnEarlierCapture) {
  TempDir dir;
  auto first = PacketCapture::open(dir.path);
  ASSERT_TRUE(first);
  first->write(CaptureSide::FromWatch, from_hex("45"));
  auto second = PacketCapture::open(dir.path);
  ASSERT_TRUE(second);
  // Both captures open in the same folder under the same stamp, so the second has to take a
  // suffix. It is never written to, yet must already hold a valid file header for read_back to
  // open it.
  EXPECT_EQ(second->path().filename().string(), capture_file_stamp() + "-2.pcap");
  EXPECT_EQ(read_back(first->path()).size(), 1u);
  EXPECT_EQ(read_back(second->path()).size(), 0u);
}

TEST(PacketCapture, StopsAtItsSizeLimitAndCutsRecordsToTheSnapshotLength) {
  TempDir dir;
  testing::LogCapture log;
  // 24 bytes of file header, then 16 of record header, 14 of Ethernet and 100 of packet for each
  // record: 284 in all. A third record would need 414, so the last three writes are dropped.
  auto capture = PacketCapture::open(dir.path, 24 + 2 * (16 + 14 + 100));
  ASSERT_TRUE(capture);
  const std::vector<std::uint8_t> packet(100, 0x45);
  for (int i = 0; i < 5; ++i) capture->write(CaptureSide::ToWatch, packet);
  EXPECT_EQ(read_back(capture->path()).size(), 2u);
  EXPECT_TRUE(log.has(log::Level::Warn, "reached its limit"));

  auto big = PacketCapture::open(dir.path);
  ASSERT_TRUE(big);
  // With its Ethernet header the packet is 70014 bytes. Only 65535 are stored, while len keeps the
  // full size.
  big->write(CaptureSide::FromWatch, std::vector<std::uint8_t>(70000, 1));
  const auto records = read_back(big->path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].caplen, 65535u);
  EXPECT_EQ(records[0].len, 70014u);
}

TEST(PacketCapture, ReportsAFolderItCannotCreate) {
  TempDir dir;
  // A regular file stands where a parent folder is needed, so creation fails even for root, which
  // a permission bit would not ensure.
  std::ofstream(dir.path / "file") << "x";
  auto capture = PacketCapture::open(dir.path / "file" / "rslogs");
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error().full_text().rfind("Error creating directory", 0), 0u);
}

// The tunnel device counts and captures a packet once, when its queue takes it: a packet refused by a
// full queue (offered again later by the stack) leaves no trace, in either form of write. Packets the
// watch sent are taken in order, with or without waiting.
TEST(PacketCapture, TheTunnelDeviceCapturesAndCountsOnlyWhatItsQueuesTake) {
  TempDir dir;
  auto capture = PacketCapture::open(dir.path);
  ASSERT_TRUE(capture);
  // Taken now because the capture is moved into the device below.
  const auto file = capture->path();
  const auto now = std::chrono::steady_clock::now();
  // The clock stands still, which makes the rates below exact. The io_context is never run either,
  // so everything has to finish inside the try_ calls.
  auto clock = [now] { return now; };
  auto write_meter = std::make_shared<BandwidthMeter>(clock);
  auto read_meter = std::make_shared<BandwidthMeter>(clock);
  asio::io_context io;
  auto inbound = std::make_shared<PacketChannel>(io.get_executor(), kTunQueueCapacity);
  auto outbound = std::make_shared<PacketChannel>(io.get_executor(), 3);
  MiWearTunDevice device(inbound, outbound, write_meter, read_meter, std::move(*capture));

  // The three packets that fit have 3, 2 and 4 bytes, hence the 9 in the rate; the two refused
  // ones must add nothing.
  const std::uint8_t by_span[] = {0x45, 0x01, 0x02};
  EXPECT_TRUE(device.write(by_span));
  EXPECT_TRUE(device.write(Packet{0x45, 0x03}));
  EXPECT_TRUE(device.write(Packet{0x45, 0x04, 0x05, 0x06}));
  EXPECT_FALSE(device.write(Packet{0x45, 0x07}));  // the queue is full
  EXPECT_FALSE(device.write(by_span));
  // rate() of a window whose samples are all of this instant divides their sum by 1 ms.
  EXPECT_DOUBLE_EQ(write_meter->rate(kMeterWindow), 9 / 0.001);

  std::vector<Packet> sent;
  while (outbound->try_receive([&](asio::error_code ec, Packet p) {
    if (!ec) sent.push_back(std::move(p));
  })) {
  }
  EXPECT_EQ(sent, (std::vector<Packet>{{0x45, 0x01, 0x02}, {0x45, 0x03}, {0x45, 0x04, 0x05, 0x06}}));

  EXPECT_FALSE(device.try_read());
  ASSERT_TRUE(inbound->try_send(asio::error_code{}, Packet{0x45, 0x11}));
  ASSERT_TRUE(inbound->try_send(asio::error_code{}, Packet{0x45, 0x12, 0x13}));
  EXPECT_EQ(device.try_read(), (Packet{0x45, 0x11}));
  EXPECT_EQ(device.try_read(), (Packet{0x45, 0x12, 0x13}));
  EXPECT_FALSE(device.try_read());
  EXPECT_DOUBLE_EQ(read_meter->rate(kMeterWindow), 5 / 0.001);

  const auto records = read_back(file);
  // Three writes and two reads. The refused writes and the reads from an empty queue leave no
  // record.
  ASSERT_EQ(records.size(), 5u);
  const char* const kEthToWatch = "A5 A5 A5 A5 A5 A5 00 00 00 00 00 00 08 00 ";
  const char* const kEthFromWatch = "00 00 00 00 00 00 A5 A5 A5 A5 A5 A5 08 00 ";
  EXPECT_EQ(records[0].hex, std::string(kEthToWatch) + "45 01 02");
  EXPECT_EQ(records[1].hex, std::string(kEthToWatch) + "45 03");
  EXPECT_EQ(records[2].hex, std::string(kEthToWatch) + "45 04 05 06");
  EXPECT_EQ(records[3].hex, std::string(kEthFromWatch) + "45 11");
  EXPECT_EQ(records[4].hex, std::string(kEthFromWatch) + "45 12 13");
}

}  // namespace
}  // namespace tarvelin::network_stack

// The three installs over a scripted device: their prepare requests, the reply checks, the final
// message's waiter, and the file errors and size checks, all before anything is transferred.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/helpers_temp_dir.hpp"
#include "crypto/md5.hpp"
#include "device_test_env.hpp"
#include "fake_service_device.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/firmware/install_firmware.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/service_packet.hpp"
#include "miwear/device/thirdpartyapp/install_third_app.hpp"
#include "miwear/device/watchface/install_watchface.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::FakeServiceDevice;

// Runs the watch-face, firmware and quick-app installs against a FakeServiceDevice, which answers
// from a queue of scripted replies and records requests, parts and registered waiters. An install
// sends its own prepare request, then the mass prepare, then the parts; watch faces and quick apps
// also need a final message from the watch, while firmware is done once its parts are
// acknowledged. A test scripts the replies first, runs the install to its end through the
// fixture's blocking install(), and then inspects what the device recorded.
enum class Kind { WatchFace, Firmware, QuickApp };

// Builds the answer to a kind's prepare request. Status 0 lets the install go on, and the tests
// pass 1 or 3 to stop it there. The payload number is the packet type plus 2 (type 20 uses 22).
// The watch-face reply holds the status directly, the other two in field f1 of a response message.
pb::WatchPacket ready_reply(Kind kind, std::int32_t status) {
  switch (kind) {
    case Kind::WatchFace: {
      pb::WatchPacket p = miwear::make_packet(4, 4);
      pb::emplace<5>(pb::emplace<6>(p.payload).packet, status);
      return p;
    }
    case Kind::Firmware: {
      pb::WatchPacket p = miwear::make_packet(2, 5);
      pb::emplace<17>(pb::emplace<4>(p.payload).packet).f1 = status;
      return p;
    }
    default: {
      pb::WatchPacket p = miwear::make_packet(20, 1);
      pb::emplace<3>(pb::emplace<22>(p.payload).packet).f1 = status;
      return p;
    }
  }
}

// The reply to the mass prepare. A slice length of 500 leaves 494 body bytes per part, and the
// body is the file plus 26 bytes; the part counts expected below follow from this.
pb::WatchPacket mass_ready() {
  pb::WatchPacket p = miwear::make_packet(22, 0);
  pb::emplace<2>(pb::emplace<24>(p.payload).packet).expected_slice_length = 500;
  return p;
}

class InstallPrepareTest : public ::testing::Test {
 protected:
  // The resume record outlives a single install, so it is cleared here; otherwise a transfer that
  // failed in one test could make the next one start part-way.
  void SetUp() override {
    async::block_on(clear_mass_resume_record());
    device.state_record.addr = "unix:/watch";
  }
  // The temporary stream closes at the end of its statement, so the content is on disk before the
  // path is returned. Using a name again replaces the earlier file.
  std::string file(const char* name, const Bytes& content) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    return p.string();
  }
  // Blocks until the install has finished, so the source and the device need only outlive this
  // call. Quick apps get a fixed package name and version 12, which the prepare test expects to
  // find in the request.
  static Result<void> install(Kind kind, const MassSource& file, FakeServiceDevice& d) {
    InstallTimeouts t;
    switch (kind) {
      case Kind::WatchFace:
        return async::block_on(install_watchface(d, file, nullptr, t));
      case Kind::Firmware:
        return async::block_on(install_firmware(d, file, nullptr, t));
      default:
        return async::block_on(install_third_app(d, file, "com.example.app", 12, nullptr, t));
    }
  }
  // A file that cannot be opened comes back as the install's own error, before the device is used.
  static Result<void> install(Kind kind, const std::string& path, FakeServiceDevice& d) {
    auto file = FileSource::open(path);
    if (!file) return std::move(file).error();
    return install(kind, *file, d);
  }
  test_util::ScopedShell shell;
  testing::TempDir dir;
  FakeServiceDevice device;
};

// Five replies per kind go wrong one level deeper each time: no payload, the payload of another
// type, the right payload but empty, the wrong message inside it, and a well-formed reply with a
// status other than 0. Type and id are right throughout, so the content alone decides the error.
TEST_F(InstallPrepareTest, ReplyChecksOfEachKind) {
  const auto with_payload = [](std::int32_t type, std::uint32_t id, auto fill) {
    pb::WatchPacket p = miwear::make_packet(type, id);
    fill(p);
    return p;
  };
  struct Case {
    Kind kind;
    pb::WatchPacket reply;
    const char* text;
  };
  const Case cases[] = {
      {Kind::WatchFace, miwear::make_packet(4, 4), "WatchFace doesn't exsist!"},
      {Kind::WatchFace, with_payload(4, 4, [](auto& p) { pb::emplace<4>(p.payload); }),
       "WatchFace doesn't exsist!"},
      {Kind::WatchFace, with_payload(4, 4, [](auto& p) { pb::emplace<6>(p.payload); }),
       "Prepare status doesn't exsist!"},
      {Kind::WatchFace,
       with_payload(4, 4, [](auto& p) { pb::emplace<4>(pb::emplace<6>(p.payload).packet, true); }),
       "Prepare status doesn't exsist!"},
      {Kind::WatchFace, ready_reply(Kind::WatchFace, 1), "Prepare not READY!"},
      {Kind::Firmware, miwear::make_packet(2, 5), "System doesn't exsist!"},
      {Kind::Firmware, with_payload(2, 5, [](auto& p) { pb::emplace<6>(p.payload); }),
       "System doesn't exsist!"},
      {Kind::Firmware, with_payload(2, 5, [](auto& p) { pb::emplace<4>(p.payload); }),
       "Prepare response doesn't exsist!"},
      {Kind::Firmware, with_payload(2, 5, [](auto& p) { pb::emplace<2>(pb::emplace<4>(p.payload).packet); }),
       "Prepare response doesn't exsist!"},
      {Kind::Firmware, ready_reply(Kind::Firmware, 3), "Prepare not READY!"},
      {Kind::QuickApp, miwear::make_packet(20, 1), "App doesn't exsist!"},
      {Kind::QuickApp, with_payload(20, 1, [](auto& p) { pb::emplace<24>(p.payload); }),
       "App doesn't exsist!"},
      {Kind::QuickApp, with_payload(20, 1, [](auto& p) { pb::emplace<22>(p.payload); }),
       "Prepare response doesn't exsist!"},
      {Kind::QuickApp,
       with_payload(20, 1, [](auto& p) { pb::emplace<1>(pb::emplace<22>(p.payload).packet); }),
       "Prepare response doesn't exsist!"},
      {Kind::QuickApp, ready_reply(Kind::QuickApp, 1), "Prepare not READY!"},
  };
  const std::string path = file("some.bin", Bytes(100, 0x42));
  for (const auto& c : cases) {
    FakeServiceDevice d;
    d.proto_replies.push_back(c.reply);
    auto r = install(c.kind, path, d);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().full_text(), c.text);
    // The one request is the kind's own prepare. A second would mean that the mass prepare went
    // out despite the bad reply.
    EXPECT_EQ(d.requests.size(), 1u) << c.text << ": no mass prepare";
    EXPECT_TRUE(d.parts.empty()) << c.text;
    EXPECT_TRUE(d.registered.empty()) << c.text;
  }
}

TEST_F(InstallPrepareTest, WatchFacePrepareCarriesTheIdAndLength) {
  struct Case {
    Bytes content;
    const char* id;
  };
  Bytes with_id(80, 0x20);
  const std::string id = "ABCDEFGHIJKLMNOP";
  // The id takes bytes 34 to 49, so a file needs 50 bytes to hold it. The 49-byte case is one
  // short and reports twelve zeros instead.
  std::copy(id.begin(), id.end(), with_id.begin() + 34);
  const Case cases[] = {{Bytes(49, 0x41), "000000000000"}, {with_id, "ABCDEFGHIJKLMNOP"}};
  for (const auto& c : cases) {
    FakeServiceDevice d;
    // Status 1 ends the install right after its prepare request. The result is dropped because
    // only the recorded request matters here.
    d.proto_replies.push_back(ready_reply(Kind::WatchFace, 1));
    (void)install(Kind::WatchFace, file("face.bin", c.content), d);
    const auto* req = pb::get_if<6>(pb::get_if<6>(d.requests.at(0).payload)->packet);
    ASSERT_NE(req, nullptr);
    EXPECT_EQ(req->f1, c.id);
    EXPECT_EQ(req->f2, c.content.size());
    EXPECT_EQ(req->f3, 65536u);
  }
}

TEST_F(InstallPrepareTest, FirmwarePrepareCarriesTheLowerCaseDigest) {
  // A file whose digest starts with 0x0A, found by counting.
  Bytes content{0};
  for (std::uint32_t i = 0;; ++i) {
    content = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)};
    // A first byte of 0x0A tests two things at once: the hex text must keep the leading zero and
    // use a lower-case letter, giving "0a" and not "a" or "0A". About one input in 256 matches, so
    // the search is short.
    if ((*crypto::md5_digest(content))[0] == 0x0A) break;
  }
  device.proto_replies.push_back(ready_reply(Kind::Firmware, 1));
  (void)install(Kind::Firmware, file("fw.bin", content), device);
  const auto* req = pb::get_if<16>(pb::get_if<4>(device.requests.at(0).payload)->packet);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->f4.substr(0, 2), "0a");
  EXPECT_EQ(req->f4.size(), 32u);
  EXPECT_EQ(req->f3, "9.9.9");
  EXPECT_EQ(req->f5, "Tarvelin Update");
}

TEST_F(InstallPrepareTest, QuickAppPrepareCarriesNameVersionAndLength) {
  device.proto_replies.push_back(ready_reply(Kind::QuickApp, 1));
  (void)install(Kind::QuickApp, file("app.rpk", Bytes(321, 1)), device);
  const auto* req = pb::get_if<2>(pb::get_if<22>(device.requests.at(0).payload)->packet);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(req->f1, "com.example.app");
  EXPECT_EQ(req->f2, 12u);
  EXPECT_EQ(req->f3, 321u);
}

TEST_F(InstallPrepareTest, FinalMessageWaiterIsInPlaceBeforeTheFirstPart) {
  // Firmware is left out because it waits for no final message.
  for (Kind kind : {Kind::WatchFace, Kind::QuickApp}) {
    FakeServiceDevice d;
    d.state_record.addr = "unix:/watch";
    d.proto_replies = {ready_reply(kind, 0), mass_ready()};
    const pb::ProtoKey key = kind == Kind::WatchFace ? pb::ProtoKey{4, 5} : pb::ProtoKey{20, 2};
    std::vector<bool> registered_at_part;
    // Runs for each part and notes whether the waiter for the final message is registered by then.
    // A waiter added only after the last part could miss a quick answer.
    d.on_part = [&](std::size_t) { registered_at_part.push_back(d.registered.count(key) == 1); };
    d.final_packets[key] = miwear::make_packet(static_cast<std::int32_t>(key.type), key.id);
    ASSERT_TRUE(install(kind, file("x.bin", Bytes(1200, 3)), d).ok());
    // 1200 + 26 = 1226 body bytes make three parts of 494, 494 and 238.
    EXPECT_EQ(registered_at_part, std::vector<bool>(3, true));
    EXPECT_TRUE(d.registered.empty());
  }
}

TEST_F(InstallPrepareTest, FinishedTransferWithoutTheFinalMessageFails) {
  // No final packet is scripted, so both parts (494 + 132 bytes) go through and the wait after
  // them fails. The waiter must be gone afterwards, on this path too.
  device.proto_replies = {ready_reply(Kind::WatchFace, 0), mass_ready()};
  auto r = install(Kind::WatchFace, file("face.bin", Bytes(600, 3)), device);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Timeout waiting for ProtoKey");
  EXPECT_EQ(device.parts.size(), 2u);
  EXPECT_TRUE(device.registered.empty());
}

TEST_F(InstallPrepareTest, FirmwareSucceedsOnceEveryPartIsAcknowledged) {
  device.proto_replies = {ready_reply(Kind::Firmware, 0), mass_ready()};
  ASSERT_TRUE(install(Kind::Firmware, file("fw.bin", Bytes(2000, 9)), device).ok());
  EXPECT_EQ(device.parts.size(), 5u);
  device.proto_replies = {ready_reply(Kind::Firmware, 0), mass_ready()};
  // Parts are counted across both transfers. The first sent 5 (2026 body bytes at 494 each), so
  // number 5 + 5 = 10 is the last part of the second file.
  device.unacked = {device.parts.size() + 5};
  auto r = install(Kind::Firmware, file("fw2.bin", Bytes(2000, 8)), device);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Mass data part 5/5 was not acknowledged: channel closed");
}

// A source that claims any size and counts what is read of it.
class HugeSource final : public MassSource {
 public:
  explicit HugeSource(std::uint64_t size) : size_(size) {}
  std::uint64_t size() const noexcept override { return size_; }
  // Succeeds with zeros at any offset, so a size check that came too late would show up as bytes
  // read and not as a read error.
  Result<void> read_at(std::uint64_t, std::span<std::uint8_t> out) const override {
    bytes_read += out.size();
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    return ok();
  }
  // Mutable because read_at is const but still has to count.
  mutable std::uint64_t bytes_read = 0;

 private:
  std::uint64_t size_;
};

TEST_F(InstallPrepareTest, SizeChecksRunBeforeTheFileIsReadOrAnythingSent) {
  struct Case {
    std::uint64_t size;
    std::string text;
  };
  // 65,535 parts of 65,529 bytes (the largest a link packet carries) hold 4,294,443,015 body bytes.
  const Case cases[] = {
      {4294443015ULL - 26 + 1,
       "File needs 65536 parts of 65529 bytes; a mass transfer carries at most 65535 parts."},
      {0xFFFFFFFFULL - 25, "File too large for a mass transfer: 4294967270 bytes"},
      {5ULL << 30, "File too large for a mass transfer: 5368709120 bytes"},
  };
  for (Kind kind : {Kind::WatchFace, Kind::Firmware, Kind::QuickApp}) {
    for (const auto& c : cases) {
      FakeServiceDevice d;
      const HugeSource file(c.size);
      auto r = install(kind, file, d);
      ASSERT_FALSE(r.ok()) << c.size;
      EXPECT_EQ(r.error().full_text(), c.text);
      // Zero bytes read means that not even the firmware digest was started.
      EXPECT_EQ(file.bytes_read, 0u) << c.size;
      EXPECT_TRUE(d.requests.empty()) << c.size;
      EXPECT_TRUE(d.parts.empty()) << c.size;
    }
  }
}

TEST_F(InstallPrepareTest, AFileThatShrinksUnderTheTransferFailsIt) {
  const std::string path = file("shrinks.bin", Bytes(3000, 7));
  auto opened = FileSource::open(path);
  ASSERT_TRUE(opened.ok());
  device.proto_replies = {ready_reply(Kind::Firmware, 0), mass_ready()};
  // The source is already open at 3000 bytes when the file is cut to 100, so reading it runs out
  // of data.
  std::filesystem::resize_file(path, 100);
  auto r = install(Kind::Firmware, *opened, device);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "File shrank during the transfer");
  // The firmware prepare carries the file's digest, so the file is read before the first request
  // and the scripted replies stay unused.
  EXPECT_TRUE(device.requests.empty());
}

TEST_F(InstallPrepareTest, UnreadableFilesAreRefusedBeforeAnythingIsSent) {
  // Opening a FIFO for reading normally blocks until a writer appears. No writer ever comes here,
  // so an open that waited would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {(dir / "missing").string(), "No such file or directory (os error 2)"},
      {(dir / "fifo").string(), "Not a regular file: " + (dir / "fifo").string()},
      {dir.path().string(), "Not a regular file: " + dir.path().string()},
  };
  for (const auto& c : cases) {
    auto r = FileSource::open(c.path);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().full_text(), c.text);
  }
}

}  // namespace
}  // namespace tarvelin::miwear

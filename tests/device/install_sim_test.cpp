// Installs against SimWatch after authentication: watch faces, quick apps and firmware of several sizes
// and part sizes, each reassembled and checked by the watch (layout, MD5, length, CRC-32); and a link cut
// part-way, then reconnect, authenticate and resume.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>

#include "core/helpers_temp_dir.hpp"
#include "device_test_env.hpp"
#include "face_content.hpp"
#include "mass_install_test.hpp"
#include "miwear/device/firmware/install_firmware.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/thirdpartyapp/install_third_app.hpp"
#include "miwear/device/watchface/install_watchface.hpp"
#include "service_sim_rig.hpp"

namespace tarvelin::miwear {
namespace {

using simwatch::SocketKind;
using test_util::ServiceSimRig;

// Installs files of the three kinds on a simulated watch over a real connection and checks what
// the watch put together. A test sets the watch's options, connects, authenticates, and then calls
// the fixture's blocking install(), which opens the file, records progress and picks the installer
// for the kind. The results are read from both ends: errors, progress and the resume record on the
// sending side, and files, parts, prepare requests and errors on the watch. The last test cuts the
// link and repeats the install to see it go on from the stored record.
enum class Kind { WatchFace, Firmware, QuickApp };

// Two seconds for each wait, so a stalled transfer fails the test soon instead of hanging it.
const InstallTimeouts kTestTimeouts{{std::chrono::seconds(2), std::chrono::seconds(2)},
                                    std::chrono::seconds(2)};

using test_util::content_of;

// The type byte the watch should report for a received file of this kind.
std::uint8_t type_of(Kind kind) {
  return kind == Kind::WatchFace ? 0x10 : kind == Kind::Firmware ? 0x20 : 0x40;
}

class InstallSimTest : public test_util::MassInstallTest {
 protected:
  // Returns after the transfer has ended, so the callback's use of this fixture and the local file
  // source stay valid throughout. An empty window leaves the choice to the default setting.
  Result<void> install(ServiceSimRig& rig, Kind kind, const std::string& path) {
    auto file = FileSource::open(path);
    if (!file) return std::move(file).error();
    const MassProgress record = [this](const SendMassCallbackData& d) { progress.push_back(d); };
    InstallTimeouts timeouts = kTestTimeouts;
    timeouts.mass.window = window;
    switch (kind) {
      case Kind::WatchFace:
        return async::block_on(install_watchface(rig.service(), *file, record, timeouts));
      case Kind::Firmware:
        return async::block_on(install_firmware(rig.service(), *file, record, timeouts));
      default:
        return async::block_on(
            install_third_app(rig.service(), *file, "com.example.face", 3, record, timeouts));
    }
  }

  // Grows with each install; a test that counts entries clears it first.
  std::vector<SendMassCallbackData> progress;
  std::optional<std::uint32_t> window;  // none: the setting's default
};

TEST_F(InstallSimTest, EveryKindSizeAndPartSizeArrivesWhole) {
  struct Case {
    Kind kind;
    std::size_t size;
    std::uint32_t slice_len;
    SocketKind link;
  };
  // The rows include the extremes. With a slice of 7 a part carries one body byte, so a 1-byte
  // file takes 27 parts; 974 + 26 = 1000 bytes fill a single 1006-byte slice exactly.
  const Case cases[] = {
      {Kind::WatchFace, 49, 1000, SocketKind::SeqPacket}, {Kind::WatchFace, 5000, 250, SocketKind::SeqPacket},
      {Kind::WatchFace, 20000, 4096, SocketKind::Stream}, {Kind::QuickApp, 1, 7, SocketKind::SeqPacket},
      {Kind::QuickApp, 3000, 500, SocketKind::Stream},    {Kind::Firmware, 974, 1006, SocketKind::SeqPacket},
      {Kind::Firmware, 100000, 2048, SocketKind::Stream}, {Kind::Firmware, 7777, 999, SocketKind::SeqPacket},
  };
  int seed = 0;
  for (const auto& c : cases) {
    ServiceSimRig rig(c.link);
    rig.mass().set_options({c.slice_len, true});
    ASSERT_TRUE(rig.connect().ok());
    ASSERT_TRUE(rig.authenticate().ok());
    // A new seed per row gives each file its own content, so a body left over from an earlier row
    // would not match.
    const Bytes content = content_of(c.size, ++seed);
    progress.clear();
    auto r = install(rig, c.kind, write(content));
    const std::string row = std::to_string(c.size) + "/" + std::to_string(c.slice_len);
    ASSERT_TRUE(r.ok()) << row << ": " << r.error().full_text();
    // The watch acknowledges a part before it checks the whole body.
    ASSERT_TRUE(rig.mass().wait_for_files(1, std::chrono::seconds(2))) << row;
    EXPECT_EQ(rig.mass().errors(), std::vector<std::string>{}) << row;
    EXPECT_EQ(rig.mass().files()[0], (simwatch::SimReceivedFile{type_of(c.kind), content})) << row;

    // Rounds (size + 26) / (slice - 6) up, the 6 being the bytes of a slice that hold no body. For
    // 5000 bytes and a slice of 250 that is 5026 / 244, so 21 parts.
    const std::size_t total = (c.size + 26 + c.slice_len - 7) / (c.slice_len - 6);
    ASSERT_EQ(progress.size(), total) << row;
    EXPECT_EQ(progress.back().current_part_num, total) << row;
    EXPECT_FLOAT_EQ(progress.back().progress, 1.0f) << row;
    EXPECT_EQ(rig.mass().parts_received().size(), total) << row;
    EXPECT_FALSE(rig.link().device()->sending_mass()) << row;
    // A finished transfer must leave no resume record, or a later install could start in the
    // middle.
    EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt) << row;
  }
}

TEST_F(InstallSimTest, PrepareRequestsAreSentEncryptedInOrder) {
  ServiceSimRig rig(SocketKind::SeqPacket);
  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  ASSERT_TRUE(install(rig, Kind::WatchFace, write(content_of(600, 1))).ok());
  ASSERT_TRUE(install(rig, Kind::Firmware, write(content_of(600, 2))).ok());
  ASSERT_TRUE(install(rig, Kind::QuickApp, write(content_of(600, 3))).ok());
  using Key = std::pair<std::int32_t, std::uint32_t>;
  // The three installs share one connection, and each sends its own prepare followed by the mass
  // prepare (22, 0).
  EXPECT_EQ(rig.mass().prepares(), (std::vector<Key>{{4, 4}, {22, 0}, {2, 5}, {22, 0}, {20, 1}, {22, 0}}));
}

TEST_F(InstallSimTest, WatchThatNeverConfirmsFailsTheWatchFaceAfterEveryPart) {
  ServiceSimRig rig(SocketKind::SeqPacket);
  // The second option turns off the watch's final confirmation; parts are still acknowledged.
  rig.mass().set_options({1000, false});
  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  InstallTimeouts short_final = kTestTimeouts;
  // Shortens only the wait for the final message. The waits during the transfer keep their two
  // seconds, so a slow part is not taken for a missing confirmation.
  short_final.final_wait = std::chrono::milliseconds(300);
  auto file = FileSource::open(write(content_of(3000, 4)));
  ASSERT_TRUE(file.ok());
  auto r = async::block_on(install_watchface(rig.service(), *file, nullptr, short_final));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().full_text(), "Timeout waiting for ProtoKey (4, 5)");
  // The watch has the whole file, so the missing confirmation alone made the install fail.
  EXPECT_EQ(rig.mass().files().size(), 1u);
}

// Peak resident memory of the process so far, in bytes.
std::uint64_t peak_rss() {
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in KiB. The value is a high-water mark that never falls, so the later
  // subtraction cannot wrap below zero.
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST_F(InstallSimTest, HugeSparseFilesAreRefusedBeforeAnyFrameWithBoundedMemory) {
  struct Case {
    std::uint64_t size;
    const char* text;
  };
  // The largest part a link packet carries holds 65,529 body bytes; 65,535 of them hold 4,294,443,015.
  const Case cases[] = {
      {4294443015ULL - 26 + 1,
       "File needs 65536 parts of 65529 bytes; a mass transfer carries at most 65535 parts."},
      {5ULL << 30, "File too large for a mass transfer: 5368709120 bytes"},
  };
  ServiceSimRig rig(SocketKind::SeqPacket);
  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  for (const auto& c : cases) {
    const auto path = dir_ / ("sparse" + std::to_string(c.size));
    std::ofstream(path, std::ios::binary).put('\0');
    // Extends the one-byte file with a hole, which takes almost no disk space where sparse files
    // are supported.
    std::filesystem::resize_file(path, c.size);
    for (Kind kind : {Kind::WatchFace, Kind::Firmware, Kind::QuickApp}) {
      // Authentication and earlier steps have already sent frames, so the check compares counts
      // rather than expecting none.
      const std::size_t frames_before = rig.link().watch().received_frames().size();
      const std::uint64_t rss_before = peak_rss();
      auto r = install(rig, kind, path.string());
      ASSERT_FALSE(r.ok()) << c.size;
      EXPECT_EQ(r.error().full_text(), c.text);
      // Growth has to stay under 64 MiB, which reading a file of 4 GiB or more into memory would
      // far exceed.
      EXPECT_LT(peak_rss() - rss_before, std::uint64_t{64} << 20) << c.size;
      EXPECT_EQ(rig.link().watch().received_frames().size(), frames_before) << c.size;
    }
    std::filesystem::remove(path);
  }
  EXPECT_TRUE(rig.mass().prepares().empty());
  // The link is still usable afterwards.
  ASSERT_TRUE(install(rig, Kind::Firmware, write(content_of(2000, 5))).ok());
}

TEST_F(InstallSimTest, ALinkCutPartWayResumesAtTheFirstUnacknowledgedPart) {
  simwatch::FaultScript script;
  // Data frames: start, finish, watch-face prepare, mass prepare, then parts 1, 2, 3: the link is cut
  // right after the watch took and acknowledged part 3.
  script.close_after = 7;
  // One part at a time (the windowed cut has tests of its own).
  window = 1;
  ServiceSimRig rig(SocketKind::SeqPacket, {}, script);
  rig.mass().set_options({500, true});
  const Bytes content = content_of(4000, 9);  // 4026 body bytes: 9 parts of 494
  // Both installs use this same file, so the second can carry on from the record the first one
  // left.
  const std::string path = write(content);
  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  auto cut = install(rig, Kind::WatchFace, path);
  ASSERT_FALSE(cut.ok());
  // Whichever the transfer notices first: the broadcast, or the pool's failed write of part 4.
  EXPECT_TRUE(cut.error().plain_text() == "Device disconnected during mass send" ||
              cut.error().plain_text() == "Failed to send mass data part 4/9")
      << cut.error().full_text();
  const auto record = async::block_on(mass_resume_record());
  ASSERT_TRUE(record.has_value());
  // The value depends on how many acknowledgements had been recorded when the link went down: 4 if
  // all three were, less if the cut came first.
  const std::uint16_t resume_at = record->next_part;
  EXPECT_GE(resume_at, 2);
  EXPECT_LE(resume_at, 4);
  // The old device has to be gone before the rig connects again.
  ASSERT_TRUE(test_util::eventually([&] { return rig.link().device() == nullptr; }));

  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  progress.clear();
  auto resumed = install(rig, Kind::WatchFace, path);
  ASSERT_TRUE(resumed.ok()) << resumed.error().full_text();
  EXPECT_EQ(progress.front().current_part_num, resume_at);
  // Progress covers only the parts sent now: resuming at 3 reports parts 3 to 9, which is 7
  // entries.
  EXPECT_EQ(progress.size(), 9u - resume_at + 1);
  ASSERT_EQ(rig.mass().files().size(), 1u);
  EXPECT_EQ(rig.mass().files()[0].payload, content);
  EXPECT_EQ(rig.mass().errors(), std::vector<std::string>{});
  // Every part reached the watch, none was skipped.
  std::vector<std::uint16_t> parts = rig.mass().parts_received();
  // The list spans both connections, and a part whose acknowledgement was lost is sent again.
  // Sorting and dropping duplicates leaves the set of parts that arrived.
  std::sort(parts.begin(), parts.end());
  parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
  EXPECT_EQ(parts, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt);
}

}  // namespace
}  // namespace tarvelin::miwear

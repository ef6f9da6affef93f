// Pipelined installs against SimWatch with a round trip: windows of 1, 4 and 8 parts on both socket
// kinds, a link cut with parts still waiting for their Acks and the exact resume after it, and Acks
// that go missing or come out of order.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/helpers_temp_dir.hpp"
#include "device_test_env.hpp"
#include "face_content.hpp"
#include "mass_install_test.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/watchface/install_watchface.hpp"
#include "service_sim_rig.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using simwatch::SocketKind;
using test_util::ServiceSimRig;

// Data frames the app sends before the first part: authentication (2), the watch-face and mass prepares.
constexpr std::size_t kFramesBeforeParts = 4;

using test_util::content_of;

std::vector<std::uint16_t> one_to(std::uint16_t n) {
  std::vector<std::uint16_t> out(n);
  for (std::uint16_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(i + 1);
  return out;
}

class MassWindowSimTest : public test_util::MassInstallTest {
 protected:
  Result<void> install(ServiceSimRig& rig, const std::string& path, std::uint32_t window,
                       std::chrono::milliseconds part_ack = 2s) {
    auto file = FileSource::open(path);
    if (!file) return std::move(file).error();
    InstallTimeouts timeouts{{2s, part_ack, window}, 2s};
    const MassProgress record = [this](const SendMassCallbackData& d) {
      progress.push_back(d.current_part_num);
    };
    return async::block_on(install_watchface(rig.service(), *file, record, timeouts));
  }

  std::vector<std::uint16_t> progress;
};

TEST_F(MassWindowSimTest, EveryWindowDeliversTheFileWholeWithProgressPerAcknowledgedPart) {
  for (SocketKind kind : {SocketKind::SeqPacket, SocketKind::Stream}) {
    for (std::uint32_t window : {1u, 4u, 8u}) {
      simwatch::FaultScript script;
      script.reply_delay = 30ms;
      ServiceSimRig rig(kind, {}, script);
      rig.mass().set_options({1000, true});
      ASSERT_TRUE(rig.connect().ok());
      ASSERT_TRUE(rig.authenticate().ok());
      const Bytes content = content_of(20000, window);
      progress.clear();
      const std::string row = std::string(kind == SocketKind::Stream ? "stream" : "seqpacket") + " window " +
                              std::to_string(window);
      auto r = install(rig, write(content), window);
      ASSERT_TRUE(r.ok()) << row << ": " << r.error().full_text();
      ASSERT_TRUE(rig.mass().wait_for_files(1, 2s)) << row;
      EXPECT_EQ(rig.mass().files()[0].payload, content) << row;
      EXPECT_EQ(rig.mass().errors(), std::vector<std::string>{}) << row;
      const auto total = static_cast<std::uint16_t>(rig.mass().parts_received().size());
      EXPECT_EQ(rig.mass().parts_received(), one_to(total)) << row;
      EXPECT_EQ(progress, one_to(total)) << row;
      // Never more parts waiting for Acks than the window allows; with a round trip the window is used.
      const std::size_t ahead = rig.link().watch().max_unacked();
      EXPECT_LE(ahead, window) << row;
      if (window > 1) {
        EXPECT_GE(ahead, 2u) << row;
      }
      EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt) << row;
    }
  }
}

TEST_F(MassWindowSimTest, ACutWithPartsInFlightResumesAtTheFirstUnacknowledgedPart) {
  constexpr std::size_t kAcked = 5;  // parts the watch acknowledges before the cut
  simwatch::FaultScript script;
  script.reply_delay = 20ms;
  // Parts 6 to 9 fill the window of 4 and get no Ack; the watch closes as the last of them arrives.
  for (std::size_t i = 0; i < 4; ++i) script.lose_ack.insert(kFramesBeforeParts + kAcked + i);
  script.close_after = kFramesBeforeParts + kAcked + 4;
  ServiceSimRig rig(SocketKind::Stream, {}, script);
  rig.mass().set_options({500, true});
  const Bytes content = content_of(8000, 3);
  const std::string path = write(content);
  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  auto cut = install(rig, path, 4);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().plain_text(), "Device disconnected during mass send") << cut.error().full_text();
  EXPECT_EQ(progress, one_to(kAcked));
  const auto record = async::block_on(mass_resume_record());
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->next_part, kAcked + 1);
  ASSERT_TRUE(test_util::eventually([&] { return rig.link().device() == nullptr; }));

  ASSERT_TRUE(rig.connect().ok());
  ASSERT_TRUE(rig.authenticate().ok());
  progress.clear();
  auto resumed = install(rig, path, 4);
  ASSERT_TRUE(resumed.ok()) << resumed.error().full_text();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), kAcked + 1);
  ASSERT_EQ(rig.mass().files().size(), 1u);
  EXPECT_EQ(rig.mass().files()[0].payload, content);
  EXPECT_EQ(rig.mass().errors(), std::vector<std::string>{});
  EXPECT_EQ(async::block_on(mass_resume_record()), std::nullopt);
}

TEST_F(MassWindowSimTest, AMissingOrLateAckFailsCleanlyAndTheLinkStaysUsable) {
  constexpr std::size_t kPart3 = kFramesBeforeParts + 2;  // the Data frame that carries part 3
  struct Row {
    const char* name;
    std::uint32_t window;
    bool lose;  // else late: sent after part 4's
    std::string text;
  };
  const std::vector<Row> rows = {
      {"window 4, lost", 4, true,
       "Mass data part 3/17 was not acknowledged: the watch acknowledged a later part first"},
      {"window 4, late", 4, false,
       "Mass data part 3/17 was not acknowledged: the watch acknowledged a later part first"},
      {"window 1, lost", 1, true, "Mass data part 3/17 was not acknowledged: deadline has elapsed"},
  };
  for (const Row& row : rows) {
    async::block_on(clear_mass_resume_record());
    simwatch::FaultScript script;
    script.reply_delay = 10ms;
    (row.lose ? script.lose_ack : script.late_ack).insert(kPart3);
    ServiceSimRig rig(SocketKind::SeqPacket, {}, script);
    rig.mass().set_options({500, true});
    const Bytes content = content_of(8000, 5);  // 17 parts of 494 bytes
    const std::string path = write(content);
    ASSERT_TRUE(rig.connect().ok()) << row.name;
    ASSERT_TRUE(rig.authenticate().ok()) << row.name;
    progress.clear();
    auto failed = install(rig, path, row.window, 300ms);
    ASSERT_FALSE(failed.ok()) << row.name;
    EXPECT_EQ(failed.error().plain_text(), row.text) << row.name << ": " << failed.error().full_text();
    EXPECT_EQ(progress, one_to(2)) << row.name;
    const auto record = async::block_on(mass_resume_record());
    ASSERT_TRUE(record.has_value()) << row.name;
    EXPECT_EQ(record->next_part, 3) << row.name;
    EXPECT_FALSE(rig.link().device()->sending_mass()) << row.name;

    // Same connection: the resume starts at part 3 and completes; no Ack of the failed attempt is taken
    // for one of the new parts.
    progress.clear();
    auto again = install(rig, path, row.window);
    ASSERT_TRUE(again.ok()) << row.name << ": " << again.error().full_text();
    EXPECT_EQ(progress.front(), 3) << row.name;
    ASSERT_TRUE(rig.mass().wait_for_files(1, 2s)) << row.name;
    EXPECT_EQ(rig.mass().files().back().payload, content) << row.name;
  }
}

}  // namespace
}  // namespace tarvelin::miwear

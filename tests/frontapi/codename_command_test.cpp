// miwear_get_codename through tarvelin-invoke: a SimWatch reports its model, a fake repository on
// 127.0.0.1 serves devices.json5, and the codename lands in the device's state and the configuration.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>

#include "device_rig.hpp"
#include "providers/fake_http_server.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_services.hpp"
#include "hex_bytes.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;

// Shared by the simulated watch, which gets it decoded, and by miwear_start_auth, which gets the
// text; the two have to agree for SetUp to pass.
constexpr const char* kAuthKey = "00112233445566778899aabbccddeeff";
// Longer than the repository name "Band 9 Pro" by a suffix, so only a prefix match can find that
// entry.
constexpr const char* kDeviceName = "Band 9 Pro 1A2B";
constexpr const char* kModel = "sim.band.9";

// The official repository: every path answers the scripted devices.json5.
class FakeRepo {
 public:
  FakeRepo() {
    // The handler runs on a thread of the server while the test changes the body or reads the
    // paths, so all three take the mutex.
    server.routes().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(m_);
      paths_.push_back(req.path);
      res.set_content(body_, "text/plain");
    });
    server.start();
  }
  void serve(std::string body) {
    std::lock_guard lock(m_);
    body_ = std::move(body);
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(m_);
    return paths_;
  }
  // The origin includes the port of the running server, which is why the constructor has already
  // started it. The no_proxy entry keeps a proxy set on the test machine out of the way.
  std::vector<std::string> rig_env() const {
    return {"TARVELIN_INVOKE_SERVICE_BASE=" + server.origin(), "no_proxy=127.0.0.1"};
  }
  testing::FakeHttpServer server;

 private:
  std::mutex m_;
  std::string body_ = "[]";
  std::vector<std::string> paths_;
};

class CodenameOfAConnectedWatch : public ::testing::Test {
 protected:
  // Brings the watch to the state the command needs: services first, then start, connect, hello
  // and authentication. A fatal failure on the way skips the test body but still runs TearDown.
  void SetUp() override {
    watch_ = std::make_unique<simwatch::SimWatch>((home_ / "watch.sock").string(),
                                                  simwatch::SocketKind::SeqPacket);
    simwatch::serve_hello(*watch_);
    simwatch::SimDeviceProfile profile;
    profile.model = kModel;
    simwatch::serve_system_info(*watch_, profile);
    auth_.install(*watch_);
    std::string error;
    ASSERT_TRUE(watch_->start(&error)) << error;
    rig_ = std::make_unique<InteractiveRig>(home_.path() / "rig", repo_.rig_env());
    ASSERT_EQ(rig_->call("miwear_connect", {{"addr", watch_->address()}, {"name", kDeviceName}}),
              Json({{"ok", nullptr}}));
    ASSERT_EQ(rig_->call("miwear_start_hello"), Json({{"ok", nullptr}}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Waits, for five seconds at most, until the session configuration sent by the hello has
    // reached the watch; authentication comes after it.
    while (watch_->received_session_configs().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(rig_->call("miwear_start_auth", {{"authKey", kAuthKey}}), Json({{"ok", nullptr}}));
  }
  void TearDown() override {
    // The tool goes first, so it doesn't see its watch vanish. The explicit stop is needed because
    // auth_ is declared after watch_ and would otherwise be destroyed while the watch still runs.
    rig_.reset();
    if (watch_) watch_->stop();
  }

  ::tarvelin::testing::TempDir home_;
  FakeRepo repo_;
  std::unique_ptr<simwatch::SimWatch> watch_;
  simwatch::SimAuth auth_{::tarvelin::testing::from_hex(kAuthKey)};
  std::unique_ptr<InteractiveRig> rig_;
};

TEST_F(CodenameOfAConnectedWatch, TheModelKeyWinsThenTheNamePrefixAndTheCodenameIsStored) {
  struct Row {
    const char* name;
    std::string devices_json5;
    Json answer;
  };
  // The first row has both kinds of match and the model key wins. The prefix test goes one way:
  // "Band 9 Pro" begins the device's name, but "Band 9 Pro 1A2B Max" is longer than it and doesn't
  // match. In the last row 404 parses as a number, so the error points at the colon in column 4.
  const std::vector<Row> rows = {
      {"model key, though another entry's name matches",
       R"({'sim.band.9': {name: 'Other', codename: 'by-model', chip: 'c', fetch: true},
           'band.x': {name: 'Band 9 Pro', codename: 'by-name', chip: 'c', fetch: true}})",
       {{"ok", "by-model"}}},
      {"name prefix",
       R"([// the repository's watches
           {name: 'Band 8', codename: 'o62', chip: 'c', fetch: false},
           {name: 'Band 9 Pro', codename: 'o66', chip: 'c', fetch: true},])",
       {{"ok", "o66"}}},
      {"a name longer than the device's",
       R"([{name: 'Band 9 Pro 1A2B Max', codename: 'm', chip: 'c', fetch: true}])",
       {{"error", "Device not found"}}},
      {"a failure page",
       "404: Not Found",
       {{"error", "unexpected character `:` after the value at line 1 column 4"}}},
  };
  std::string stored;  // the codename of the last success
  for (const auto& row : rows) {
    // The list changes for each row, so the command has to fetch it again on every call; the
    // request count after the loop confirms one fetch per row.
    repo_.serve(row.devices_json5);
    EXPECT_EQ(rig_->call("miwear_get_codename"), row.answer) << row.name;
    if (row.answer.contains("ok")) stored = row.answer["ok"];
    // After the two failing rows the state and the configuration must still show "o66" from the
    // second row: a failed lookup doesn't clear the codename.
    EXPECT_EQ(rig_->call("miwear_get_state")["ok"]["codename"], stored) << row.name;
    Json config = rig_->call("app_get_config")["ok"];
    EXPECT_EQ(config["current_device"]["codename"], stored) << row.name;
    // Repeated lookups update the one record of this watch and add no others; the size is asserted
    // first because the next lines index into the list.
    ASSERT_EQ(config["paired_devices"].size(), 1u);
    EXPECT_EQ(config["paired_devices"][0]["codename"], stored) << row.name;
    EXPECT_EQ(config["paired_devices"][0]["addr"], watch_->address());
  }
  std::ifstream saved_in(home_ / "rig" / "config" / "tarvelin" / "config.json");
  // Read from disk after the last row, so it shows that the codename was saved and that the
  // failures didn't overwrite it.
  const Json saved = Json::parse(saved_in);
  EXPECT_EQ(saved["current_device"]["codename"], "o66");
  EXPECT_EQ(saved["paired_devices"][0]["codename"], "o66");
  // The default route is the mirror's.
  ASSERT_EQ(repo_.paths().size(), rows.size());
  // The port differs from run to run, so the path is checked only up to the colon and then from
  // its end.
  EXPECT_THAT(repo_.paths()[0], ::testing::StartsWith("/mirror/127.0.0.1:"));
  EXPECT_THAT(repo_.paths()[0], ::testing::EndsWith("/refs/heads/main/devices.json5"));
}

TEST(CodenameWithoutDevice, AnswersNoDevicesAreConnectedAndFetchesNothing) {
  FakeRepo repo;
  ::tarvelin::testing::TempDir home;
  InteractiveRig rig(home.path(), repo.rig_env());
  EXPECT_EQ(rig.call("miwear_get_codename"), Json({{"error", "No devices are connected"}}));
  // The check for a device comes before the download, so the repository must not have seen a
  // single request.
  EXPECT_TRUE(repo.paths().empty());
}

}  // namespace
}  // namespace tarvelin::frontapi

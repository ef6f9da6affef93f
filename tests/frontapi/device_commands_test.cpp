// The device, watch-face, quick-app and install commands through tarvelin-invoke against a SimWatch on a
// Unix socket: connect, hello, authentication, what the watch reports, the lists and actions, the
// installs with their progress, and the answers without a device or with bad arguments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "device_rig.hpp"
#include "hex_bytes.hpp"
#include "miwear/device/service_packet.hpp"
#include "miwear/device/thirdpartyapp/app_packets.hpp"
#include "miwear/device/watchface/watchface_packets.hpp"
#include "pb/watch.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_mass.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;
using ::testing::StartsWith;

// The same text reaches both ends: SimAuth gets it as 16 bytes through from_hex, and
// miwear_start_auth sends it as 32 hex digits. Authentication in SetUp needs the two to agree.
// TearDown also searches the program's stderr for exactly this text.
constexpr const char* kAuthKey = "0fabf4db4fc9e28984e52b5d08b5f9df";
constexpr const char* kNoDevice = "No devices are connected";

// Holds enough fields for the commands to accept it, so erasing a single key is what turns it into
// a bad argument. The can_remove, version_code and can_edit fields that a listing returns are left
// out, and uninstalling still succeeds without them.
Json watchface_arg(const std::string& id) {
  return Json{{"id", id},
              {"name", "Face"},
              {"is_current", false},
              {"background_color", ""},
              {"background_image", ""},
              {"style", ""},
              {"background_image_list", Json::array()}};
}

// Describes the same app as app_list_reply, field for field. Erasing app_name alone is enough to
// have the argument refused.
Json app_arg() {
  return Json{{"package_name", "com.example.timer"},
              {"fingerprint", {1, 2, 250}},
              {"version_code", 4},
              {"can_remove", true},
              {"app_name", "Timer"}};
}

// The program tags its messages with this number, and the rig's channel_messages and wait_channel
// select them by it. Rows that expect silence can therefore share a number and be checked together
// at the end.
Json channel(int n) { return Json{{"__channel", n}}; }

// The answer line of a command that succeeded with null.
const Json kOkNull = {{"ok", nullptr}};

// Each row passes complete arguments, because a missing or malformed one would be answered first
// with its own text. The install rows name a path that doesn't exist and still get the no-device
// answer, so the device is looked up before the file is read.
TEST(DeviceCommandsWithoutDevice, EveryDeviceCommandAnswersNoDevicesAreConnected) {
  struct Row {
    const char* cmd;
    Json args;
  };
  const std::vector<Row> rows = {
      {"miwear_disconnect", Json::object()},
      {"miwear_get_state", Json::object()},
      {"miwear_start_hello", Json::object()},
      {"miwear_start_auth", {{"authKey", kAuthKey}}},
      {"miwear_get_device_state", Json::object()},
      {"miwear_get_device_info", Json::object()},
      {"miwear_get_watchface_list", Json::object()},
      {"miwear_set_watchface", {{"watchface", watchface_arg("167210065")}}},
      {"miwear_uninstall_watchface", {{"watchface", watchface_arg("167210065")}}},
      {"miwear_get_app_list", Json::object()},
      {"miwear_open_quickapp", {{"app", app_arg()}, {"page", ""}}},
      {"miwear_uninstall_quickapp", {{"app", app_arg()}}},
      {"miwear_install_watchface", {{"filePath", "/nonexistent"}, {"onProgress", channel(1)}}},
      {"miwear_install_firmware", {{"filePath", "/nonexistent"}, {"onProgress", channel(1)}}},
      {"miwear_install_third_app",
       {{"filePath", "/nonexistent"}, {"packageName", ""}, {"versionCode", 1}, {"onProgress", channel(1)}}},
      {"miwear_is_sending_mass", Json::object()},
      {"miwear_debug_get_commandpool_json_table", Json::object()},
  };
  ::tarvelin::testing::TempDir home;
  InteractiveRig rig(home.path());
  for (const auto& row : rows) {
    EXPECT_EQ(rig.call(row.cmd, row.args)["error"], kNoDevice) << row.cmd;
  }
  // The rig's reader stores lines in the order they were written, so a message sent ahead of an
  // answer is already stored when call returns.
  EXPECT_TRUE(rig.channel_messages(1).empty());
}

// No row here leads to a connected device, so an answer that names the argument shows that the
// arguments are checked before the device lookup.
TEST(DeviceCommandArguments, BadArgumentsAreAnsweredBeforeTheDeviceIsLookedUp) {
  struct Row {
    const char* cmd;
    Json args;
    // The start of the expected text, not all of it: the connect failure and the "invalid args"
    // rows stop before whatever detail follows.
    std::string error;
  };
  // The watchface key itself will be present with an object lacking its id, which leads to
  // "invalid args" instead of "missing required key".
  Json no_id = watchface_arg("x");
  no_id.erase("id");
  Json short_app = app_arg();
  short_app.erase("app_name");
  // Two kinds of refusal are covered. An absent top-level key is named as missing, while a key
  // with an unusable value, such as "one" for versionCode, is called invalid.
  const std::vector<Row> rows = {
      {"miwear_scan", Json::object(), "command miwear_scan missing required key cb"},
      // The default connect type is SPP; without an adapter the classic plug-in was never added.
      {"miwear_scan", {{"cb", channel(2)}}, "SPP_PLUGIN has not been initialized"},
      {"miwear_stop_scan", Json::object(), "SPP_PLUGIN has not been initialized"},
      {"miwear_remove_device", Json::object(), "command miwear_remove_device missing required key addr"},
      {"miwear_connect", {{"name", "Band"}}, "command miwear_connect missing required key addr"},
      {"miwear_connect", {{"addr", "unix:/x"}}, "command miwear_connect missing required key name"},
      {"miwear_start_auth", Json::object(), "command miwear_start_auth missing required key authKey"},
      {"miwear_connect", {{"addr", "unix:/nonexistent/watch.sock"}, {"name", "Band"}}, "连接失败: "},
      {"miwear_set_watchface", {{"watchface", no_id}}, "invalid args `watchface` for command"},
      {"miwear_uninstall_watchface", Json::object(),
       "command miwear_uninstall_watchface missing required key watchface"},
      {"miwear_open_quickapp",
       {{"app", app_arg()}},
       "command miwear_open_quickapp missing required key page"},
      {"miwear_uninstall_quickapp", {{"app", short_app}}, "invalid args `app` for command"},
      {"miwear_install_watchface",
       {{"filePath", "/x"}},
       "command miwear_install_watchface missing required key onProgress"},
      {"miwear_install_firmware",
       {{"onProgress", channel(2)}},
       "command miwear_install_firmware missing required key filePath"},
      {"miwear_install_third_app",
       {{"filePath", "/x"}, {"packageName", ""}, {"versionCode", "one"}, {"onProgress", channel(2)}},
       "invalid args `versionCode` for command"},
  };
  ::tarvelin::testing::TempDir home;
  InteractiveRig rig(home.path());
  for (const auto& row : rows) {
    Json answer = rig.call(row.cmd, row.args);
    // Fatal, because indexing an absent "error" would yield null and get<std::string> would then
    // throw. It ends the whole test, so later rows don't run.
    ASSERT_TRUE(answer.contains("error")) << row.cmd << " " << answer.dump();
    EXPECT_THAT(answer["error"].get<std::string>(), StartsWith(row.error)) << row.cmd;
  }
  EXPECT_TRUE(rig.channel_messages(2).empty());
}

// AA:01 is stored twice, with another device between the two entries, so removing just the first
// match would be noticed.
TEST(RemoveDevice, ForgetsEveryStoredEntryOfTheAddressWithoutAConnectedDevice) {
  ::tarvelin::testing::TempDir home;
  // rig_environment points XDG_CONFIG_HOME at home/config, which is why the file is placed under
  // that folder.
  const auto config_dir = home.path() / "config" / "tarvelin";
  std::filesystem::create_directories(config_dir);
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the rig starts the program.
  std::ofstream(config_dir / "config.json") << R"({"current_device": {"name": "A", "addr": "AA:01"},
      "paired_devices": [{"name": "A", "addr": "AA:01"}, {"name": "B", "addr": "BB:02"},
                         {"name": "A again", "addr": "AA:01"}, {"name": "C", "addr": "CC:03"}]})";
  InteractiveRig rig(home.path());
  // Keeps order and duplicates, so comparing the vectors also shows that the remaining entries
  // weren't reordered or merged.
  auto addrs = [](const Json& config) {
    std::vector<std::string> out;
    for (const auto& d : config["paired_devices"]) out.push_back(d["addr"]);
    return out;
  };

  // An address that isn't stored still counts as success and leaves all four entries in place.
  EXPECT_EQ(rig.call("miwear_remove_device", {{"addr", "DD:04"}}), kOkNull);
  EXPECT_EQ(addrs(rig.call("app_get_config")["ok"]),
            (std::vector<std::string>{"AA:01", "BB:02", "AA:01", "CC:03"}));

  // Both AA:01 entries go, leaving BB:02 and CC:03. The current device has the same address, so it
  // becomes null too.
  EXPECT_EQ(rig.call("miwear_remove_device", {{"addr", "AA:01"}}), kOkNull);
  Json config = rig.call("app_get_config")["ok"];
  EXPECT_EQ(config["current_device"], nullptr);
  EXPECT_EQ(addrs(config), (std::vector<std::string>{"BB:02", "CC:03"}));

  EXPECT_EQ(rig.call("miwear_remove_device", {{"addr", "CC:03"}}), kOkNull);
  // Read from disk while the program is still running, so the change must have been saved by the
  // time the command answered, not at exit.
  std::ifstream saved_in(config_dir / "config.json");
  const Json saved = Json::parse(saved_in);
  EXPECT_EQ(saved["current_device"], nullptr);
  EXPECT_EQ(addrs(saved), (std::vector<std::string>{"BB:02"}));
}

// A SimWatch that answers the system, watch-face and quick-app services and receives installs, and the
// rig connected to it and authenticated.
class ConnectedWatch : public ::testing::Test {
 protected:
  // The handlers are registered before start(), so no request can arrive ahead of its handler.
  // Connect, hello and authentication then follow in that order. A failed ASSERT here skips the
  // test body, but TearDown still runs, possibly with rig_ or watch_ empty.
  void SetUp() override {
    watch_ = std::make_unique<simwatch::SimWatch>((home_ / "watch.sock").string(),
                                                  simwatch::SocketKind::SeqPacket);
    simwatch::serve_hello(*watch_);
    // These values are expected again, word for word, in the device info test. The battery status
    // comes from replies_ instead.
    simwatch::SimDeviceProfile profile;
    profile.serial_number = "SN-42";
    profile.firmware_version = "2.1.7";
    profile.imei = "123456789012345";
    profile.model = "sim.band.9";
    simwatch::serve_system_info(*watch_, profile);
    // Both lists must be in the map before the loop, which registers one handler for each key it
    // finds. A key first added later through set_reply would have no handler from this loop.
    replies_[{4, 0}] = watchface_list_reply();
    replies_[{20, 0}] = app_list_reply();
    for (const auto& [key, reply] : replies_) {
      // A copy, because the handler outlives the loop and, before C++20, a lambda can't capture a
      // structured binding.
      const auto k = key;
      watch_->on_packet(
          k.first, k.second,
          [this, k](simwatch::SimSession& s, const pb::WatchPacket&, const simwatch::DataFrameView& f) {
            // The reply is looked up for each request instead of being captured, so a later
            // set_reply takes effect at once. The second argument follows the request: it is true
            // when the request's frame had encryption value 2.
            s.send_packet(reply_for(k), f.encryption == 2);
          });
    }
    auth_.install(*watch_);
    mass_.install(*watch_);
    std::string error;
    ASSERT_TRUE(watch_->start(&error)) << error;
    // The rig gets its own subfolder, which keeps the program's home and its err file apart from
    // the watch's socket.
    rig_ = std::make_unique<InteractiveRig>(home_.path() / "rig");

    ASSERT_EQ(rig_->call("miwear_connect", {{"addr", watch_->address()}, {"name", "Band 9 Sim"}}), kOkNull);
    ASSERT_EQ(rig_->call("miwear_start_hello"), kOkNull);
    // Polls the watch's own record instead of relying on the command's answer. The count must be
    // exactly one, so a repeated session config isn't taken for success.
    ASSERT_TRUE(eventually([&] { return watch_->received_session_configs().size() == 1; }));
    ASSERT_EQ(rig_->call("miwear_start_auth", {{"authKey", kAuthKey}}), kOkNull);
    // Checks the watch's side as well: a null answer alone would only show that the program
    // believes it is authenticated.
    ASSERT_TRUE(auth_.authenticated());
  }

  // Destroying the rig closes the program's input and waits for it to exit, so its stderr file is
  // complete before it is searched. This makes the key check part of every test on this fixture.
  void TearDown() override {
    rig_.reset();
    std::ifstream err_in(home_ / "rig" / "err");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    const std::string err((std::istreambuf_iterator<char>(err_in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(err.find(kAuthKey), std::string::npos) << "the authentication key reached the log";
    // Members declared after watch_, among them the m_ and replies_ that its handlers use, are
    // destroyed before it. The watch is therefore stopped here, while they still exist.
    if (watch_) watch_->stop();
  }

  // Tests the condition before looking at the clock, so one that already holds returns without
  // sleeping. Otherwise it retries every 2 ms and gives up with false after about 5 s.
  template <class Pred>
  static bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Returns a copy, so the lock isn't held while the packet is sent. at() would throw for an
  // unknown key, but the handlers ask just for keys that were in the map when they were
  // registered, and nothing erases entries.
  pb::WatchPacket reply_for(std::pair<std::int32_t, std::uint32_t> key) {
    std::lock_guard lock(m_);
    return replies_.at(key);
  }
  // The nested emplace calls select alternative 4 of the payload and, inside it, alternative 2 of
  // the packet. The status test below selects others to provoke each error text.
  void set_battery(pb::BatteryStatus battery) {
    pb::WatchPacket reply = miwear::make_packet(2, 1);
    pb::emplace<2>(pb::emplace<4>(reply.payload).packet).battery = std::move(battery);
    set_reply(std::move(reply));
  }
  // Replaces what the watch answers to the reply's (type, id).
  void set_reply(pb::WatchPacket reply) {
    // A handler may be reading the map for a request while the test replaces an entry.
    std::lock_guard lock(m_);
    replies_[{reply.type, reply.id}] = std::move(reply);
  }

  static pb::WatchPacket watchface_list_reply() {
    pb::WatchPacket p = miwear::make_packet(4, 0);
    auto& list = pb::emplace<1>(pb::emplace<6>(p.payload).packet);
    pb::WatchFaceItem first;
    first.id = "167210065";
    first.name = "Classic";
    first.is_current = true;
    first.can_remove = false;
    first.version_code = 3;
    first.background_color = "#000000";
    first.style = "analog";
    first.background_image_list = {"a.png", "b.png"};
    // This value has no counterpart in the JSON the listing test expects, so it also shows that
    // the field isn't passed on.
    first.f10 = {9};
    pb::WatchFaceItem second;
    // Sets nothing but id and name, to show the defaults: unset can_remove and version_code are
    // listed as null, unset strings as "" and is_current as false.
    second.id = "365770001";
    second.name = "Sport";
    list.f1 = {first, second};
    return p;
  }

  static pb::WatchPacket app_list_reply() {
    pb::WatchPacket p = miwear::make_packet(20, 0);
    auto& list = pb::emplace<1>(pb::emplace<22>(p.payload).packet);
    pb::AppItem timer;
    timer.package_name = "com.example.timer";
    // 250 is above the signed byte range, so a signed conversion would list it as -6 and fail the
    // comparison.
    timer.fingerprint = {1, 2, 250};
    timer.version_code = 4;
    timer.can_remove = true;
    timer.app_name = "Timer";
    list.f1 = {timer};
    return p;
  }

  // The packets of (type, id) the watch received so far.
  // A command answers on the watch's Ack, which the watch writes before it decodes the packet.
  std::vector<pb::WatchPacket> received(std::int32_t type, std::uint32_t id) const {
    // Without this wait, a packet already acknowledged might not be in the list yet. EXPECT is
    // used because ASSERT can't be used in a function that returns a value.
    EXPECT_TRUE(watch_->wait_until_handled(std::chrono::seconds(5)));
    std::vector<pb::WatchPacket> out;
    for (const auto& p : watch_->received_packets()) {
      if (p.type == type && p.id == id) out.push_back(p);
    }
    return out;
  }

  // Writes repeatable, varied content that depends on the size alone, with four fixed bytes at the
  // front. A size below 4 still gives a 4-byte file, because replace cuts its count to the
  // string's length and inserts the whole prefix.
  std::string write_file(const std::string& name, std::size_t size) {
    std::string content(size, '\0');
    // Unsigned arithmetic wraps at 32 bits, so size 2500 gives the seed 364930181. The shifts and
    // xors below would keep a zero state at zero forever.
    std::uint32_t x = static_cast<std::uint32_t>(size) * 2654435761U + 1;
    for (auto& c : content) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = static_cast<char>(x);
    }
    const std::string magic = "\x5A\xA5\x34\x12";
    content.replace(0, magic.size(), magic);
    const auto path = home_ / name;
    // The temporary stream is flushed and closed here, so the path returned names a finished file.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  ::tarvelin::testing::TempDir home_;
  std::unique_ptr<simwatch::SimWatch> watch_;
  simwatch::SimAuth auth_{::tarvelin::testing::from_hex(kAuthKey)};
  simwatch::SimMass mass_;
  std::unique_ptr<InteractiveRig> rig_;
  std::mutex m_;
  // Keyed by (type, id) and guarded by m_. It starts with the battery status, and SetUp adds the
  // two lists. The lambda is called on the spot because the nested payload has to be built in
  // steps.
  std::map<std::pair<std::int32_t, std::uint32_t>, pb::WatchPacket> replies_ = {
      {{2, 1}, [] {
         pb::WatchPacket p = miwear::make_packet(2, 1);
         auto& battery = pb::emplace<2>(pb::emplace<4>(p.payload).packet).battery;
         battery.capacity = 64;
         battery.charge_status = 1;
         battery.charge_info = pb::BatteryChargeInfo{2, 1700000000U};
         return p;
       }()}};
};

TEST_F(ConnectedWatch, StateAnswersTheDeviceRecordWithoutLinkKeysAndDisconnectEndsIt) {
  Json state = rig_->call("miwear_get_state")["ok"];
  EXPECT_EQ(state["name"], "Band 9 Sim");
  EXPECT_EQ(state["addr"], watch_->address());
  EXPECT_EQ(state["authkey"], kAuthKey);
  EXPECT_FALSE(state.contains("sec_keys"));
  // Json is the ordered variant, so this pins the order of the keys as well as the exact set.
  std::vector<std::string> keys;
  for (const auto& [key, value] : state.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "addr", "authkey", "bleservice", "max_frame_size",
                                            "network_mtu", "codename"}));
  EXPECT_EQ(rig_->call("miwear_debug_get_commandpool_json_table"), Json({{"ok", Json::array()}}));
  EXPECT_EQ(rig_->call("miwear_is_sending_mass")["ok"], false);
  // A second authentication is refused without ending the session: the disconnect below still
  // finds the device.
  EXPECT_EQ(rig_->call("miwear_start_auth", {{"authKey", kAuthKey}})["error"],
            "The device has been authenticated");

  EXPECT_EQ(rig_->call("miwear_disconnect"), kOkNull);
  EXPECT_TRUE(watch_->wait_for_disconnect(std::chrono::seconds(5)));
  // After a disconnect, the answer is the same as when no device was ever connected.
  EXPECT_EQ(rig_->call("miwear_get_state")["error"], kNoDevice);
  EXPECT_EQ(rig_->call("miwear_disconnect")["error"], kNoDevice);
}

// Connecting alone had stored the device as current. Removing it must end the connection and also
// clear both places in the config, leaving an empty array instead of null for the paired devices.
TEST_F(ConnectedWatch, RemovingTheCurrentDeviceDisconnectsIt) {
  EXPECT_EQ(rig_->call("app_get_config")["ok"]["current_device"]["addr"], watch_->address());
  EXPECT_EQ(rig_->call("miwear_remove_device", {{"addr", watch_->address()}}), kOkNull);
  EXPECT_TRUE(watch_->wait_for_disconnect(std::chrono::seconds(5)));
  EXPECT_EQ(rig_->call("miwear_get_state")["error"], kNoDevice);
  Json config = rig_->call("app_get_config")["ok"];
  EXPECT_EQ(config["current_device"], nullptr);
  EXPECT_EQ(config["paired_devices"], Json::array());
}

TEST_F(ConnectedWatch, DeviceInfoAndBatteryComeFromTheWatch) {
  EXPECT_EQ(rig_->call("miwear_get_device_info")["ok"],
            Json::parse(R"({"serial_number": "SN-42", "firmware_version": "2.1.7",
                            "imei": "123456789012345", "model": "sim.band.9"})"));
  EXPECT_EQ(rig_->call("miwear_get_device_state")["ok"],
            Json::parse(R"({"capacity": 64, "charge_status": "Charging",
                            "charge_info": {"state": 2, "timestamp": 1700000000}})"));

  // Status 7 has no name and is reported as "Unknown" instead of failing. With charge_info unset,
  // the whole object becomes null.
  pb::BatteryStatus odd;
  odd.capacity = 5;
  odd.charge_status = 7;
  set_battery(odd);
  EXPECT_EQ(rig_->call("miwear_get_device_state")["ok"],
            Json::parse(R"({"capacity": 5, "charge_status": "Unknown", "charge_info": null})"));

  // Here charge_info is present without its timestamp, so just that inner field is null.
  pb::BatteryStatus full;
  full.capacity = 100;
  full.charge_status = 3;
  full.charge_info = pb::BatteryChargeInfo{1, std::nullopt};
  set_battery(full);
  EXPECT_EQ(
      rig_->call("miwear_get_device_state")["ok"],
      Json::parse(
          R"({"capacity": 100, "charge_status": "Full", "charge_info": {"state": 1, "timestamp": null}})"));
}

// The rows go one level deeper each time: no payload, another service's payload, the right service
// with nothing in it, then the wrong member inside it. The first and third share a text, since
// "Packet" is used for either empty level.
TEST_F(ConnectedWatch, AStatusReplyWithoutTheStatusIsAnsweredWithItsText) {
  struct Row {
    pb::WatchPacket reply;
    const char* error;
  };
  pb::WatchPacket other_service = miwear::make_packet(2, 1);
  pb::emplace<6>(other_service.payload);
  pb::WatchPacket empty_service = miwear::make_packet(2, 1);
  pb::emplace<4>(empty_service.payload);
  pb::WatchPacket other_member = miwear::make_packet(2, 1);
  pb::emplace<3>(pb::emplace<4>(other_member.payload).packet).model = "x";
  const std::vector<Row> rows = {
      {miwear::make_packet(2, 1), "Packet doesn't exsist!"},
      {other_service, "System doesn't exsist!"},
      {empty_service, "Packet doesn't exsist!"},
      {other_member, "Status doesn't exsist!"},
  };
  // All rows run over one connection, so an unusable reply must not end the session.
  for (const auto& row : rows) {
    set_reply(row.reply);
    EXPECT_EQ(rig_->call("miwear_get_device_state")["error"], row.error);
  }
}

// Faces use payload alternative 6 and apps 22, so each serves as the wrong service for the other.
// set_reply files a reply under its own type and id, so a row's reply must be of the type its
// command asks for: 4 for faces, 20 for apps.
TEST_F(ConnectedWatch, ListRepliesWithoutTheListAreAnsweredWithTheirTexts) {
  struct Row {
    const char* cmd;
    pb::WatchPacket reply;
    const char* error;
  };
  pb::WatchPacket face_other_service = miwear::make_packet(4, 0);
  pb::emplace<22>(face_other_service.payload);
  pb::WatchPacket face_empty = miwear::make_packet(4, 0);
  pb::emplace<6>(face_empty.payload);
  pb::WatchPacket face_other_member = miwear::make_packet(4, 0);
  pb::emplace<2>(pb::emplace<6>(face_other_member.payload).packet) = "x";
  pb::WatchPacket app_other_service = miwear::make_packet(20, 0);
  pb::emplace<6>(app_other_service.payload);
  pb::WatchPacket app_other_member = miwear::make_packet(20, 0);
  pb::emplace<5>(pb::emplace<22>(app_other_member.payload).packet);
  const std::vector<Row> rows = {
      {"miwear_get_watchface_list", miwear::make_packet(4, 0), "Packet doesn't exsist!"},
      {"miwear_get_watchface_list", face_other_service, "Watchface doesn't exsist!"},
      {"miwear_get_watchface_list", face_empty, "Packet doesn't exsist!"},
      {"miwear_get_watchface_list", face_other_member, "List doesn't exsist!"},
      {"miwear_get_app_list", app_other_service, "App doesn't exsist!"},
      {"miwear_get_app_list", app_other_member, "List doesn't exsist!"},
  };
  for (const auto& row : rows) {
    set_reply(row.reply);
    // Compares the whole answer, so nothing may accompany the error.
    EXPECT_EQ(rig_->call(row.cmd), Json({{"error", row.error}})) << row.error;
  }
}

TEST_F(ConnectedWatch, WatchFacesAreListedSetAndUninstalled) {
  Json list = rig_->call("miwear_get_watchface_list")["ok"];
  EXPECT_EQ(list, Json::parse(R"([
      {"id": "167210065", "name": "Classic", "is_current": true, "can_remove": false, "version_code": 3,
       "can_edit": null, "background_color": "#000000", "background_image": "", "style": "analog",
       "background_image_list": ["a.png", "b.png"]},
      {"id": "365770001", "name": "Sport", "is_current": false, "can_remove": null, "version_code": null,
       "can_edit": null, "background_color": "", "background_image": "", "style": "",
       "background_image_list": []}])"));

  // Hands a listed entry straight back, null fields included, as a caller working from the list
  // would.
  EXPECT_EQ(rig_->call("miwear_set_watchface", {{"watchface", list[1]}}), kOkNull);
  EXPECT_EQ(rig_->call("miwear_uninstall_watchface", {{"watchface", watchface_arg("167210065")}}), kOkNull);
  auto set = received(4, 1);
  ASSERT_EQ(set.size(), 1u);
  // Comparing whole packets checks that the id is sent and that nothing else from the argument
  // slips in.
  EXPECT_EQ(set[0], miwear::watchface::make_set_current("365770001"));
  auto removed = received(4, 2);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], miwear::watchface::make_uninstall("167210065"));
}

TEST_F(ConnectedWatch, QuickAppsAreListedOpenedAndUninstalled) {
  Json list = rig_->call("miwear_get_app_list")["ok"];
  EXPECT_EQ(list, Json::parse(R"([{"package_name": "com.example.timer", "fingerprint": [1, 2, 250],
                                    "version_code": 4, "can_remove": true, "app_name": "Timer"}])"));

  EXPECT_EQ(rig_->call("miwear_open_quickapp", {{"app", list[0]}, {"page", ""}}), kOkNull);
  EXPECT_EQ(rig_->call("miwear_open_quickapp", {{"app", list[0]}, {"page", "pages/settings"}}), kOkNull);
  EXPECT_EQ(rig_->call("miwear_uninstall_quickapp", {{"app", list[0]}}), kOkNull);
  // Launch and uninstall identify the app by package name and fingerprint; the listed version and
  // app name play no part in the expected packets.
  const auto identity = miwear::quickapp::make_identity("com.example.timer", {1, 2, 250});
  auto launched = received(20, 4);
  // The packets are kept in order of arrival, so index 0 is the launch with the empty page, which
  // is sent as it is.
  ASSERT_EQ(launched.size(), 2u);
  EXPECT_EQ(launched[0], miwear::quickapp::make_launch(identity, ""));
  EXPECT_EQ(launched[1], miwear::quickapp::make_launch(identity, "pages/settings"));
  auto removed = received(20, 3);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], miwear::quickapp::make_uninstall(identity));
}

TEST_F(ConnectedWatch, EachInstallSendsItsFileWithProgressAndAnswersNull) {
  struct Row {
    const char* cmd;
    Json extra;
    std::uint8_t data_type;
  };
  const std::vector<Row> rows = {
      {"miwear_install_watchface", Json::object(), 0x10},
      {"miwear_install_firmware", Json::object(), 0x20},
      {"miwear_install_third_app", {{"packageName", "com.example.timer"}, {"versionCode", 5}}, 0x40},
  };
  // Each install gets its own channel, 10 to 12, so messages from an earlier one can't satisfy a
  // later wait.
  int channel_id = 10;
  std::size_t files = 0;
  for (const auto& row : rows) {
    const std::string path = write_file(std::string(row.cmd) + ".bin", 2500);
    Json args = {{"filePath", path}};
    args.update(row.extra);
    args["onProgress"] = channel(channel_id);
    EXPECT_EQ(rig_->call(row.cmd, args), kOkNull) << row.cmd;
    // mass_ gathers files across all rows, so the expected total grows to 1, 2 and then 3, and the
    // newest file belongs to this row.
    ASSERT_TRUE(mass_.wait_for_files(++files, std::chrono::seconds(5))) << row.cmd;
    EXPECT_EQ(mass_.files().back().data_type, row.data_type);
    // Waits until the newest message reports 1.0, so the messages counted below are those of a
    // finished transfer.
    ASSERT_TRUE(rig_->wait_channel(channel_id, [](const std::vector<Json>& got) {
      return !got.empty() && got.back()["progress"] == 1.0;
    })) << row.cmd;
    auto progress = rig_->channel_messages(channel_id);
    // Fatal, because the code below indexes the messages. The 2500-byte file travels in three
    // parts, with one message for each, numbered from 1.
    ASSERT_EQ(progress.size(), 3u) << row.cmd;
    for (std::size_t i = 0; i < progress.size(); ++i) {
      EXPECT_EQ(progress[i]["total_parts"], 3);
      EXPECT_EQ(progress[i]["current_part_num"], i + 1);
      EXPECT_GT(progress[i]["actual_data_payload_len"].get<std::uint64_t>(), 0u);
    }
    EXPECT_LT(progress[0]["progress"].get<double>(), progress[1]["progress"].get<double>());
    ++channel_id;
  }
  EXPECT_TRUE(mass_.errors().empty());
  EXPECT_EQ(rig_->call("miwear_is_sending_mass")["ok"], false);
}

// With a device connected, the command gets as far as opening the file. The system's own error
// text is the answer, and it comes before any progress is reported.
TEST_F(ConnectedWatch, AnInstallOfAMissingFileIsAnsweredWithTheReadError) {
  Json answer = rig_->call("miwear_install_watchface",
                           {{"filePath", (home_ / "missing.face").string()}, {"onProgress", channel(30)}});
  EXPECT_EQ(answer, Json({{"error", "No such file or directory (os error 2)"}}));
  EXPECT_TRUE(rig_->channel_messages(30).empty());
}

}  // namespace
}  // namespace tarvelin::frontapi

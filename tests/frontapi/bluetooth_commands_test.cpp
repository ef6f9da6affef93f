// The Bluetooth commands through tarvelin-invoke against the fake bluetoothd on a private bus: scans by
// connect type, connects over BLE and over the serial port, hello, authentication and a watch-face
// install that the simulated watch receives whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/fake_bluez_rig.hpp"
#include "device_rig.hpp"
#include "hex_bytes.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_mass.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;

// The 32 hex digits are 16 bytes. The simulated watch gets them decoded and miwear_start_auth gets
// the text, so authentication succeeds only while both use this constant.
constexpr const char* kAuthKey = "0fabf4db4fc9e28984e52b5d08b5f9df";
constexpr const char* kBleAddr = "AA:BB:CC:DD:EE:01";
constexpr const char* kSppAddr = "00:11:22:33:44:66";
const Json kOkNull = {{"ok", nullptr}};

// The value that stands for a channel in a rig call; the messages sent on it are then found under
// the same number n.
Json channel(int n) { return Json{{"__channel", n}}; }

// A SimWatch with hello, the system service, authentication and installs.
struct Watch {
  // Everything is installed before start, so the watch can answer all of it from its first
  // connection. A failed start throws, because a constructor can't use the ASSERT macros, which
  // return from the function.
  Watch(const std::string& path, simwatch::SocketKind kind) : watch(path, kind) {
    simwatch::serve_standard_watch(watch);
    auth.install(watch);
    mass.install(watch);
    std::string error;
    if (!watch.start(&error)) throw std::runtime_error("simwatch did not start: " + error);
  }
  // Stops the watch while auth and mass, which were installed into it, still exist.
  ~Watch() { watch.stop(); }
  simwatch::SimAuth auth{::tarvelin::testing::from_hex(kAuthKey)};
  simwatch::SimMass mass;
  simwatch::SimWatch watch;
};

class BluetoothCommands : public ::testing::Test {
 protected:
  BluetoothCommands() : bz_(test_util::FakeBluezOptions{.adapters = {"hci0"}}) {}

  // Apart from the constructor so that a test can first add its devices to the fake bluetoothd.
  // The environment variable makes the tool use the private bus in place of the system one.
  void start_rig() {
    rig_ = std::make_unique<InteractiveRig>(
        home_.path() / "rig",
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=" + bz_.address(), "TARVELIN_INVOKE_SCAN_MS=1500"});
  }
  void use_connect_type(const char* type) {
    Json answer = rig_->call("app_write_config", {{"patch", {{"connect_type", type}}}});
    // A failed ASSERT leaves only this helper, not the test that called it; the test goes on and
    // is marked as failed.
    ASSERT_EQ(answer["ok"]["connect_type"], type) << answer.dump();
  }
  // The devices a scan on channel `n` reported, once `addr` is among them.
  Json scanned_until(int n, const std::string& addr) {
    // The predicate goes through all batches received so far and copies the first one that holds
    // the address. If the wait ends without a match, the result stays an empty array, which
    // callers treat as "not found".
    Json found = Json::array();
    rig_->wait_channel(n, [&](const std::vector<Json>& got) {
      for (const auto& batch : got)
        for (const auto& d : batch)
          if (d["addr"] == addr) {
            found = batch;
            return true;
          }
      return false;
    });
    return found;
  }
  std::string write_face(std::size_t size) {
    const std::string path = (home_.path() / "face.bin").string();
    std::string content(size, '\0');
    // Gives neighbouring bytes different values, starting 3, 10, 17, where a file of zeros would
    // look the same at every offset.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // Hello, authentication and a watch-face install, each answered null, the file arriving whole.
  void run_session(Watch& w) {
    ASSERT_EQ(rig_->call("miwear_start_hello"), kOkNull);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The hello command can answer before its session configuration has reached the watch, so this
    // waits for it before authenticating. After five seconds the loop just ends, and the steps
    // below show the failure.
    while (w.watch.received_session_configs().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(rig_->call("miwear_start_auth", {{"authKey", kAuthKey}}), kOkNull);
    EXPECT_TRUE(w.auth.authenticated());
    // 3000 bytes are more than the max_frame_size of either link, 244 over BLE and 977 over the
    // serial port, so the file can't travel in one frame.
    const std::string face = write_face(3000);
    ASSERT_EQ(rig_->call("miwear_install_watchface", {{"filePath", face}, {"onProgress", channel(9)}}),
              kOkNull);
    ASSERT_TRUE(w.mass.wait_for_files(1, std::chrono::seconds(10)));
    EXPECT_EQ(w.mass.files()[0].data_type, 0x10);
    EXPECT_EQ(w.mass.files()[0].payload.size(), 3000u);
    // Progress arrives on the channel apart from the command's answer, so it is waited for as
    // well. The empty check has to come first, since back() on an empty vector is undefined.
    EXPECT_TRUE(rig_->wait_channel(
        9, [](const std::vector<Json>& got) { return !got.empty() && got.back()["progress"] == 1.0; }));
  }

  ::tarvelin::testing::TempDir home_;
  test_util::FakeBluez bz_;
  // Declared last and so destroyed first: the tool ends while its bus and its home folder still
  // exist.
  std::unique_ptr<InteractiveRig> rig_;
};

TEST_F(BluetoothCommands, ScansFollowTheConnectType) {
  // Both devices name a socket that no simulated watch serves, since this test scans and never
  // connects.
  bz_.add_device(kBleAddr, "Band 9", "le", home_.path().string() + "/none.sock", -48);
  bz_.add_device(kSppAddr, "Band SPP", "bredr", home_.path().string() + "/none.sock");
  start_rig();

  struct Row {
    const char* type;
    const char* addr;
    Json entry;
  };
  const Row rows[] = {
      {"BLE", kBleAddr, {{"name", "Band 9"}, {"addr", kBleAddr}, {"connect_type", "BLE"}}},
      {"SPP", kSppAddr, {{"name", "Band SPP"}, {"addr", kSppAddr}, {"connect_type", "SPP"}}},
  };
  // Each scan reports on a channel number of its own, so the batches of one type can't be taken
  // for those of the other.
  int n = 1;
  for (const Row& row : rows) {
    use_connect_type(row.type);
    ASSERT_EQ(rig_->call("miwear_scan", {{"cb", channel(n)}}), kOkNull) << row.type;
    const Json found = scanned_until(n, row.addr);
    // The whole entry is compared, so a wrong name or an additional field fails as well as a wrong
    // type.
    EXPECT_NE(std::find(found.begin(), found.end(), row.entry), found.end())
        << row.type << ": " << Json(rig_->channel_messages(n)).dump();
    for (const auto& d : found) EXPECT_EQ(d["connect_type"], row.type) << found.dump();
    EXPECT_EQ(rig_->call("miwear_stop_scan"), kOkNull) << row.type;
    ++n;
  }
  // The BLE scan's filter kept the classic device out of its list.
  for (const auto& batch : rig_->channel_messages(1))
    for (const auto& d : batch) EXPECT_NE(d["addr"], kSppAddr);
}

TEST_F(BluetoothCommands, ASessionOverBle) {
  // A SeqPacket socket keeps the bounds of each message; the serial-port test uses a Stream
  // socket, where the reader has to find the frame bounds itself.
  Watch w(home_.path().string() + "/ble.sock", simwatch::SocketKind::SeqPacket);
  bz_.add_device(kBleAddr, "Band 9", "le", home_.path().string() + "/ble.sock");
  start_rig();
  // The default type is the serial port: the patch must reach the connect.
  use_connect_type("BLE");
  // The address is given in lower case with dashes and the state has it in upper case with colons.
  // The name "Band" from the call likewise gives way to "Band 9", the one bluetoothd knows.
  ASSERT_EQ(rig_->call("miwear_connect", {{"addr", "aa-bb-cc-dd-ee-01"}, {"name", "Band"}}), kOkNull);
  Json state = rig_->call("miwear_get_state")["ok"];
  EXPECT_EQ(state["addr"], kBleAddr);
  EXPECT_EQ(state["name"], "Band 9");
  EXPECT_EQ(state["max_frame_size"], 244);
  run_session(w);
  EXPECT_EQ(rig_->call("miwear_disconnect"), kOkNull);

  // An address that bluetoothd doesn't know, tried after the disconnect, has to answer with an
  // error and not hang.
  Json unknown = rig_->call("miwear_connect", {{"addr", "AA:BB:CC:DD:EE:09"}, {"name", "x"}});
  EXPECT_EQ(unknown, Json({{"error", "连接失败: Failed to connect"}}));
}

TEST_F(BluetoothCommands, ASessionOverTheSerialPort) {
  Watch w(home_.path().string() + "/spp.sock", simwatch::SocketKind::Stream);
  bz_.add_device(kSppAddr, "Band SPP", "bredr", home_.path().string() + "/spp.sock");
  start_rig();
  use_connect_type("SPP");
  // bluetoothd knows a classic device once an inquiry has seen it.
  ASSERT_EQ(rig_->call("miwear_scan", {{"cb", channel(1)}}), kOkNull);
  // An empty result would mean that the inquiry never saw the device, and the connect below would
  // then fail for a less obvious reason.
  ASSERT_FALSE(scanned_until(1, kSppAddr).empty());
  ASSERT_EQ(rig_->call("miwear_connect", {{"addr", kSppAddr}, {"name", "Band"}}), kOkNull);
  Json state = rig_->call("miwear_get_state")["ok"];
  EXPECT_EQ(state["addr"], kSppAddr);
  EXPECT_EQ(state["max_frame_size"], 977);
  run_session(w);
  const auto calls = bz_.calls();
  // The fake daemon logs the calls it gets; this entry shows that the connection was made through
  // the serial-port profile.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "ConnectProfile channel=5"), calls.end());
}

}  // namespace
}  // namespace tarvelin::frontapi

// miwear_scan, miwear_stop_scan and miwear_connect through tarvelin-invoke with the fake bluetoothd as the
// system bus: the scan's arrays of BTDeviceInfo and its end, and a BLE connect to SimWatch behind it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/helpers_temp_dir.hpp"
#include "device/fake_bluez_rig.hpp"
#include "device_rig.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::frontapi {
namespace {

using test::InteractiveRig;
using test::Json;

Json channel(int n) { return Json{{"__channel", n}}; }

bool lists(const std::vector<Json>& messages, const Json& entry) {
  for (const auto& m : messages)
    for (const auto& e : m)
      if (e == entry) return true;
  return false;
}

TEST(BluetoothCommands, ScanListsLeDevicesForItsTimeAndConnectReachesTheWatch) {
  test_util::FakeBluez bz({{"hci0"}, true});
  simwatch::SimWatch watch(bz.dir() + "/watch.sock", simwatch::SocketKind::SeqPacket);
  simwatch::serve_standard_watch(watch);
  ASSERT_TRUE(watch.start());
  bz.add_device("AA:BB:CC:DD:EE:01", "Band 9", "le", bz.dir() + "/watch.sock");
  bz.add_device("00:11:22:33:44:55", "Classic", "bredr", bz.dir() + "/none.sock");
  ::tarvelin::testing::TempDir home;
  InteractiveRig rig(home.path(),
                     {"DBUS_SYSTEM_BUS_ADDRESS=" + bz.address(), "TARVELIN_INVOKE_SCAN_MS=1000"});

  EXPECT_EQ(rig.call("miwear_scan", {{"cb", channel(3)}}), (Json{{"ok", nullptr}}));
  const Json band = {{"name", "Band 9"}, {"addr", "AA:BB:CC:DD:EE:01"}, {"connect_type", "BLE"}};
  ASSERT_TRUE(rig.wait_channel(3, [&](const std::vector<Json>& got) { return lists(got, band); }));
  // The scan ends after its time: no more arrays come, and the discovery it started is stopped.
  const auto stopped = [&] {
    auto c = bz.calls();
    return std::find(c.begin(), c.end(), "StopDiscovery") != c.end();
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!stopped() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(stopped());
  const auto messages = rig.channel_messages(3);
  for (const auto& m : messages) {
    ASSERT_TRUE(m.is_array()) << m.dump();
    for (const auto& e : m) EXPECT_EQ(e["connect_type"], "BLE") << e.dump();
  }
  EXPECT_FALSE(
      lists(messages, {{"name", "Classic"}, {"addr", "00:11:22:33:44:55"}, {"connect_type", "SPP"}}));
  EXPECT_EQ(rig.call("miwear_stop_scan"), (Json{{"ok", nullptr}}));

  EXPECT_EQ(rig.call("miwear_connect", {{"addr", "aa:bb:cc:dd:ee:01"}, {"name", "Band"}}),
            (Json{{"ok", nullptr}}));
  const Json state = rig.call("miwear_get_state");
  ASSERT_TRUE(state.contains("ok")) << state.dump();
  EXPECT_EQ(state["ok"]["addr"], "AA:BB:CC:DD:EE:01");
  EXPECT_EQ(state["ok"]["name"], "Band 9");
  EXPECT_EQ(rig.call("miwear_start_hello"), (Json{{"ok", nullptr}}));
  EXPECT_TRUE(watch.wait_for_connection(1, std::chrono::seconds(2)));
  EXPECT_EQ(rig.call("miwear_disconnect"), (Json{{"ok", nullptr}}));
}

TEST(BluetoothCommands, ConnectToAnUnknownAddressAnswersThePlainCause) {
  test_util::FakeBluez bz({{"hci0"}, false});
  ::tarvelin::testing::TempDir home;
  InteractiveRig rig(home.path(), {"DBUS_SYSTEM_BUS_ADDRESS=" + bz.address()});
  EXPECT_EQ(rig.call("miwear_connect", {{"addr", "AA:BB:CC:DD:EE:09"}, {"name", "Band"}}),
            (Json{{"error", "连接失败: Failed to connect"}}));
}

}  // namespace
}  // namespace tarvelin::frontapi

// Opening links: which transport an address gets, what a transport that is not built yet answers, and
// the state a new connection starts from.

#include "miwear/transport/bt_device.hpp"

#include <gtest/gtest.h>

#include "bt/link_opener.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/connect.hpp"
#include "scripted_transport.hpp"

namespace tarvelin::bt {
namespace {

// The address is looked at before the connect type. With text after "unix:" the answer is Socket
// for either type, so a socket path can be opened with whatever type the caller has set. The bare
// "unix:" has no path behind the prefix, so it is not taken as a socket and the connect type
// decides, here Spp.
TEST(BTDevice, PicksTheTransportByAddressThenByConnectType) {
  struct Row {
    const char* address;
    ConnectType type;
    LinkKind kind;
  };
  const std::vector<Row> rows = {
      {"unix:/tmp/watch.sock", ConnectType::BLE, LinkKind::Socket},
      {"unix:/tmp/watch.sock", ConnectType::SPP, LinkKind::Socket},
      {"AA:BB:CC:DD:EE:FF", ConnectType::BLE, LinkKind::Ble},
      {"AA:BB:CC:DD:EE:FF", ConnectType::SPP, LinkKind::Spp},
      {"unix:", ConnectType::SPP, LinkKind::Spp},
  };
  for (const Row& row : rows) EXPECT_EQ(link_kind_for(row.address, row.type), row.kind) << row.address;
}

// Without the start-up's Bluetooth plug-ins (no adapter) each branch says which one is missing.
TEST(BTDevice, TransportsWithoutTheirPlugInFailWithAPlainText) {
  struct Row {
    ConnectType type;
    const char* error;
  };
  for (const Row& row : {Row{ConnectType::BLE, "BLE plug-in is not set up"},
                         Row{ConnectType::SPP, "SPP_PLUGIN has not been initialized"}}) {
    auto link = async::block_on(connect_link("AA:BB:CC:DD:EE:FF", row.type));
    ASSERT_FALSE(link.ok());
    EXPECT_EQ(link.error().plain_text(), row.error);
  }
}

TEST(BTDevice, ANewConnectionStartsWithTheLinksValuesAndNoKeys) {
  BTDevice link;
  link.address = "unix:/tmp/w.sock";
  // The 977 given here has to come back as max_frame_size below, which shows that the frame size
  // is taken from the transport and is not a fixed value.
  link.transport = std::make_shared<test_util::ScriptedTransport>(977);
  MiWearState state = miwear::initial_device_state(link, "Given");
  EXPECT_EQ(state.name, "Given") << "the link reports no name";
  EXPECT_EQ(state.addr, "unix:/tmp/w.sock");
  EXPECT_EQ(state.max_frame_size, 977u);
  // Neither the link nor the call gives an MTU, so 800 is simply what a new state starts with.
  EXPECT_EQ(state.network_mtu, 800);
  EXPECT_TRUE(state.authkey.empty());
  EXPECT_FALSE(state.sec_keys.has_value());

  link.name = "Reported";
  EXPECT_EQ(miwear::initial_device_state(link, "Given").name, "Reported");
  // The first case left the name unset, this one sets it to empty text. Both have to fall back to
  // the name passed in.
  link.name = "";
  EXPECT_EQ(miwear::initial_device_state(link, "Given").name, "Given") << "an empty name counts as none";
}

}  // namespace
}  // namespace tarvelin::bt

// A whole session over D-Bus against the fake bluetoothd, with SimWatch behind its links: the BLE scan
// and its end, connect with role discovery among decoy services, hello, authentication, a watch-face
// install, the link lost mid-transfer, reconnect; the serial port through a socket handed over by
// NewConnection, with the channel order and the failure texts.

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

#include "app/startup_output.hpp"
#include "bt/bluez/ble_link.hpp"
#include "bt/bluez/bluez_central.hpp"
#include "bt/scan/bt_scan.hpp"
#include "config/config_store.hpp"
#include "core/helpers_log_capture.hpp"
#include "face_content.hpp"
#include "fake_bluez_rig.hpp"
#include "hex_util.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/auth/start_auth.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/mass/mass_source.hpp"
#include "miwear/device/mass/mass_state.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "miwear/device/watchface/install_watchface.hpp"
#include "plugins/btclassic-spp/btclassic_spp.hpp"
#include "plugins/btclassic-spp/spp_link.hpp"
#include "service_sim_rig.hpp"
#include "sim_device_rig.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_mass.hpp"
#include "simwatch/sim_services.hpp"

namespace tarvelin::miwear {
namespace {

using test_util::eventually;
using test_util::FakeBluez;
using Json = nlohmann::ordered_json;

constexpr const char* kWatchAddr = "AA:BB:CC:DD:EE:01";
const InstallTimeouts kTimeouts{{std::chrono::seconds(3), std::chrono::seconds(3)}, std::chrono::seconds(3)};

using test_util::content_of;

// SimWatch with authentication and installs, listening where the fake's device links go.
struct Watch {
  // The handlers go in before start, so the first connection already finds them. A constructor
  // cannot use gtest's fatal assertions, so a failed start is thrown and ends the test that way.
  explicit Watch(const std::string& path, simwatch::SocketKind kind)
      : auth(test_util::hex(test_util::kSimAuthKey)), watch(path, kind) {
    simwatch::serve_standard_watch(watch);
    auth.install(watch);
    mass.install(watch);
    if (!watch.start()) throw std::runtime_error("simwatch did not start");
  }
  // Members are destroyed in reverse order: watch goes first, while the auth and mass objects
  // installed into it still exist.
  simwatch::SimAuth auth;
  simwatch::SimMass mass;
  simwatch::SimWatch watch;
};

// Sessions through the fake bluetoothd: replies get the time a loaded machine needs (these tests time
// nothing).
ConnectOptions session_options() {
  ConnectOptions options = test_util::fast_connect_options();
  options.device.reply_timeout = std::chrono::seconds(3);
  return options;
}

// open_link is not set here, so tests using these options install a central before they connect.
ConnectOptions ble_options() {
  ConnectOptions options = session_options();
  options.connect_type = ConnectType::BLE;
  return options;
}

class BluezSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_util::reset_device_config();
    // The record of an interrupted install outlives a test. A leftover one could make the next
    // install resume instead of starting from the beginning.
    async::block_on(clear_mass_resume_record());
    bz_.add_adapter();
  }
  void TearDown() override {
    // The order matters: the device is disconnected and its connection tasks get time to end
    // before the central they may use is taken away. The device pointer is limited to the if
    // statement, so it is not held during the wait.
    if (auto device = async::block_on(CONNECTED_DEVICE().get())) (void)async::block_on(device->disconnect());
    eventually([] { return live_connection_tasks() == 0; });
    install_ble_central(nullptr);
    async::block_on(clear_mass_resume_record());
  }

  // Also installs the central for the whole process, so callers may ignore the returned pointer.
  // The batch interval of 50 ms is well below the scan times of 300 and 800 ms used here, which
  // leaves room for several batches in one scan.
  std::shared_ptr<BleCentral> central() {
    auto bus = bt::bluez::BluezBus::open(bz_.address());
    EXPECT_TRUE(bus.ok());
    bt::bluez::BluezCentralOptions options;
    options.batch_interval = std::chrono::milliseconds(50);
    options.find_timeout = std::chrono::milliseconds(2000);
    options.resolve_timeout = std::chrono::milliseconds(3000);
    auto c = bt::bluez::make_bluez_central(*bus, options);
    install_ble_central(c);
    return c;
  }
  std::string write_file(const Bytes& content) {
    // The counter gives each file its own name, face0.bin and then face1.bin, so a second face
    // does not overwrite the first.
    return test_util::write_bytes(bz_.dir() + "/face" + std::to_string(files_++) + ".bin", content);
  }
  Result<void> hello_and_auth() {
    auto hello = async::block_on(start_hello());
    if (!hello.ok()) return hello;
    // The device is fetched anew on each call, so after a reconnect the service works on the new
    // connection. Authentication runs only once hello has succeeded.
    MiWearServiceDevice service(async::block_on(CONNECTED_DEVICE().get()));
    return async::block_on(start_auth(service, test_util::kSimAuthKey));
  }
  Result<void> install_face(const std::string& path) {
    auto file = FileSource::open(path);
    // A file that cannot be opened ends the call with the open error, before the device is asked
    // for anything.
    if (!file) return std::move(file).error();
    MiWearServiceDevice service(async::block_on(CONNECTED_DEVICE().get()));
    return async::block_on(install_watchface(service, *file, nullptr, kTimeouts));
  }

  FakeBluez bz_;
  test_util::ScopedShell shell_;
  int files_ = 0;
};

TEST_F(BluezSessionTest, ScanDeliversLeDevicesAndEndsAfterItsTime) {
  bz_.add_device(kWatchAddr, "Band 9", "le", bz_.dir() + "/none.sock", -48);
  bz_.add_device("AA:BB:CC:DD:EE:02", "", "le", bz_.dir() + "/none.sock", -70);
  // A classic device in range of the same adapter; the expected list leaves it out because a BLE
  // scan must not report it.
  bz_.add_device("00:11:22:33:44:55", "Classic", "bredr", bz_.dir() + "/none.sock");
  central();
  std::mutex mutex;
  std::vector<Json> sent;
  auto [tx, rx] = make_ble_batch_channel(4);
  const auto start = std::chrono::steady_clock::now();
  // The lambda is mutable because it owns both channel ends and moves them on into the scan;
  // captured values would otherwise be const. The join below comes before sent is read, so that
  // reading needs no lock.
  std::thread scan([&, tx = std::move(tx), rx = std::move(rx)]() mutable {
    bt::ble_scan_thread(
        [&](const Json& batch) {
          std::lock_guard lock(mutex);
          sent.push_back(batch);
        },
        std::move(tx), std::move(rx), std::chrono::milliseconds(800));
  });
  scan.join();
  const auto took = std::chrono::steady_clock::now() - start;
  // The scan must use its full 800 ms even though both devices are known early, and the upper
  // bound shows that it ends by itself.
  EXPECT_GE(took, std::chrono::milliseconds(800));
  EXPECT_LT(took, std::chrono::seconds(3));
  ASSERT_FALSE(sent.empty());
  // The same device may come in several batches. The batches are flattened and repeats dropped,
  // keeping the order of first appearance, so the comparison does not depend on how the devices
  // were grouped.
  Json seen = Json::array();
  for (const auto& batch : sent)
    for (const auto& d : batch)
      if (std::find(seen.begin(), seen.end(), d) == seen.end()) seen.push_back(d);
  EXPECT_EQ(seen, Json::parse(R"([{"name":"Band 9","addr":"AA:BB:CC:DD:EE:01","connect_type":"BLE"},
                                  {"name":"","addr":"AA:BB:CC:DD:EE:02","connect_type":"BLE"}])"));
  const auto calls = bz_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDiscoveryFilter le"), calls.end());
  // The scan's reader has gone: the central stops the discovery it started.
  EXPECT_TRUE(eventually([&] {
    auto c = bz_.calls();
    return std::find(c.begin(), c.end(), "StopDiscovery") != c.end();
  }));
}

// The last owner may let go of the bus inside one of its listeners, on the bus thread itself: the bus
// ends without waiting for its own thread (which would end the program).
TEST_F(BluezSessionTest, TheBusCanBeReleasedInsideItsOwnListener) {
  auto opened = bt::bluez::BluezBus::open(bz_.address());
  ASSERT_TRUE(opened.ok());
  // The listener shares this outer pointer, so it can empty the inner one from within. The bus is
  // moved out of opened; a copy left there would keep it alive, and the reset would not be the
  // last release.
  auto owner = std::make_shared<std::shared_ptr<bt::bluez::BluezBus>>(*std::move(opened));
  auto released = std::make_shared<std::promise<bool>>();
  auto seen = released->get_future();
  (*owner)->add_listener([owner, released](const bt::bluez::BusSignal&) {
    // A further signal may arrive after the release. Going on would use a null bus and set the
    // promise a second time, which throws.
    if (!*owner) return;
    // Asked before the reset, because the bus may no longer exist afterwards.
    const bool on_bus_thread = (*owner)->on_bus_thread();
    owner->reset();
    released->set_value(on_bus_thread);
  });
  // The new adapter is what makes the fake send a signal, and so runs the listener.
  bz_.add_adapter("hci1");
  // A bounded wait: if the listener never runs, the test fails after five seconds instead of
  // hanging.
  ASSERT_EQ(seen.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(seen.get());
}

TEST_F(BluezSessionTest, ScanWithThePoweredOffAdapterEndsWithoutResults) {
  bz_.control("SetPowered", g_variant_new("(sb)", "hci0", FALSE));
  central();
  // Created before the scan so that the error it logs is captured. The failure reaches the log
  // only: the callback is never called, and the function still returns.
  tarvelin::testing::LogCapture log;
  std::vector<Json> sent;
  auto [tx, rx] = make_ble_batch_channel(4);
  bt::ble_scan_thread([&](const Json& b) { sent.push_back(b); }, std::move(tx), std::move(rx),
                      std::chrono::milliseconds(300));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(log.wait_for(log::Level::Error,
                           "Failed to start BLE discover: Bluetooth adapter /org/bluez/hci0 is powered off"));
}

TEST_F(BluezSessionTest, WholeSessionOverBleWithLinkLossAndReconnect) {
  // The watch listens on the same path that the device is registered with below; that path is what
  // joins the fake's link to this watch.
  Watch w(bz_.dir() + "/watch.sock", simwatch::SocketKind::SeqPacket);
  bz_.add_device(kWatchAddr, "Band 9", "le", bz_.dir() + "/watch.sock");
  central();

  ::testing::internal::CaptureStdout();
  // Never discovered before: the central looks for it first. The address is taken in any case.
  auto connected = async::block_on(connect_device("aa-bb-cc-dd-ee-01", "Band", ble_options()));
  // Ends the capture before the first fatal assertion. An early return with the capture still
  // active would swallow the output that explains the failure.
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(connected.ok()) << connected.error().full_text();
  EXPECT_NE(out.find("Found service 0000fe95-0000-1000-8000-00805f9b34fb\n  Chara UUID=00000051-"),
            std::string::npos)
      << out;
  // This characteristic is printed although it is not chosen: the listing covers what was found,
  // while the state checked below names the two in use.
  EXPECT_NE(out.find("  Chara UUID=1234005f-0000-1000-8000-00805f9b34fb\n"), std::string::npos) << out;

  auto device = async::block_on(CONNECTED_DEVICE().get());
  ASSERT_TRUE(device);
  const MiWearState state = async::block_on(device->state());
  // The address was given in lower case with dashes and is kept in the form the fake uses. The
  // name is the one the device reports, \"Band 9\", and not the \"Band\" passed to connect_device.
  EXPECT_EQ(state.addr, kWatchAddr);
  EXPECT_EQ(state.name, "Band 9");
  EXPECT_EQ(state.max_frame_size, 244u);
  EXPECT_EQ(state.bleservice.recv.to_string(), "0000005e-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(state.bleservice.sent.to_string(), "0000005f-0000-1000-8000-00805f9b34fb");
  // Lets go of the test's own reference. Held any longer, it would keep the device alive through
  // the link loss below, after CONNECTED_DEVICE has dropped it.
  device.reset();

  auto ready = hello_and_auth();
  ASSERT_TRUE(ready.ok()) << ready.error().full_text();
  const Bytes face = content_of(6000, 1);
  auto installed = install_face(write_file(face));
  ASSERT_TRUE(installed.ok()) << installed.error().full_text();
  ASSERT_TRUE(w.mass.wait_for_files(1, std::chrono::seconds(3)));
  EXPECT_EQ(w.mass.files()[0], (simwatch::SimReceivedFile{0x10, face}));
  // Connecting, authenticating and installing must leave the decoy services alone: not one
  // recorded call may mention them.
  for (const auto& call : bz_.calls()) EXPECT_EQ(call.find("decoy"), std::string::npos) << call;

  // The link goes away while a larger face is on its way: the install ends and the device is dropped.
  const std::string big = write_file(content_of(200000, 2));
  // Optional, so that a call that never stored a result can be told from one that returned a
  // failure.
  std::optional<Result<void>> cut;
  // The list already holds the parts of the first face, so progress is measured from here. With 10
  // parts before, the wait below would end at 13.
  const std::size_t parts_before = w.mass.parts_received().size();
  // install_face blocks until the transfer ends, so it needs its own thread while this one watches
  // the progress and cuts the link.
  std::thread install([&] { cut = install_face(big); });
  ASSERT_TRUE(eventually([&] { return w.mass.parts_received().size() >= parts_before + 3; },
                         std::chrono::seconds(10)));
  bz_.drop_link(kWatchAddr);
  // Joined before cut is read: the join makes the other thread's write visible here. It also shows
  // that the install ends when the link is lost, since otherwise the test would stay at this line.
  install.join();
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(cut->ok());
  EXPECT_LT(w.mass.parts_received().size(), parts_before + 200);
  EXPECT_TRUE(eventually([] { return async::block_on(CONNECTED_DEVICE().get()) == nullptr; }));
  // The old connection's tasks must be gone before connecting again, so that none of them is still
  // at work beside the new device.
  EXPECT_TRUE(eventually([] { return live_connection_tasks() == 0; }));

  auto again = async::block_on(connect_device(kWatchAddr, "Band", ble_options()));
  ASSERT_TRUE(again.ok()) << again.error().full_text();
  auto ready_again = hello_and_auth();
  ASSERT_TRUE(ready_again.ok()) << ready_again.error().full_text() << "\n"
                                << ::testing::PrintToString(bz_.calls());
  // The same watch object served both sessions, so the reconnect has to be its second connection.
  EXPECT_TRUE(w.watch.wait_for_connection(2, std::chrono::seconds(2)));
}

TEST_F(BluezSessionTest, BleConnectFailuresKeepTheirFirstLineInTheAnswer) {
  central();
  struct Case {
    std::string addr;
    std::string answer;
  };
  // Known to the fake, but nothing listens on its socket, so the device can be found and the link
  // still cannot be opened.
  bz_.add_device("AA:BB:CC:DD:EE:03", "Gone", "le", bz_.dir() + "/nobody.sock");
  // Different causes, one answer: an address the fake does not have, a device that cannot be
  // reached, and text that is not an address.
  const Case cases[] = {
      {"AA:BB:CC:DD:EE:09", "连接失败: Failed to connect"},
      {"AA:BB:CC:DD:EE:03", "连接失败: Failed to connect"},
      {"not-an-address", "连接失败: Failed to connect"},
  };
  for (const auto& c : cases) {
    auto r = async::block_on(connect_device(c.addr, "x", ble_options()));
    ASSERT_FALSE(r.ok()) << c.addr;
    EXPECT_EQ(r.error().plain_text(), c.answer) << c.addr;
    // The central's own text stays below the answer, for the log.
    EXPECT_GT(r.error().full_text().size(), c.answer.size()) << c.addr;
  }
}

class SppSessionTest : public BluezSessionTest {
 protected:
  // The argument stands in for the channel lookup: a number is the channel found, nullopt means
  // that none was found. The lambda copies it because the lookup is called after this function has
  // returned.
  std::shared_ptr<BtclassicSpp> plugin(std::optional<std::uint8_t> sdp_channel) {
    auto bus = bt::bluez::BluezBus::open(bz_.address());
    EXPECT_TRUE(bus.ok());
    BtclassicSppOptions options;
    options.sdp_lookup = [sdp_channel](const std::string&) { return sdp_channel; };
    options.open_timeout_ms = 3000;
    auto spp = make_btclassic_spp(*bus, options);
    EXPECT_TRUE(spp.ok());
    // A link holds its plug-in by reference: a test that stops early must not free it before TearDown has
    // disconnected the device.
    kept_.push_back(*spp);
    return *spp;
  }
  // Keeps the order in which the calls were made, so a comparison with the result checks which
  // channels were tried, how often and in what sequence.
  std::vector<std::string> profile_calls() {
    std::vector<std::string> out;
    for (auto& c : bz_.calls())
      if (c.starts_with("ConnectProfile")) out.push_back(c);
    return out;
  }
  // A member of the derived fixture is destroyed before those of its base, so the plug-ins are
  // freed while the fake bluetoothd in bz_ still exists.
  std::vector<std::shared_ptr<BtclassicSpp>> kept_;
};

constexpr const char* kSppAddr = "00:11:22:33:44:66";

TEST_F(SppSessionTest, ScanConnectOnTheChannelOrderAndRunASession) {
  Watch w(bz_.dir() + "/spp.sock", simwatch::SocketKind::Stream);
  bz_.add_device(kSppAddr, "Band SPP", "bredr", bz_.dir() + "/spp.sock");
  bz_.add_device("00:11:22:33:44:67", "", "bredr", bz_.dir() + "/none.sock");
  bz_.add_device(kWatchAddr, "Only LE", "le", bz_.dir() + "/none.sock");
  auto spp = plugin(5);

  std::vector<Json> sent;
  bt::spp_scan_thread(
      *spp, [&](const Json& b) { sent.push_back(b); }, std::chrono::milliseconds(1500));
  ASSERT_GE(sent.size(), 2u);
  // Only the last list is compared: here each later list has to contain the devices found before
  // it, so no merging is needed as in the BLE scan. The device that is LE only must be missing.
  EXPECT_EQ(sent.back(), Json::parse(R"([{"name":"Band SPP","addr":"00:11:22:33:44:66","connect_type":"SPP"},
                                         {"name":"","addr":"00:11:22:33:44:67","connect_type":"SPP"}])"));
  const auto calls = bz_.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "SetDiscoveryFilter bredr"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "StopDiscovery"), calls.end());

  bz_.reject_channels({5});
  tarvelin::testing::LogCapture log;
  ConnectOptions options = session_options();
  // The callback holds a shared pointer to the plug-in, because connect_spp_link receives it by
  // reference and the link may be opened later.
  options.open_link = [spp](std::string addr, ConnectType) {
    return bt::connect_spp_link(*spp, std::move(addr));
  };
  auto connected = async::block_on(connect_device(kSppAddr, "Band", options));
  ASSERT_TRUE(connected.ok()) << connected.error().full_text();
  // The looked-up channel comes first, then the fallbacks 5 and 1. The lookup gave 5, so 5 is
  // tried twice, rejected both times, and channel 1 connects. Equal channels are not merged.
  EXPECT_EQ(profile_calls(), (std::vector<std::string>{"ConnectProfile channel=5", "ConnectProfile channel=5",
                                                       "ConnectProfile channel=1"}));
  EXPECT_TRUE(log.has(log::Level::Warn,
                      "Channel 5 rejected (err org.bluez.Error.Failed: Connection refused (111))",
                      "btclassic_spp::desktop::imp::core"));
  EXPECT_TRUE(log.has(log::Level::Info, "RFCOMM connect request sent on channel 1"));
  EXPECT_TRUE(log.has(log::Level::Info, "SPP Connected!"));
  EXPECT_TRUE(log.has(log::Level::Info, "Connected to SPP Device: addr=00:11:22:33:44:66"));
  // The temporary device pointer lives to the end of the full expression, so the device exists
  // while the outer block_on waits for its state.
  EXPECT_EQ(async::block_on(async::block_on(CONNECTED_DEVICE().get())->state()).max_frame_size, 977u);

  auto ready = hello_and_auth();
  ASSERT_TRUE(ready.ok()) << ready.error().full_text();
  const Bytes face = content_of(30000, 3);
  auto installed = install_face(write_file(face));
  ASSERT_TRUE(installed.ok()) << installed.error().full_text();
  ASSERT_TRUE(w.mass.wait_for_files(1, std::chrono::seconds(3)));
  EXPECT_EQ(w.mass.files()[0], (simwatch::SimReceivedFile{0x10, face}));

  // The watch closes the channel: the listener hears "Connection closed" and the device is dropped.
  w.watch.stop();
  EXPECT_TRUE(eventually([] { return async::block_on(CONNECTED_DEVICE().get()) == nullptr; }));
  EXPECT_TRUE(log.wait_for(log::Level::Info, "Device disconnected. cleaning up bluetooth resources..."));
  // The plug-in has to forget the device as well, not just CONNECTED_DEVICE.
  EXPECT_EQ(spp->connected_device_info().error().plain_text(), "No device connected or info unavailable");
}

// Counts whole-string matches, so a filter call with another argument is not included.
std::size_t count_of(const std::vector<std::string>& calls, const std::string& call) {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// bluetoothd keeps one discovery per bus client: the scans, the serial-port inquiry and the connect's
// own search share it, and only the last one to end stops it.
TEST_F(SppSessionTest, AScanEndingLeavesTheOthersDiscoveryRunning) {
  // The central and the plug-in are given the same bus object and so are one client to bluetoothd.
  // With a bus each, they would have separate discoveries and nothing to share.
  auto bus = bt::bluez::BluezBus::open(bz_.address());
  ASSERT_TRUE(bus.ok());
  bt::bluez::BluezCentralOptions options;
  options.batch_interval = std::chrono::milliseconds(20);
  auto central = bt::bluez::make_bluez_central(*bus, options);
  auto spp = make_btclassic_spp(*bus, {});
  ASSERT_TRUE(spp.ok());

  auto [tx1, rx1] = make_ble_batch_channel(4);
  auto [tx2, rx2] = make_ble_batch_channel(4);
  ASSERT_TRUE(async::block_on(central->start_discovery(std::move(tx1))).ok());
  ASSERT_TRUE(async::block_on(central->start_discovery(std::move(tx2))).ok());
  ASSERT_TRUE(bz_.discovering());
  // The second start joined the running discovery instead of asking bluetoothd for another.
  EXPECT_EQ(count_of(bz_.calls(), "StartDiscovery"), 1u);

  // The first scan's reader goes; its forwarder ends within a batch interval or two.
  rx1.close();
  // A fixed pause, because the test has to show that something does not happen. At 20 ms per
  // batch, 300 ms are 15 intervals, enough for the first forwarder to notice its closed reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(bz_.discovering()) << "the second scan still reads";
  EXPECT_EQ(count_of(bz_.calls(), "StopDiscovery"), 0u);

  // A serial-port scan beside it widens the filter and ends without taking the BLE scan with it.
  ASSERT_TRUE((*spp)->start_scan().ok());
  EXPECT_EQ(count_of(bz_.calls(), "SetDiscoveryFilter auto"), 1u);
  ASSERT_TRUE((*spp)->stop_scan().ok());
  // The second stop must succeed without releasing a hold that belongs to the BLE scan; otherwise
  // the discovery would end while rx2 is still open.
  ASSERT_TRUE((*spp)->stop_scan().ok()) << "a stop without a scan gives nothing back";
  EXPECT_TRUE(bz_.discovering());

  rx2.close();
  EXPECT_TRUE(eventually([&] { return !bz_.discovering(); }));
  // One stop over the whole sequence, sent when the last reader had gone.
  EXPECT_EQ(count_of(bz_.calls(), "StopDiscovery"), 1u);

  // A discovery the adapter lost (switched off and on) is started again by the next hold.
  auto [tx3, rx3] = make_ble_batch_channel(4);
  auto [tx4, rx4] = make_ble_batch_channel(4);
  ASSERT_TRUE(async::block_on(central->start_discovery(std::move(tx3))).ok());
  // The adapter drops the discovery while the third scan still holds it. Counting holds alone
  // would then suggest that a discovery is running, so the next start has to look at the real
  // state.
  bz_.control("SetPowered", g_variant_new("(sb)", "hci0", FALSE));
  bz_.control("SetPowered", g_variant_new("(sb)", "hci0", TRUE));
  // Switching the adapter on again does not bring the discovery back by itself; without this check
  // the next start might appear to work while doing nothing.
  ASSERT_FALSE(bz_.discovering());
  ASSERT_TRUE(async::block_on(central->start_discovery(std::move(tx4))).ok());
  EXPECT_TRUE(bz_.discovering());
  // Both readers, rx3 and rx4, are still open here, so it is the explicit stop that ends the
  // discovery and not a closed channel.
  ASSERT_TRUE(async::block_on(central->stop_discovery()).ok());
  EXPECT_TRUE(eventually([&] { return !bz_.discovering(); })) << "the stop ends both of its discoveries";
}

TEST_F(SppSessionTest, FailuresCarryTheirTexts) {
  bz_.add_device(kSppAddr, "Band SPP", "bredr", bz_.dir() + "/spp.sock");
  auto spp = plugin(std::nullopt);
  // bluetoothd knows a classic device once an inquiry has seen it.
  ASSERT_TRUE(spp->start_scan().ok());
  // Waits for the inquiry to report the device before stopping; stopping too early would leave it
  // unknown, and the refused connect below would fail for a different reason.
  ASSERT_TRUE(eventually([&] { return spp->get_scanned_devices()->size() == 1; }));
  ASSERT_TRUE(spp->stop_scan().ok());
  tarvelin::testing::LogCapture log;
  const Bytes bytes{1, 2, 3};
  EXPECT_EQ(spp->send(bytes).error().plain_text(), "Device not connected, cannot send data");
  EXPECT_TRUE(log.has(log::Level::Error, "send msg error Device not connected, cannot send data"));
  // Disconnecting without a link counts as success, whereas sending without one is an error.
  EXPECT_TRUE(spp->disconnect().ok());
  EXPECT_EQ(spp->connected_device_info().error().plain_text(), "No device connected or info unavailable");

  // This attempt fails before any channel is tried: the list of profile calls at the end contains
  // only those of the refused connect.
  auto unknown = async::block_on(bt::connect_spp_link(*spp, "00:11:22:33:44:77"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().full_text(),
            "Failed to initiate SPP connect: Device not found for 00:11:22:33:44:77");

  // Both fallback channels are refused, so the connect runs out of choices and its error carries
  // the last reason it was given.
  bz_.reject_channels({5, 1});
  auto refused = async::block_on(bt::connect_spp_link(*spp, kSppAddr));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(),
            "Failed to initiate SPP connect: All RFCOMM channel attempts failed "
            "(last=Some(org.bluez.Error.Failed: Connection refused (111)))");
  // No channel found by the lookup: only the two fallbacks are tried.
  EXPECT_EQ(profile_calls(),
            (std::vector<std::string>{"ConnectProfile channel=5", "ConnectProfile channel=1"}));
}

TEST(BleRoles, LaterFe95MatchesWinAndOtherServicesAreIgnored) {
  const std::vector<BleService> services = {
      {"0000fe95-0000-1000-8000-00805f9b34fb",
       {{"0000005e-0000-1000-8000-00805f9b34fb", {}}, {"0000005f-0000-1000-8000-00805f9b34fb", {}}}},
      {"0001fe95-0000-1000-8000-00805f9b34fb", {{"1111005e-0000-1000-8000-00805f9b34fb", {}}}},
      {"0000180a-0000-1000-8000-00805f9b34fb", {{"2222005f-0000-1000-8000-00805f9b34fb", {}}}},
      {"00001800-fe95-1000-8000-00805f9b34fb", {{"3333005f-0000-1000-8000-00805f9b34fb", {}}}},
  };
  // The first service sets both roles. The second also matches and replaces recv, but it has no
  // 005f characteristic, so sent keeps its earlier value. The third is not fe95, and the fourth
  // has fe95 only in its second group, which does not count.
  const auto roles = bt::find_watch_roles(services);
  EXPECT_EQ(roles.recv.to_string(), "1111005e-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(roles.sent.to_string(), "0000005f-0000-1000-8000-00805f9b34fb");
  const auto none = bt::find_watch_roles({{"0000180a-0000-1000-8000-00805f9b34fb", {}}});
  // Without a matching service both roles stay nil, which lets a caller tell that nothing was
  // found.
  EXPECT_TRUE(none.recv.is_nil());
  EXPECT_TRUE(none.sent.is_nil());
}

}  // namespace
}  // namespace tarvelin::miwear

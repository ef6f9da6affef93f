// The connected device against SimWatch over both socket kinds: connect, hello and session
// configuration, requests answered by ProtoKey, events, the configuration, disconnects, and connects
// that fail.

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "app/events.hpp"
#include "config/config_store.hpp"
#include "lib/async/disconnect.hpp"
#include "miwear/device/hello.hpp"
#include "miwear/device/service_packet.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "pb/watch.hpp"
#include "sim_device_rig.hpp"
#include "system_replies.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using simwatch::SocketKind;
using test_util::eventually;
using test_util::ScopedShell;
using test_util::SimDeviceRig;

// The kinds differ in the frame size a new device gets: 244 over SeqPacket and 977 over Stream.
// Both therefore have to be tried wherever frames are built or read.
const std::vector<SocketKind> kBothKinds = {SocketKind::SeqPacket, SocketKind::Stream};

const char* kind_name(SocketKind kind) { return kind == SocketKind::SeqPacket ? "seqpacket" : "stream"; }

// Joins the chunks so that a test compares the bytes themselves and not how the socket happened to
// split them.
Bytes all_received_bytes(const simwatch::SimWatch& watch) {
  Bytes out;
  for (const auto& chunk : watch.received_chunks()) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// Searches from the newest frame back, since frames of another kind, such as Acks, may have
// arrived after the last data frame. With no data frame it gives an empty one, so check the
// payload's size before reading from it.
simwatch::Frame last_data_frame(const simwatch::SimWatch& watch) {
  const auto frames = watch.received_frames();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->kind == simwatch::kData) return *it;
  }
  return {};
}

std::vector<simwatch::Frame> data_frames(const simwatch::SimWatch& watch) {
  std::vector<simwatch::Frame> out;
  for (const auto& frame : watch.received_frames()) {
    if (frame.kind == simwatch::kData) out.push_back(frame);
  }
  return out;
}

TEST(ConnectedDevice, ConnectsThenSendsHelloAndTheSessionConfigurationByteForByte) {
  for (SocketKind kind : kBothKinds) {
    // Connecting writes to the configuration, and a paired entry there can change the MTU of a
    // later connection. Each round therefore begins with a reset.
    test_util::reset_device_config();
    SimDeviceRig rig(kind);
    ASSERT_TRUE(rig.connect().ok()) << kind_name(kind);
    auto device = rig.device();
    ASSERT_NE(device, nullptr);
    const MiWearState state = async::block_on(device->state());
    EXPECT_EQ(state.addr, rig.address());
    EXPECT_EQ(state.name, "SimWatch");
    EXPECT_EQ(state.max_frame_size, kind == SocketKind::SeqPacket ? 244u : 977u);
    EXPECT_EQ(state.network_mtu, 800);
    EXPECT_FALSE(state.sec_keys.has_value());

    ASSERT_TRUE(async::block_on(start_hello()).ok());
    // A finished write does not mean that the watch has read it. The session configuration is sent
    // last, so once it has arrived the hello is there too.
    ASSERT_TRUE(eventually([&] { return rig.watch().received_session_configs().size() == 1; }));
    Bytes expected(kHelloRequest.begin(), kHelloRequest.end());
    expected.insert(expected.end(), kSessionConfigFrame.begin(), kSessionConfigFrame.end());
    // The whole stream is compared, so this also shows that connecting by itself sends nothing
    // before the hello.
    EXPECT_EQ(all_received_bytes(rig.watch()), expected) << kind_name(kind);
  }
}

TEST(ConnectedDevice, AsksTheWatchForItsStatusAndIdentityAndFindsTheRepliesByProtoKey) {
  for (SocketKind kind : kBothKinds) {
    test_util::reset_device_config();
    SimDeviceRig rig(kind);
    ASSERT_TRUE(rig.connect().ok());
    auto device = rig.device();

    auto status =
        async::block_on(device->request_proto(miwear::system::make_status_request(), DataEncryption::Plain));
    ASSERT_TRUE(status.ok()) << status.error().full_text();
    ASSERT_NE(test_util::status_in(*status), nullptr);
    EXPECT_EQ(test_util::status_in(*status)->battery.capacity, 87u);

    const SecurityKeys keys{Bytes(16, 0x11), Bytes(16, 0x22), {}, {}};
    // Both ends need the same two keys before the identity is asked for, because request_proto
    // encrypts when no encryption is named. The status request above goes out plain and works
    // without keys.
    async::block_on(test_util::store_keys(*device, keys));
    rig.watch().set_link_keys(simwatch::SimLinkKeys{keys.enc_key, keys.dec_key});
    auto identity = async::block_on(device->request_proto(miwear::system::make_identity_request()));
    ASSERT_TRUE(identity.ok()) << identity.error().full_text();
    ASSERT_NE(test_util::identity_in(*identity), nullptr);
    EXPECT_EQ(test_util::identity_in(*identity)->model, "simwatch");

    const auto request = last_data_frame(rig.watch());
    ASSERT_GE(request.payload.size(), 2u);
    // The second payload byte tells how the data is encrypted, and the data itself begins at
    // offset 2. That is why at least two bytes are asked for above and why the comparison below
    // skips two.
    EXPECT_EQ(request.payload[1], 2) << "the identity request went out encrypted";
    EXPECT_NE(Bytes(request.payload.begin() + 2, request.payload.end()),
              miwear::system::make_identity_request().encode_to_vec());
  }
}

TEST(ConnectedDevice, WaitsForRepliesFailWithTheirTexts) {
  // The link is scripted and no watch answers, so a wait here ends by its timeout, by being
  // replaced, or by the reply handed in at the end.
  test_util::ScriptedDeviceRig rig;
  auto& device = rig.device();
  auto text = [](const auto& result) {
    return result.ok() ? std::string("ok") : result.error().plain_text();
  };

  // The requests use a different number each, 99 down to 96, so no case can replace a waiter left
  // by another.
  EXPECT_EQ(
      text(async::block_on(device.request_proto(miwear::make_packet(2, 99), DataEncryption::Plain, 50ms))),
      "deadline has elapsed");
  EXPECT_EQ(text(async::block_on(device.request_proto(miwear::make_packet(2, 98), DataEncryption::Plain))),
            "deadline has elapsed")
      << "no timeout given: the device's default";
  EXPECT_EQ(text(async::block_on(
                device.request(miwear::make_packet(2, 97), DataChannel::Pb, DataEncryption::Plain, 50ms))),
            "deadline has elapsed");
  // The frame cannot be built without keys, and the caller gets that reason instead of waiting for
  // the deadline.
  EXPECT_EQ(
      text(async::block_on(device.request_proto(miwear::make_packet(2, 96), DataEncryption::Encrypted))),
      "Cannot encrypt a frame: no session keys");
  // wait_proto names the key in its timeout text, where request_proto gives just the plain
  // deadline text.
  EXPECT_EQ(text(async::block_on(device.wait_proto({7, 7}, 50ms))), "Timeout waiting for ProtoKey (7, 7)");

  // A probe registration is dropped at once, so it never stands in a real waiter's way.
  auto held = [&](pb::ProtoKey key) { return !device.replies().expect_proto_exclusive(key).ok(); };
  auto first = std::async(std::launch::async, [&] {
    return async::block_on(device.wait_proto({7, 7}, 300ms));
  });
  // The first wait runs on another thread. Without this check the second could register before it,
  // and the two would swap their outcomes.
  ASSERT_TRUE(eventually([&] { return held({7, 7}); }));
  // wait_proto does not push another waiter out: the second call is refused at once. The first is
  // left in place and ends by its own 300 ms timeout.
  EXPECT_EQ(text(async::block_on(device.wait_proto({7, 7}, 1ms))),
            "Another request is already waiting for ProtoKey (7, 7)");
  EXPECT_EQ(text(first.get()), "Timeout waiting for ProtoKey (7, 7)");
  EXPECT_EQ(text(async::block_on(device.wait_proto({7, 7}, 10ms))), "Timeout waiting for ProtoKey (7, 7)")
      << "the key is free again after a timeout";

  auto waiting = std::async(std::launch::async, [&] {
    return async::block_on(device.wait_proto({2, 1}, 2s));
  });
  ASSERT_TRUE(eventually([&] { return held({2, 1}); }));
  // A request takes the key over where wait_proto would be refused. The status request has the key
  // (2, 1), so the sender behind "waiting" is dropped and that wait fails before its 2 s are over.
  auto replaced_by = std::async(std::launch::async, [&] {
    return async::block_on(
        device.request_proto(miwear::system::make_status_request(), DataEncryption::Plain, 2s));
  });
  EXPECT_EQ(text(waiting.get()),
            "Failed to receive proto: sender was dropped for ProtoKey (2, 1). Error: channel closed");
  // Started only once "waiting" has failed, which proves that replaced_by has registered. The two
  // requests therefore cannot change places.
  auto replacing = std::async(std::launch::async, [&] {
    return async::block_on(
        device.request_proto(miwear::system::make_status_request(), DataEncryption::Plain, 2s));
  });
  EXPECT_EQ(text(replaced_by.get()), "channel closed") << "a later request for the key replaces the earlier";
  // replaced_by has failed because "replacing" took the key, so a waiter is sure to be there. The
  // request packet can serve as its own reply because the match is made on the key (2, 1).
  device.replies().deliver_proto(miwear::system::make_status_request());
  EXPECT_EQ(text(replacing.get()), "ok");
}

TEST(ConnectedDevice, WritesQueuedCommandsInChannelPriorityOrder) {
  test_util::reset_device_config();
  SimDeviceRig rig(SocketKind::SeqPacket);
  ASSERT_TRUE(rig.connect().ok());
  auto device = rig.device();
  // With the lock held here the worker cannot write any of these commands, so all six gather in
  // the queue and are sorted there before the first is written.
  auto hold = device->write_lock().try_lock();
  ASSERT_TRUE(hold.owns_lock());
  struct Push {
    DataChannel channel;
    std::uint8_t tag;
  };
  const std::vector<Push> pushes = {{DataChannel::NetWork, 'n'},      {DataChannel::Pb, 'a'},
                                    {DataChannel::FileResearch, 'r'}, {DataChannel::Mass, 'm'},
                                    {DataChannel::Pb, 'b'},           {DataChannel::FileResearch, 's'}};
  std::vector<std::future<Result<void>>> sends;
  for (const Push& push : pushes) {
    // send returns after its command has been handled, so each one needs a thread of its own while
    // the lock is held.
    sends.push_back(std::async(std::launch::async, [device, push] {
      return async::block_on(device->send(Bytes{push.tag}, push.channel, DataEncryption::Plain));
    }));
    const std::size_t queued = sends.size();
    // Waiting for the table to grow by one before starting the next thread fixes the push order as
    // n, a, r, m, b, s. Otherwise the threads could overtake each other and the order within a
    // channel would be open.
    ASSERT_TRUE(eventually([&] { return async::block_on(device->pool().to_json_table()).size() == queued; }));
  }
  hold.unlock();
  for (auto& send : sends) EXPECT_TRUE(send.get().ok());
  ASSERT_TRUE(rig.watch().wait_for_frames(pushes.size(), 2s));
  std::string order;
  // The tag is the single byte of data, so it is the last byte of the payload.
  for (const auto& frame : data_frames(rig.watch())) order += static_cast<char>(frame.payload.back());
  // From n, a, r, m, b, s: Mass gives m, Pb gives a and b in push order, then comes NetWork's n,
  // and FileResearch's r and s end the list.
  EXPECT_EQ(order, "mabnrs");
}

TEST(ConnectedDevice, AHolderOfTheWriteLockGetsItsLockFreePartsWrittenPastACommandThatNeedsTheLock) {
  test_util::reset_device_config();
  SimDeviceRig rig(SocketKind::Stream);
  ASSERT_TRUE(rig.connect().ok());
  auto device = rig.device();
  auto hold = device->write_lock().try_lock();  // as the mass transfer holds it for its part loop
  ASSERT_TRUE(hold.owns_lock());
  // This command is on the same channel as the parts and is queued before them, so it stays ahead
  // of them. The parts get out only if the worker passes over it.
  auto locked_send = std::async(std::launch::async, [device] {
    return async::block_on(device->send(Bytes{'L'}, DataChannel::Mass, DataEncryption::Plain));
  });
  ASSERT_TRUE(eventually([&] { return async::block_on(device->pool().to_json_table()).size() == 1; }));

  std::optional<async::OneshotReceiver<async::Unit>> last_ack;
  for (std::uint8_t part = 1; part <= 3; ++part) {
    auto ack =
        async::block_on(device->send_via_pool(Bytes(1500, part), DataChannel::Mass, DataEncryption::Plain));
    ASSERT_TRUE(ack.ok()) << ack.error().full_text();
    // Registering a part's Ack closes the waiter of the part before, so an earlier receiver would
    // report a closed channel. The last one is kept and awaited.
    last_ack = std::move(*ack);
  }
  // The Ack is received while the lock is still held, so taking in the watch's frames must not
  // depend on that lock.
  EXPECT_TRUE(async::block_on(last_ack->receive_for(2s)).ok());
  EXPECT_EQ(locked_send.wait_for(20ms), std::future_status::timeout) << "it needs the lock, still held";
  hold.unlock();
  EXPECT_TRUE(locked_send.get().ok());
}

TEST(ConnectedDevice, AcknowledgesTheWatchsFramesWhileTheWriteLockIsHeld) {
  for (SocketKind kind : kBothKinds) {
    test_util::reset_device_config();
    SimDeviceRig rig(kind);
    ASSERT_TRUE(rig.connect().ok());
    auto device = rig.device();
    // Held to the end of the round. If the Ack needed the write lock, it could not go out before
    // the wait below gave up, and a long transfer would leave the watch without Acks.
    auto hold = device->write_lock().try_lock();
    ASSERT_TRUE(hold.owns_lock());
    // The program's connect can return before the watch has accepted; a frame sent then goes nowhere.
    ASSERT_TRUE(rig.watch().wait_for_connection(1, 2s)) << kind_name(kind);
    ASSERT_TRUE(rig.watch().send_frame(
        simwatch::data_frame(0x42, 1, 1, simwatch::sim_status_reply({}).encode_to_vec())))
        << kind_name(kind);
    EXPECT_TRUE(eventually([&] {
      for (const auto& frame : rig.watch().received_frames()) {
        // An Ack carries the sequence number of the frame it answers, so 0x42 ties it to the frame
        // sent above.
        if (frame.kind == simwatch::kAck && frame.seq == 0x42) return true;
      }
      return false;
    })) << kind_name(kind);
  }
}

TEST(ConnectedDevice, EndingTheConnectionEndsEveryTaskOfItAndEveryPendingWait) {
  struct Ending {
    const char* name;
    std::function<void(SimDeviceRig&, MiWearDevice&)> end;
  };
  const std::vector<Ending> endings = {
      {"the app disconnects",
       [](SimDeviceRig&, MiWearDevice& d) { EXPECT_TRUE(async::block_on(d.disconnect()).ok()); }},
      {"the watch closes the link", [](SimDeviceRig& rig, MiWearDevice&) { rig.watch().stop(); }},
  };
  for (SocketKind kind : kBothKinds) {
    for (const Ending& ending : endings) {
      const std::string name = std::string(kind_name(kind)) + ", " + ending.name;
      test_util::reset_device_config();
      ScopedShell shell;
      // The count covers the whole process, so the test compares with the value from before the
      // connect and does not expect zero.
      const std::size_t before = live_connection_tasks();
      SimDeviceRig rig(kind);
      ASSERT_TRUE(rig.connect().ok());
      auto device = rig.device();
      EXPECT_GE(live_connection_tasks(), before + 3) << "pool worker, receive loop and disconnect watcher";
      // The 10 s are far beyond the 2 s allowed below, so a result in time must come from the end
      // of the connection and not from the request's own timeout.
      auto pending = std::async(std::launch::async, [device] {
        return async::block_on(device->request_proto(miwear::make_packet(2, 99), DataEncryption::Plain, 10s));
      });
      // Once the watch has the request, the wait for its reply is truly pending when the
      // connection ends.
      ASSERT_TRUE(eventually([&] { return !rig.watch().received_packets().empty(); }));
      // Subscribed before the ending so that its notice cannot be missed.
      auto notices = async::DISCONNECT_BROADCAST().subscribe();

      ending.end(rig, *device);
      ASSERT_EQ(pending.wait_for(2s), std::future_status::ready) << name;
      EXPECT_EQ(pending.get().error().plain_text(), "channel closed") << name;
      EXPECT_TRUE(eventually([&] { return live_connection_tasks() == before; })) << name;
      // The shared slot is empty now, but the test's own pointer still keeps the device alive for
      // the second disconnect below.
      EXPECT_EQ(rig.device(), nullptr) << name;
      EXPECT_TRUE(rig.watch().wait_for_disconnect(2s)) << name;
      EXPECT_TRUE(eventually([&] { return notices.try_recv().ok(); })) << name;
      // Disconnecting again succeeds without doing anything. The first notice was taken out of the
      // subscription just above, so a further one would have to come from this call.
      EXPECT_TRUE(async::block_on(device->disconnect()).ok());
      EXPECT_FALSE(notices.try_recv().ok()) << name << ": a second disconnect broadcasts nothing";
      EXPECT_EQ(shell.event_names(), (std::vector<std::string>{"device-connected", "device-disconnected"}))
          << name;
    }
  }
}

TEST(ConnectedDevice, EmitsEventsInOrderAndStoresTheDeviceBeforeAnnouncingIt) {
  test_util::reset_device_config();
  ScopedShell shell;
  std::vector<std::string> slot_at_event;
  std::mutex slot_mutex;
  // Reads the slot from inside the event handler. If the event went out before the device was
  // stored, this would record "empty" or the previous device. The mutex is there because the
  // handler may run on another thread than the test.
  const ListenerId listener = listen("device-connected", [&](const std::string&) {
    auto device = CONNECTED_DEVICE().try_get();
    std::lock_guard lock(slot_mutex);
    slot_at_event.push_back(device ? device->link().address : "empty");
  });
  SimDeviceRig first(SocketKind::SeqPacket), second(SocketKind::Stream);
  ASSERT_TRUE(first.connect().ok());
  auto first_device = first.device();
  // Connecting to the address already connected reports success but keeps the same device and
  // emits nothing, which is why the list below has three events and not five.
  ASSERT_TRUE(first.connect().ok()) << "the same address again";
  EXPECT_EQ(first.device(), first_device) << "and nothing changed";
  // A different address replaces the device. The first one is disconnected and announced as such
  // before the second is announced as connected.
  ASSERT_TRUE(second.connect().ok());
  EXPECT_TRUE(first_device->disconnected());
  EXPECT_EQ(second.device()->link().address, second.address());
  // The handler refers to local variables of this test, so it has to be removed before they go.
  unlisten(listener);
  EXPECT_EQ(shell.event_names(),
            (std::vector<std::string>{"device-connected", "device-disconnected", "device-connected"}));
  EXPECT_EQ(slot_at_event, (std::vector<std::string>{first.address(), second.address()}));
}

TEST(ConnectedDevice, RecordsTheDeviceInTheConfiguration) {
  test_util::reset_device_config();
  SimDeviceRig rig(SocketKind::SeqPacket);
  ASSERT_TRUE(rig.connect().ok());
  EXPECT_EQ(async::block_on(rig.device()->state()).network_mtu, 800) << "an address not paired before";
  AppConfig config = config_snapshot();
  ASSERT_EQ(config.paired_devices.size(), 1u);
  EXPECT_EQ(config.paired_devices[0].addr, rig.address());
  ASSERT_TRUE(config.current_device.has_value());
  EXPECT_EQ(config.current_device->addr, rig.address());

  // A connect to the address still connected would change nothing, so the link has to be ended
  // before the edited entry can take effect.
  ASSERT_TRUE(async::block_on(rig.device()->disconnect()).ok());
  update_config([](AppConfig& c) {
    c.paired_devices[0].network_mtu = 1000;
    c.paired_devices[0].name = "Renamed";
  });
  ASSERT_TRUE(rig.connect().ok());
  EXPECT_EQ(async::block_on(rig.device()->state()).network_mtu, 1000) << "the paired entry's MTU";
  config = config_snapshot();
  ASSERT_EQ(config.paired_devices.size(), 1u) << "a paired address is not added twice";
  EXPECT_EQ(config.paired_devices[0].name, "Renamed") << "nor is its entry changed";
  // The 1000 from the paired entry reaches the state of the running device, while the record of
  // the current device still says 800.
  EXPECT_EQ(config.current_device->network_mtu, 800);
}

// Used as the step that starts the services. By then the link is open, so its failure shows
// whether connect_device takes down again what it has already set up.
class RefusingServices {
 public:
  static asio::awaitable<Result<void>> start(const std::shared_ptr<MiWearDevice>&) {
    co_return CoreError::message("network stack refused");
  }
};

// The command hands the connect type down; the configuration's value is not read here.
TEST(ConnectedDevice, TheOpenerGetsTheConnectTypeOfTheOptions) {
  test_util::reset_device_config();
  // Goes through all four pairs of configured and given type. The two in which they differ are the
  // telling ones: the given type has to reach the opener.
  for (ConnectType configured : {ConnectType::BLE, ConnectType::SPP}) {
    update_config([&](AppConfig& c) { c.connect_type = configured; });
    for (ConnectType given : {ConnectType::BLE, ConnectType::SPP}) {
      // Stays empty until the opener is called, so a connect that failed earlier could not pass
      // the comparison at the end.
      std::optional<ConnectType> seen;
      auto options = test_util::fast_connect_options();
      options.connect_type = given;
      options.open_link = [&seen](std::string, ConnectType type) -> asio::awaitable<Result<bt::BTDevice>> {
        seen = type;
        co_return CoreError::message("no watch here");
      };
      auto result = async::block_on(connect_device("AA:BB:CC:DD:EE:FF", "x", options));
      ASSERT_FALSE(result.ok());
      // An error from the opener comes back with this prefix in front of its own text.
      EXPECT_EQ(result.error().plain_text(), "连接失败: no watch here");
      EXPECT_EQ(seen, given);
    }
  }
}

TEST(ConnectedDevice, AFailedConnectLeavesNothingRunningAndNothingRecorded) {
  test_util::reset_device_config();
  ScopedShell shell;
  const std::string dir = test_util::make_temp_dir();
  // Makes an opener that hands out the given transport for any address. The test keeps a pointer
  // to the same transport, so it can see afterwards whether it was closed.
  auto open_scripted = [](std::shared_ptr<test_util::ScriptedTransport> transport) {
    return LinkOpener([transport](std::string address, ConnectType) -> asio::awaitable<Result<bt::BTDevice>> {
      bt::BTDevice link;
      link.address = std::move(address);
      link.transport = transport;
      co_return link;
    });
  };
  auto refusing = std::make_shared<test_util::ScriptedTransport>();
  refusing->refuse_subscribe = true;
  // The watch's end goes away while the connect is still under way.
  auto dying = std::make_shared<test_util::ScriptedTransport>();
  auto link_dies = [dying](const std::shared_ptr<MiWearDevice>& device) -> asio::awaitable<Result<void>> {
    // Reports the failure, waits until the device has noticed it, and still returns success. The
    // step before the end of the connect thus looks fine, and connect_device has to find out for
    // itself that the link is gone.
    dying->deliver_event(LinkEvent::failure(CoreError::message("Connection closed")));
    while (!device->disconnected()) co_await async::sleep_for(1ms);
    co_return ok();
  };
  struct Row {
    const char* name;
    std::function<void(ConnectOptions&)> adjust;
    std::string error;
  };
  // The rows fail at successive stages: opening the link, listening to it, starting the services,
  // and the link dying meanwhile. The first and the last carry the prefix, the two in between pass
  // their own text on unchanged.
  const std::vector<Row> rows = {
      {"nobody listens", {}, "连接失败: Cannot connect to unix:" + dir + "/none.sock: "},
      {"the link cannot be listened to", [&](ConnectOptions& o) { o.open_link = open_scripted(refusing); },
       "subscribe refused"},
      {"the services do not start", [&](ConnectOptions& o) { o.start_services = RefusingServices::start; },
       "network stack refused"},
      {"the link fails while connecting",
       [&](ConnectOptions& o) {
         o.open_link = open_scripted(dying);
         o.start_services = link_dies;
       },
       "连接失败: the link closed while connecting"},
  };
  SimDeviceRig rig(SocketKind::SeqPacket);
  for (const Row& row : rows) {
    const std::size_t before = live_connection_tasks();
    auto options = test_util::fast_connect_options();
    if (row.adjust) row.adjust(options);
    // The row without an adjustment keeps the usual opener and gets a path where nothing listens.
    // The others get the rig's address, though two of them replace the opener and do not reach the
    // socket.
    const std::string address = row.adjust ? rig.address() : "unix:" + dir + "/none.sock";
    auto result = async::block_on(connect_device(address, "x", options));
    ASSERT_FALSE(result.ok()) << row.name;
    // Compares just the beginning, because the first row's text goes on after its colon with a
    // reason that is not fixed here.
    EXPECT_EQ(result.error().full_text().substr(0, row.error.size()), row.error) << row.name;
    // The tasks of a failed connect may still be finishing when the error is returned, so the
    // count is polled until it is back at its old value.
    EXPECT_TRUE(eventually([&] { return live_connection_tasks() == before; })) << row.name;
    EXPECT_EQ(rig.device(), nullptr) << row.name;
    EXPECT_FALSE(config_snapshot().current_device.has_value()) << row.name;
  }
  EXPECT_TRUE(refusing->closed()) << "the link that could not be listened to was closed";
  // The row with the refusing services is the one that opens the rig's real socket, so the
  // disconnect the watch sees belongs to it.
  EXPECT_TRUE(rig.watch().wait_for_disconnect(2s)) << "and so was the socket whose services did not start";
  for (const auto& name : shell.event_names()) EXPECT_NE(name, "device-connected");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvelin::miwear

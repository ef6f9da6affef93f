// The Unix socket transport against SimWatch: socket type detection, piece sizes, delivery order, closes.

#include "miwear/transport/socket_transport.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <span>

#include "async_test_util.hpp"
#include "hex_util.hpp"
#include "lib/async/runtime.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using simwatch::SimWatch;
using simwatch::SocketKind;

// A fresh directory for the sockets of one test.
class SocketDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. The short path also leaves room for a socket name within the small
    // limit of sun_path.
    char pattern[] = "/tmp/tarvelin-link-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  std::string dir_;
};

// Collects events the way a receive path would: in delivery order.
struct EventLog {
  // Guards events, which the delivering side appends to while the test thread waits and reads.
  // Code that reads events directly has to take it too.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LinkEvent> events;

  // The handler captures this, so the log has to outlive every delivery made through it.
  LinkEventHandler handler() {
    return [this](LinkEvent e) {
      {
        std::lock_guard lock(mutex);
        events.push_back(std::move(e));
      }
      // Notifying after the lock is released lets a woken waiter take the mutex at once.
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return events.size() >= n; });
  }
  // Looks at the last event alone, so it answers whether delivery has ended in an error. It
  // returns false when the timeout passes first.
  bool wait_for_error(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return !events.empty() && events.back().is_error(); });
  }
  // Joins the data of the events in order, so a comparison does not depend on how a stream
  // happened to split or merge the chunks.
  std::vector<std::uint8_t> all_data() {
    std::lock_guard lock(mutex);
    std::vector<std::uint8_t> out;
    for (const auto& e : events) out.insert(out.end(), e.data.begin(), e.data.end());
    return out;
  }
};

// ADD_FAILURE records the problem without ending the test, and the caller then gets null;
// ASSERT_TRUE on the result is what stops a test before it uses the link.
std::shared_ptr<LinkTransport> connect(const std::string& address) {
  auto r = async::block_on(connect_socket_transport(address));
  if (!r) ADD_FAILURE() << r.error().full_text();
  return r ? *r : nullptr;
}

using SocketTransport = SocketDir;

TEST_F(SocketTransport, TakesTheSocketTypeOfTheListener) {
  struct Row {
    SocketKind kind;
    LinkStyle style;
    std::size_t max_frame_size;
  };
  for (const Row& row : {Row{SocketKind::SeqPacket, LinkStyle::Notifications, 244},
                         Row{SocketKind::Stream, LinkStyle::Stream, 977}}) {
    // Both rows use the same path. The watch of one pass is destroyed at the end of the loop body,
    // before the next one starts there.
    SimWatch watch(path("watch.sock"), row.kind);
    ASSERT_TRUE(watch.start());
    auto link = connect(watch.address());
    ASSERT_TRUE(link);
    EXPECT_EQ(link->style(), row.style);
    EXPECT_EQ(link->max_frame_size(), row.max_frame_size);
    EXPECT_EQ(link->address(), watch.address());
    async::block_on(link->close());
  }
}

TEST_F(SocketTransport, ReportsAddressesItCannotUse) {
  struct Row {
    std::string address;
    std::string error;
  };
  const std::string missing = "unix:" + path("missing.sock");
  // The path is 121 characters long, while sun_path holds 108 bytes on Linux, including the ending
  // zero. It has to be refused with its own message, not cut short to some other path.
  const std::string long_path = "unix:/" + std::string(120, 'x');
  for (const Row& row : std::vector<Row>{
           {"ble:AA:BB", "Not a unix socket address: ble:AA:BB"},
           {"unix:", "Not a unix socket address: unix:"},
           {missing, "Cannot connect to " + missing + ": No such file or directory"},
           {long_path, "Cannot connect to " + long_path + ": socket path too long"},
       }) {
    auto r = async::block_on(connect_socket_transport(row.address));
    ASSERT_FALSE(r) << row.address;
    EXPECT_EQ(r.error().plain_text(), row.error);
  }
}

TEST_F(SocketTransport, SeqPacketKeepsEveryWriteAsOneChunkAndRefusesOversizedOnes) {
  SimWatch watch(path("watch.sock"), SocketKind::SeqPacket);
  ASSERT_TRUE(watch.start());
  auto link = connect(watch.address());
  ASSERT_TRUE(link);
  // One chunk exactly at the limit and one tiny one: a link that merged or split writes would not
  // give back these two sizes, 244 and 3.
  const std::vector<std::uint8_t> a(244, 1), b(3, 2);
  EXPECT_TRUE(async::block_on(link->write(a)));
  EXPECT_TRUE(async::block_on(link->write(b)));
  // One byte over the limit. The refusal has to come before anything is sent, since the comparison
  // below expects a and b and nothing else.
  auto refused = async::block_on(link->write(std::vector<std::uint8_t>(245, 3)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().plain_text(), "Write of 245 bytes exceeds the link's 244-byte limit");
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // A finished write means that the socket took the bytes, not that the watch has read them, hence
  // the polling. After two seconds the loop gives up and the comparison shows what is missing.
  while (watch.received_chunks().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(watch.received_chunks(), (std::vector<simwatch::Bytes>{a, b}));
  async::block_on(link->close());
}

TEST_F(SocketTransport, DeliversChunksInArrivalOrderAndThenThePeersClose) {
  for (SocketKind kind : {SocketKind::SeqPacket, SocketKind::Stream}) {
    SimWatch watch(path("watch.sock"), kind);
    ASSERT_TRUE(watch.start());
    auto link = connect(watch.address());
    ASSERT_TRUE(link);
    EventLog log;
    ASSERT_TRUE(link->subscribe(log.handler()));
    // A link takes one subscriber; the second attempt is refused and the first handler stays in
    // place to receive what follows.
    EXPECT_FALSE(link->subscribe(log.handler()));
    // A connect can succeed while the connection still waits to be accepted, so the watch must
    // have it in hand before it can send.
    ASSERT_TRUE(watch.wait_for_connection(1, 2s));
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 200; ++i) {
      // Lengths run from 1 to 50 and start over: i = 49 gives 50 bytes, i = 50 gives 1. The fill
      // value is i itself, which stays below 256, so a lost or swapped chunk shows in the joined
      // data.
      std::vector<std::uint8_t> chunk(1 + i % 50, static_cast<std::uint8_t>(i));
      expected.insert(expected.end(), chunk.begin(), chunk.end());
      ASSERT_TRUE(watch.send_raw(chunk));
    }
    // Stopping right after the last send leaves chunks possibly unread in the socket; they must
    // still be delivered before the close is reported.
    watch.stop();
    ASSERT_TRUE(log.wait_for_error(2s));
    EXPECT_EQ(log.all_data(), expected);
    {
      std::lock_guard lock(log.mutex);
      ASSERT_TRUE(log.events.back().is_error());
      EXPECT_EQ(log.events.back().error->plain_text(), "Connection closed");
      if (kind == SocketKind::SeqPacket) {
        // 200 chunks and the closing error make 201 events. A stream may join several chunks into
        // one read, so no count is expected there.
        EXPECT_EQ(log.events.size(), 201u);
      }
    }
    auto after = async::block_on(link->write(std::vector<std::uint8_t>{1}));
    EXPECT_FALSE(after);
  }
}

TEST_F(SocketTransport, ALocalCloseEndsDeliveryWithoutAnErrorEvent) {
  SimWatch watch(path("watch.sock"), SocketKind::Stream);
  ASSERT_TRUE(watch.start());
  auto link = connect(watch.address());
  EventLog log;
  ASSERT_TRUE(link->subscribe(log.handler()));
  async::block_on(link->close());
  EXPECT_TRUE(watch.wait_for_disconnect(2s));
  // After a local close the reason is "Link closed", which sets it apart from the "Connection
  // closed" that subscribers get when the peer goes away.
  auto r = async::block_on(link->write(test_util::hex("A5 A5 01 00 00 00 00 00")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().plain_text(), "Link closed");
  std::lock_guard lock(log.mutex);
  EXPECT_TRUE(log.events.empty());
}

// The coroutine copies the shared pointer, which keeps the link alive while it is suspended, but
// the span and the promise are only referred to. Both must stay alive until the result has been
// set.
asio::awaitable<void> write_into(std::shared_ptr<LinkTransport> link, std::span<const std::uint8_t> bytes,
                                 std::promise<Result<void>>* done) {
  auto written = co_await link->write(bytes);
  done->set_value(std::move(written));
}

// A listener of our own that never reads until the test says so, so that the socket fills up.
TEST_F(SocketTransport, AWriteTheSocketCannotTakeAtOnceEndsWhenThePeerHasReadItAll) {
  const std::string where = path("peer.sock");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, where.c_str(), where.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The backlog lets the connect below complete before accept is called, so one thread can do both
  // in turn.
  ASSERT_EQ(::listen(listener, 1), 0);
  auto link = connect("unix:" + where);
  ASSERT_TRUE(link);
  const int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  // Far more than a Unix socket buffers, in a pattern that shows a lost or repeated stretch.
  std::vector<std::uint8_t> big(4 << 20);
  // i * 7 alone repeats every 256 bytes; adding i >> 12 shifts the pattern by one in each
  // 4096-byte block. Byte 0 is 0, while byte 4096 is 0 + 1 = 1, so a missing block does not go
  // unnoticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 12));
  std::promise<Result<void>> done;
  auto result = done.get_future();
  // Spawned rather than blocked on, because this same thread has to do the reading that lets the
  // write finish.
  async::spawn(write_into(link, big, &done));
  EXPECT_EQ(result.wait_for(100ms), std::future_status::timeout) << "written before the peer read";

  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buffer(64 * 1024);
  while (got.size() < big.size()) {
    // The poll limits each wait to five seconds, so a stalled write fails the test instead of
    // hanging it in read.
    pollfd p{peer, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "only " << got.size() << " bytes arrived";
    const ssize_t n = ::read(peer, buffer.data(), buffer.size());
    ASSERT_GT(n, 0);
    got.insert(got.end(), buffer.begin(), buffer.begin() + n);
  }
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(got == big);

  // The peer gone, the next write fails with the socket's reason.
  ::close(peer);
  auto after = async::block_on(link->write(std::vector<std::uint8_t>(10, 1)));
  ASSERT_FALSE(after);
  // Writing to a closed peer also raises SIGPIPE unless that is suppressed, and by default the
  // signal ends the process. Getting an error back here shows that it did not.
  EXPECT_EQ(after.error().plain_text(), "Socket write failed: Broken pipe");
  async::block_on(link->close());
  ::close(listener);
}

}  // namespace
}  // namespace tarvelin::miwear

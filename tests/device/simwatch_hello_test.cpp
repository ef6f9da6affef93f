// SimWatch over a byte stream: the app writes its first request right behind the hello without waiting
// for the reply, so one read can hold both; the watch answers the hello and still handles the request.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "miwear/device/hello.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "pb/watch.hpp"
#include "sim_device_rig.hpp"
#include "simwatch/sim_frame.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::simwatch {
namespace {

using namespace std::chrono_literals;

int connect_stream(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool write_all(int fd, const Bytes& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The first `count` bytes the watch writes, or fewer when none come for a second.
Bytes read_bytes(int fd, std::size_t count) {
  Bytes out;
  std::uint8_t buffer[256];
  while (out.size() < count) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) break;
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
    if (n <= 0) break;
    out.insert(out.end(), buffer, buffer + n);
  }
  return out;
}

TEST(SimWatchHello, TheRequestBehindAHelloInOneReadIsHandled) {
  const Bytes hello(miwear::kHelloRequest.begin(), miwear::kHelloRequest.end());
  const pb::WatchPacket request = miwear::system::make_status_request();
  const Bytes frame = encode(data_frame(7, 1, 1, request.encode_to_vec()));
  struct Case {
    const char* name;
    Bytes first;
    Bytes rest;  // written once the watch has read the first write
    std::size_t packets;
  };
  Bytes together = hello;
  together.insert(together.end(), frame.begin(), frame.end());
  Bytes half = hello;
  half.insert(half.end(), frame.begin(), frame.begin() + 5);
  const Case cases[] = {
      {"hello alone", hello, {}, 0},
      {"hello and a request in one write", together, {}, 1},
      {"hello and part of a request, then the rest", half, Bytes(frame.begin() + 5, frame.end()), 1},
  };
  for (const auto& c : cases) {
    const std::string dir = test_util::make_temp_dir();
    SimWatch watch(dir + "/watch.sock", SocketKind::Stream);
    serve_standard_watch(watch);
    ASSERT_TRUE(watch.start()) << c.name;
    const int fd = connect_stream(dir + "/watch.sock");
    ASSERT_GE(fd, 0) << c.name;
    ASSERT_TRUE(watch.wait_for_connection(1, 2s)) << c.name;
    ASSERT_TRUE(write_all(fd, c.first)) << c.name;
    if (!c.rest.empty()) {
      ASSERT_TRUE(test_util::eventually([&] { return !watch.received_chunks().empty(); })) << c.name;
      ASSERT_TRUE(write_all(fd, c.rest)) << c.name;
    }
    // The reply to the hello comes first, whatever followed it.
    EXPECT_EQ(read_bytes(fd, kSimHelloReply.size()), Bytes(kSimHelloReply.begin(), kSimHelloReply.end()))
        << c.name;
    if (c.packets > 0) {
      ASSERT_TRUE(test_util::eventually([&] { return !watch.received_packets().empty(); })) << c.name;
      const auto packets = watch.received_packets();
      ASSERT_EQ(packets.size(), c.packets) << c.name;
      EXPECT_EQ(packets[0].type, request.type) << c.name;
      EXPECT_EQ(packets[0].id, request.id) << c.name;
    } else {
      EXPECT_FALSE(watch.wait_for_frames(1, 100ms)) << c.name;
    }
    ::close(fd);
    watch.stop();
    std::filesystem::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarvelin::simwatch

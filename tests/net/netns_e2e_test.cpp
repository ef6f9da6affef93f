// The watch's side of network sharing is SimWatch with a TAP device in a namespace of its own: the
// kernel's DHCP client, ping, curl and a UDP client act as the watch, their packets travel over the
// link to the program; the servers live in a "host" namespace; the program runs in a third namespace
// joined to the host one by a veth pair. Needs root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "app/events.hpp"
#include "app/fake_shell.hpp"
#include "app/globals.hpp"
#include "bt/link_opener.hpp"
#include "config/config_store.hpp"
#include "core/helpers_log_capture.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/device/auth/start_auth.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/connected_device.hpp"
#include "miwear/device/connection_tasks.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "miwear/network_stack/device_network.hpp"
#include "miwear/network_stack/ip_stack.hpp"
#include "net/netns_rig.hpp"
#include "simwatch/sim_auth.hpp"
#include "simwatch/sim_net.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::network_stack {
namespace {

namespace fs = std::filesystem;
using namespace testing::netns;

// The part inside the namespaces is another process: it takes the outer one's names.
std::string names_id() {
  const char* id = std::getenv("TARVELIN_NETNS_ID");
  return id ? id : std::to_string(::getpid() % 100000);
}
const std::string kId = names_id();
// Both processes must build the same names from kId, which has to be initialised before the names
// that use it. With at most five digits from the pid, the TAP name has at most ten characters,
// within the kernel's 15 for an interface name.
const std::string kProg = "tvp" + kId;
const std::string kHost = "tvh" + kId;
const std::string kWatch = "tvw" + kId;
const std::string kTap = "tvtap" + kId;
constexpr const char* kServer = "198.18.1.2";
constexpr const char* kOwn = "198.18.1.1";

// Processes are killed before their namespace is deleted, since a running process would keep it
// alive. Errors are ignored, so this also works when nothing exists yet.
void teardown() {
  for (const auto& ns : {kProg, kHost, kWatch})
    sh("ip netns pids " + ns + " 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del " + ns +
       " 2>/dev/null");
}

constexpr const char* kAuthKey = "0fabf4db4fc9e28984e52b5d08b5f9df";

// Two hex digits make one byte: "a1b2" gives 0xa1, 0xb2. An odd last digit is dropped, and a pair
// that does not start with a hex digit makes stoul throw.
simwatch::Bytes key_bytes(const std::string& hex) {
  simwatch::Bytes out;
  for (std::size_t at = 0; at + 1 < hex.size(); at += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(at, 2), nullptr, 16)));
  return out;
}

std::size_t events_named(const FakeShell& shell, const std::string& name) {
  std::size_t n = 0;
  for (const auto& event : shell.events()) n += event.name == name;
  return n;
}

// The part that runs inside the program's namespace: SimWatch with its TAP device in the watch's
// namespace, and the program's own connect, authentication and network set-up against it.
void run_inside(const fs::path& dir) {
  const AppPaths paths{dir / "config", dir / "data", dir / "log", dir / "cache", {}};
  ASSERT_TRUE(load_config(paths).ok());
  FakeShell shell(paths);
  set_shell_provider([&shell]() -> Shell* { return &shell; });
  APP_HANDLE.set(&shell);  // the capture goes to its log folder

  simwatch::SimAuth auth(key_bytes(kAuthKey));
  // The TAP device is created in the program's namespace and moved to the watch's below; the open
  // descriptor stays attached to it. It is brought up after the move, because changing namespace
  // takes an interface down.
  simwatch::SimNetBridge net(kTap);
  ASSERT_TRUE(net.ok()) << "cannot create a TAP device";
  simwatch::SimWatch watch((dir / "watch.sock").string(), simwatch::SocketKind::Stream);
  simwatch::serve_standard_watch(watch);
  auth.install(watch);
  net.install(watch);
  ASSERT_TRUE(watch.start());
  ASSERT_EQ(sh("ip link set " + kTap + " netns " + kWatch), 0);
  ASSERT_EQ(sh(in_ns(kWatch, "ip link set " + kTap + " up")), 0);

  // A paired watch, so the connection's MTU is known before the configuration step.
  update_config([&](AppConfig& config) {
    MiWearState paired;
    paired.name = "SimWatch";
    paired.addr = watch.address();
    paired.network_mtu = 800;
    config.paired_devices = {paired};
  });

  // Capturing starts before the connection is made, so messages logged while the services start
  // are seen too.
  testing::LogCapture log;
  miwear::ConnectOptions options;
  options.open_link = bt::connect_link;
  options.start_services = start_network_sharing;
  auto connected = async::block_on(miwear::connect_device(watch.address(), "SimWatch", options));
  ASSERT_TRUE(connected.ok()) << connected.error().full_text();
  auto device = async::block_on(miwear::CONNECTED_DEVICE().get());
  ASSERT_TRUE(device);
  EXPECT_TRUE(log.mentions("Network stack is running now."));

  // DHCP is answered before authentication; nothing is relayed then.
  ASSERT_EQ(sh(in_ns(kWatch, "busybox udhcpc -i " + kTap + " -n -q -t 5 -T 1 -s " +
                                 (dir / "dhcp.sh").string() + " >/dev/null 2>&1")),
            0);
  EXPECT_NE(out_of(in_ns(kWatch, "ip -4 addr show " + kTap)).find("10.1.10.2/24"), std::string::npos);
  // The server is up and the route is set by now, so this failure has to come from the missing
  // authentication. The check for "TCP connecting" must stay ahead of start_auth, as the later
  // download logs that text.
  EXPECT_NE(sh(in_ns(kWatch, std::string("curl -s -m 3 -o /dev/null http://") + kServer + ":8080/blob")), 0);
  EXPECT_FALSE(log.mentions("TCP connecting"));
  EXPECT_TRUE(log.mentions("has not authenticated"));
  EXPECT_GT(net.packets_to_app(), 0u);
  EXPECT_GT(net.packets_from_app(), 0u);

  miwear::MiWearServiceDevice service(device);
  // The same key goes in as hex text here and as bytes to SimAuth above; the two must match for
  // the exchange to succeed.
  auto authed = async::block_on(miwear::start_auth(service, kAuthKey));
  ASSERT_TRUE(authed.ok()) << authed.error().full_text();
  ASSERT_TRUE(auth.authenticated());

  EXPECT_EQ(sh(in_ns(kWatch, std::string("ping -c 1 -W 3 ") + kServer + " >/dev/null")), 0);
  EXPECT_TRUE(log.mentions("ICMPv4 send success!"));

  ASSERT_EQ(sh(in_ns(kWatch, std::string("curl -s -m 120 -o ") + (dir / "got").string() + " http://" +
                                 kServer + ":8080/blob")),
            0);
  std::ifstream a(dir / "www" / "blob", std::ios::binary), b(dir / "got", std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string want((std::istreambuf_iterator<char>(a)), {}),
      got((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(got.size(), want.size());
  // Compared as a bool, so that a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(got == want);
  // The session may close a little after curl has exited, so this message is waited for rather
  // than looked up once.
  EXPECT_TRUE(log.wait_for(log::Level::Info, "TCP closed, session count"));
  EXPECT_TRUE(log.mentions("TCP connecting, session count 1"));

  // The timeout turns a lost reply into a Python error and empty output instead of a hang. The
  // newline expected below comes from print.
  const std::string echo = out_of(in_ns(
      kWatch,
      std::string("python3 -c \"import socket;s=socket.socket(2,2);s.settimeout(5);s.sendto(b'hello',('") +
          kServer + "',7007));print(s.recv(100).decode())\""));
  EXPECT_EQ(echo, "hello\n");
  EXPECT_TRUE(log.mentions("UDP connecting, session count"));

  // This computer's own address is refused.
  EXPECT_NE(sh(in_ns(kWatch, std::string("curl -s -m 3 -o /dev/null http://") + kOwn + ":9090/")), 0);
  // A server does listen on that address and port in the program's namespace, so curl's failure is
  // not explained by a closed port.
  EXPECT_TRUE(log.mentions("refused"));

  EXPECT_GE(events_named(shell, "network-speed"), 2u);

  // A disconnect in the middle of a download ends the tasks and closes the host socket.
  sh(in_ns(kWatch, std::string("curl -s --limit-rate 200k -o /dev/null http://") + kServer +
                       ":8080/blob >/dev/null 2>&1 &"));
  // At 200 KiB/s the 10 MiB file takes about 51 s, so after 1.5 s the download is under way and
  // far from finished.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(live_relays(), 2u);  // the download and the UDP flow, idle but not yet expired
  EXPECT_TRUE(async::block_on(device->disconnect()).ok());
  EXPECT_TRUE(log.wait_for(log::Level::Info, "[IpStack] Device disconnected, stopping network stack"));
  EXPECT_TRUE(log.wait_for(log::Level::Info, "[BandwidthMeter] Device disconnected, stopping network meter"));
  // Relays and connection tasks wind down on their own after the disconnect. They are polled for
  // up to 5 s, and the checks after the loop report whatever is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((live_relays() != 0 || miwear::live_connection_tasks() != 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(live_relays(), 0u);
  EXPECT_EQ(miwear::live_connection_tasks(), 0u);
  EXPECT_FALSE(fs::is_empty(dir / "log" / "rslogs"));
  device.reset();
  net.stop();
  watch.stop();
}

// The test runs in two processes. The outer one builds the namespaces, the servers and a scratch
// folder, then starts this same binary inside the program's namespace; the inner one finds
// TARVELIN_NETNS_DIR set and runs only run_inside. The inner exit code carries its result back.
TEST(NetworkSharingNamespaces, AWatchBehindATapDeviceReachesAHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (CI runs as root); skipped";
  // This branch must come before the set-up: otherwise the inner process would tear down the
  // namespaces it runs in and start yet another copy.
  if (const char* inside = std::getenv("TARVELIN_NETNS_DIR")) {
    run_inside(inside);
    return;
  }
  if (sh("command -v busybox >/dev/null && command -v curl >/dev/null && command -v ip >/dev/null") != 0) {
    GTEST_SKIP() << "busybox, curl and iproute2 are needed (scripts/install-deps)";
  }
  // An array rather than a string literal, because mkdtemp writes the final name into it.
  char tmpl[] = "/tmp/tarvelin-netns-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "www");
  {
    // A fixed seed gives the same bytes on each run. The temporary stream below is closed at the
    // end of its statement, so the file is complete before a server offers it.
    std::mt19937 rng(7);
    std::string blob(10 << 20, '\0');
    for (auto& c : blob) c = static_cast<char>(rng());
    std::ofstream(dir / "www" / "blob", std::ios::binary) << blob;
    // udhcpc runs this script with the event as its first argument. On bound or renew it replaces
    // the address and sets the default route if a router was given; other events change nothing.
    std::ofstream(dir / "dhcp.sh") << "#!/bin/sh\ncase \"$1\" in bound|renew)\n"
                                      "  ip addr flush dev \"$interface\"\n"
                                      "  ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                                      "  [ -n \"$router\" ] && ip route replace default via $router dev "
                                      "\"$interface\";;\nesac\nexit 0\n";
    fs::permissions(dir / "dhcp.sh", fs::perms::owner_all);
  }
  // Clears namespaces left by an earlier run that had the same id.
  teardown();
  // The commands are chained with &&, so the first failure shows in the exit code. The veth pair
  // joins only the program and host namespaces; the watch's gets just loopback, which leaves the
  // TAP device as its sole way out.
  const std::string setup =
      "ip netns add " + kProg + " && ip netns add " + kHost + " && ip netns add " + kWatch +
      " && ip link add tvv0" + kId + " netns " + kProg + " type veth peer name tvv1" + kId + " netns " +
      kHost + " && ip -n " + kProg + " addr add " + kOwn + "/24 dev tvv0" + kId + " && ip -n " + kProg +
      " link set tvv0" + kId + " up && ip -n " + kProg + " link set lo up && ip -n " + kHost + " addr add " +
      kServer + "/24 dev tvv1" + kId + " && ip -n " + kHost + " link set tvv1" + kId + " up && ip -n " +
      kHost + " link set lo up && ip -n " + kWatch + " link set lo up";
  ASSERT_EQ(sh(setup), 0);
  sh(in_ns(kHost, "python3 -m http.server 8080 --bind " + std::string(kServer) + " -d " +
                      (dir / "www").string() + " >/dev/null 2>&1 &"));
  // Echoes each datagram to its sender. The trailing & lets the shell return at once while the
  // server keeps running.
  sh(in_ns(kHost, "python3 -c \"import socket;s=socket.socket(2,2);s.bind(('" + std::string(kServer) +
                      "',7007))\nwhile True:\n d,a=s.recvfrom(2000);s.sendto(d,a)\" >/dev/null 2>&1 &"));
  sh(in_ns(kProg, "python3 -m http.server 9090 --bind " + std::string(kOwn) + " -d " +
                      (dir / "www").string() + " >/dev/null 2>&1 &"));
  // The servers start in the background, so they get a moment to bind before the first client
  // connects.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // Resolved here because /proc/self names whichever process reads it: used in the command below,
  // it would point to another program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int rc =
      sh(in_ns(kProg, "env TARVELIN_NETNS_ID=" + kId + " TARVELIN_NETNS_DIR=" + dir.string() + " " + self +
                          " --gtest_filter=NetworkSharingNamespaces.* --gtest_brief=1"));
  // Stops the background servers before the folder they serve from is removed.
  teardown();
  fs::remove_all(dir);
  EXPECT_EQ(rc, 0) << "the part inside the namespaces failed (its output is above)";
}

}  // namespace
}  // namespace tarvelin::network_stack

// The watch's side of network sharing is a TAP device in a namespace of its own: the kernel's DHCP
// client, ping, curl and a UDP client act as the watch; the servers live in a "host" namespace; the
// program runs in a third namespace joined to the host one by a veth pair. Needs root.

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

#include "core/helpers_log_capture.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/network_stack/network_session.hpp"

namespace tarvelin::network_stack {
namespace {

namespace fs = std::filesystem;

// The part inside the namespaces is another process: it takes the outer one's names.
std::string names_id() {
  const char* id = std::getenv("TARVELIN_NETNS_ID");
  return id ? id : std::to_string(::getpid() % 100000);
}
const std::string kId = names_id();
const std::string kProg = "tvp" + kId;
const std::string kHost = "tvh" + kId;
const std::string kWatch = "tvw" + kId;
const std::string kTap = "tvtap" + kId;
constexpr const char* kServer = "198.18.1.2";
constexpr const char* kOwn = "198.18.1.1";

int sh(const std::string& cmd) {
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string out_of(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

std::string in_ns(const std::string& ns, const std::string& cmd) { return "ip netns exec " + ns + " " + cmd; }

// The watch's Ethernet side: ARP is answered for every address, IPv4 goes to the session and back.
class TapBridge {
 public:
  explicit TapBridge(const std::string& name) {
    fd_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "%s", name.c_str());
    if (fd_ >= 0 && ::ioctl(fd_, TUNSETIFF, &ifr) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~TapBridge() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  void to_watch(std::span<const std::uint8_t> ip) {
    std::vector<std::uint8_t> frame;
    const bool broadcast =
        ip.size() >= 20 && ip[16] == 255 && ip[17] == 255 && ip[18] == 255 && ip[19] == 255;
    {
      std::lock_guard l(m_);
      for (int i = 0; i < 6; ++i) frame.push_back(broadcast ? 0xff : watch_mac_[i]);
    }
    frame.insert(frame.end(), kOurMac, kOurMac + 6);
    frame.insert(frame.end(), {0x08, 0x00});
    frame.insert(frame.end(), ip.begin(), ip.end());
    (void)!::write(fd_, frame.data(), frame.size());
  }

  void run(std::shared_ptr<NetworkSession> session) {
    reader_ = std::thread([this, session] {
      ::fcntl(fd_, F_SETFL, O_NONBLOCK);
      std::vector<std::uint8_t> buf(70000);
      while (!stop_) {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n <= 0) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        if (n < 14) continue;
        {
          std::lock_guard l(m_);
          std::copy_n(buf.begin() + 6, 6, watch_mac_);
        }
        const std::uint16_t type = static_cast<std::uint16_t>(buf[12] << 8 | buf[13]);
        if (type == 0x0806 && n >= 42) answer_arp(buf);
        if (type == 0x0800) async::block_on(session->input(Packet(buf.begin() + 14, buf.begin() + n)));
      }
    });
  }

 private:
  static constexpr std::uint8_t kOurMac[6] = {0x02, 0xa5, 0xa5, 0xa5, 0xa5, 0xa5};

  void answer_arp(const std::vector<std::uint8_t>& req) {
    if (req[20] != 0 || req[21] != 1) return;  // requests only
    std::vector<std::uint8_t> r(42);
    std::copy_n(req.begin() + 6, 6, r.begin());
    std::copy_n(kOurMac, 6, r.begin() + 6);
    r[12] = 0x08, r[13] = 0x06, r[14] = 0, r[15] = 1, r[16] = 0x08, r[17] = 0, r[18] = 6, r[19] = 4,
    r[20] = 0, r[21] = 2;
    std::copy_n(kOurMac, 6, r.begin() + 22);
    std::copy_n(req.begin() + 38, 4, r.begin() + 28);  // the address asked for is ours
    std::copy_n(req.begin() + 22, 10, r.begin() + 32);
    (void)!::write(fd_, r.data(), r.size());
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex m_;
  std::uint8_t watch_mac_[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
};

void teardown() {
  for (const auto& ns : {kProg, kHost, kWatch})
    sh("ip netns pids " + ns + " 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del " + ns +
       " 2>/dev/null");
}

// The part that runs inside the program's namespace.
void run_inside(const fs::path& dir) {
  TapBridge tap(kTap);
  ASSERT_TRUE(tap.ok()) << "cannot create a TAP device";
  ASSERT_EQ(sh("ip link set " + kTap + " netns " + kWatch), 0);
  ASSERT_EQ(sh("ip -n " + kWatch + " link set " + kTap + " up"), 0);

  testing::LogCapture log;
  std::atomic<bool> authed{false};
  std::atomic<int> speed_events{0};
  NetworkLink link;
  link.device_addr = "unix:/sim";
  link.mtu = 800;
  link.send = [&](std::span<const std::uint8_t> p) -> asio::awaitable<Result<void>> {
    tap.to_watch(p);
    co_return ok();
  };
  link.authenticated = [&]() -> asio::awaitable<bool> { co_return authed.load(); };
  NetworkOptions options;
  options.capture_dir = dir / "rslogs";
  options.speed = [&](const NetWorkSpeed&) { ++speed_events; };
  auto session = NetworkSession::start(std::move(link), std::move(options));
  tap.run(session);

  // DHCP is answered before authentication; nothing is relayed then.
  ASSERT_EQ(sh(in_ns(kWatch, "busybox udhcpc -i " + kTap + " -n -q -t 5 -T 1 -s " +
                                 (dir / "dhcp.sh").string() + " >/dev/null 2>&1")),
            0);
  EXPECT_NE(out_of(in_ns(kWatch, "ip -4 addr show " + kTap)).find("10.1.10.2/24"), std::string::npos);
  EXPECT_NE(sh(in_ns(kWatch, std::string("curl -s -m 3 -o /dev/null http://") + kServer + ":8080/blob")), 0);
  EXPECT_FALSE(log.mentions("TCP connecting"));
  EXPECT_TRUE(log.mentions("has not authenticated"));

  authed = true;
  EXPECT_EQ(sh(in_ns(kWatch, std::string("ping -c 1 -W 3 ") + kServer + " >/dev/null")), 0);
  EXPECT_TRUE(log.mentions("ICMPv4 send success!"));

  ASSERT_EQ(sh(in_ns(kWatch, std::string("curl -s -m 120 -o ") + (dir / "got").string() + " http://" +
                                 kServer + ":8080/blob")),
            0);
  std::ifstream a(dir / "www" / "blob", std::ios::binary), b(dir / "got", std::ios::binary);
  const std::string want((std::istreambuf_iterator<char>(a)), {}),
      got((std::istreambuf_iterator<char>(b)), {});
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
  EXPECT_TRUE(log.wait_for(log::Level::Info, "TCP closed, session count"));
  EXPECT_TRUE(log.mentions("TCP connecting, session count 1"));

  const std::string echo = out_of(in_ns(
      kWatch,
      std::string("python3 -c \"import socket;s=socket.socket(2,2);s.settimeout(5);s.sendto(b'hello',('") +
          kServer + "',7007));print(s.recv(100).decode())\""));
  EXPECT_EQ(echo, "hello\n");
  EXPECT_TRUE(log.mentions("UDP connecting, session count"));

  // This computer's own address is refused.
  EXPECT_NE(sh(in_ns(kWatch, std::string("curl -s -m 3 -o /dev/null http://") + kOwn + ":9090/")), 0);
  EXPECT_TRUE(log.mentions("refused"));

  EXPECT_GE(speed_events.load(), 2);
  EXPECT_FALSE(fs::is_empty(dir / "rslogs"));
  session.reset();
}

TEST(NetworkSharingNamespaces, AWatchBehindATapDeviceReachesAHost) {
  if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root (CI runs as root); skipped";
  if (const char* inside = std::getenv("TARVELIN_NETNS_DIR")) {
    run_inside(inside);
    return;
  }
  if (sh("command -v busybox >/dev/null && command -v curl >/dev/null && command -v ip >/dev/null") != 0) {
    GTEST_SKIP() << "busybox, curl and iproute2 are needed (scripts/install-deps)";
  }
  char tmpl[] = "/tmp/tarvelin-netns-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  fs::create_directories(dir / "www");
  {
    std::mt19937 rng(7);
    std::string blob(10 << 20, '\0');
    for (auto& c : blob) c = static_cast<char>(rng());
    std::ofstream(dir / "www" / "blob", std::ios::binary) << blob;
    std::ofstream(dir / "dhcp.sh") << "#!/bin/sh\ncase \"$1\" in bound|renew)\n"
                                      "  ip addr flush dev \"$interface\"\n"
                                      "  ip addr add \"$ip/$mask\" dev \"$interface\"\n"
                                      "  [ -n \"$router\" ] && ip route replace default via $router dev "
                                      "\"$interface\";;\nesac\nexit 0\n";
    fs::permissions(dir / "dhcp.sh", fs::perms::owner_all);
  }
  teardown();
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
  sh(in_ns(kHost, "python3 -c \"import socket;s=socket.socket(2,2);s.bind(('" + std::string(kServer) +
                      "',7007))\nwhile True:\n d,a=s.recvfrom(2000);s.sendto(d,a)\" >/dev/null 2>&1 &"));
  sh(in_ns(kProg, "python3 -m http.server 9090 --bind " + std::string(kOwn) + " -d " +
                      (dir / "www").string() + " >/dev/null 2>&1 &"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const int rc =
      sh(in_ns(kProg, "env TARVELIN_NETNS_ID=" + kId + " TARVELIN_NETNS_DIR=" + dir.string() + " " + self +
                          " --gtest_filter=NetworkSharingNamespaces.* --gtest_brief=1"));
  teardown();
  fs::remove_all(dir);
  EXPECT_EQ(rc, 0) << "the part inside the namespaces failed (its output is above)";
}

}  // namespace
}  // namespace tarvelin::network_stack

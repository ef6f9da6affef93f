// Network sharing throughput and latency: a download through the user-space stack and a relay (the watch
// is the kernel behind a TAP device at MTU 800) beside the kernel's own TCP over a veth pair, in one run;
// then the round trip of a small message both ways.
// The kernel's TCP is measured twice: over a veth pair as it comes (MTU 1500, segmentation offloads that
// move up to 64 KiB per packet), and over a second pair under the watch link's conditions (MTU 800,
// one packet per packet: TSO, GSO and GRO off on both ends).
// Needs root (network namespaces); both servers live in a namespace the benchmark makes.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "net/netns_rig.hpp"

namespace {

using namespace tarvelin;
using namespace tarvelin::testing::netns;
namespace fs = std::filesystem;

constexpr const char* kServer = "198.18.2.2";
// The same files served over the second veth pair (MTU 800, no segmentation offloads).
constexpr const char* kServerMtu800 = "198.18.3.2";
constexpr std::size_t kBytes = 256u << 20;

std::string id() {
  const char* v = std::getenv("TARVELIN_BENCH_ID");
  return v ? v : std::to_string(::getpid() % 100000);
}

const char* kEchoServer = R"(import socket, sys
l = socket.socket()
l.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
l.bind((sys.argv[1], 8081))
l.listen(8)
while True:
    c, _ = l.accept()
    c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    while True:
        d = c.recv(65536)
        if not d:
            break
        c.sendall(d)
    c.close()
)";

// Median round trip of a 64-byte message, in microseconds, after a warm-up.
const char* kEchoClient = R"(import socket, statistics, sys, time
s = socket.create_connection((sys.argv[1], 8081), timeout=10)
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
m = b"x" * 64
t = []
for i in range(3000):
    a = time.perf_counter()
    s.sendall(m)
    n = 0
    while n < len(m):
        r = s.recv(len(m) - n)
        if not r:
            sys.exit(1)
        n += len(r)
    t.append(time.perf_counter() - a)
print(statistics.median(t[200:]) * 1e6)
)";

std::string bench_dir() {
  const char* v = std::getenv("TARVELIN_BENCH_DIR");
  return v ? v : "";
}

// Median echo round trip in microseconds through `prefix` (a namespace), or -1.
double round_trip_us(const std::string& prefix) {
  const std::string out =
      out_of(prefix + "python3 " + bench_dir() + "/echo_client.py " + kServer + " 2>/dev/null");
  try {
    return out.empty() ? -1 : std::stod(out);
  } catch (...) {
    return -1;
  }
}

// Processor seconds of this process's thread named `name` (user and system), or 0.
double thread_cpu_seconds(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream stat(task.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return 0;
}

double seconds_of(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (sh(cmd) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs inside the program's namespace: first the stack, then the plain veth path.
void measure(benchmark::State& state, const std::string& n) {
  const std::string watch = "tbw" + n, tap = "tbtap" + n;
  TapBridge bridge(tap);
  if (!bridge.ok() ||
      sh("ip link set " + tap + " netns " + watch + " && ip -n " + watch + " link set " + tap +
         " up && ip -n " + watch + " addr add 10.1.10.2/24 dev " + tap + " && ip -n " + watch + " link set " +
         tap + " mtu 800 && ip -n " + watch + " route add default via 10.1.10.1") != 0) {
    state.SkipWithError("cannot set up the TAP device");
    return;
  }
  network_stack::NetworkLink link;
  link.mtu = 800;
  link.send = [&bridge](std::span<const std::uint8_t> p) { return bridge.send(p); };
  link.authenticated = []() -> asio::awaitable<bool> { co_return true; };
  network_stack::NetworkOptions options;
  options.speed = [](const NetWorkSpeed&) {};
  auto session = NetworkSession::start(std::move(link), std::move(options));
  bridge.run(session);
  const std::string url = std::string("http://") + kServer + ":8080/blob";
  const std::string url_mtu800 = std::string("http://") + kServerMtu800 + ":8080/blob";
  double stack = 0, veth = 0, veth_mtu800 = 0, watch_cpu = 0, net_cpu = 0, rtt_stack = 0, rtt_veth = 0;
  for (auto _ : state) {
    const double cpu0 = bridge.watch_cpu_seconds(), net0 = thread_cpu_seconds("tv-network");
    stack = seconds_of(in_ns(watch, "curl -s -o /dev/null " + url));
    watch_cpu = bridge.watch_cpu_seconds() - cpu0;
    net_cpu = thread_cpu_seconds("tv-network") - net0;
    veth = seconds_of("curl -s -o /dev/null " + url);
    veth_mtu800 = seconds_of("curl -s -o /dev/null " + url_mtu800);
    rtt_stack = round_trip_us(in_ns(watch, ""));
    rtt_veth = round_trip_us("");
  }
  if (stack <= 0 || veth <= 0) {
    state.SkipWithError("a download failed");
    return;
  }
  state.counters["stack_Mbit_s"] = kBytes * 8 / stack / 1e6;
  state.counters["veth_Mbit_s"] = kBytes * 8 / veth / 1e6;
  state.counters["stack_share_of_veth"] = veth / stack;
  if (veth_mtu800 > 0) {
    state.counters["veth_mtu800_Mbit_s"] = kBytes * 8 / veth_mtu800 / 1e6;
    state.counters["stack_share_of_veth_mtu800"] = veth_mtu800 / stack;
  }
  // How busy the watch's side of the rig (the kernel taking the packets in) was during the download:
  // near 1, the rig and not the stack sets the pace.
  state.counters["watch_side_busy"] = watch_cpu / stack;
  // The same for the program's network thread (stack, send loop and relays).
  state.counters["stack_thread_busy"] = net_cpu / stack;
  if (rtt_stack > 0 && rtt_veth > 0) {
    // A request and its answer each cross the stack and the relay once.
    state.counters["rtt_stack_us"] = rtt_stack;
    state.counters["rtt_veth_us"] = rtt_veth;
    state.counters["added_rtt_us"] = rtt_stack - rtt_veth;
  }
}

void BM_NetworkSharingDownload(benchmark::State& state) {
  if (::geteuid() != 0) {
    state.SkipWithError("needs root for network namespaces");
    return;
  }
  const std::string n = id();
  if (std::getenv("TARVELIN_BENCH_ID")) return measure(state, n);
  const std::string prog = "tbp" + n, host = "tbh" + n, watch = "tbw" + n;
  char tmpl[] = "/tmp/tarvelin-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  sh("head -c " + std::to_string(kBytes) + " /dev/urandom > " + (dir / "blob").string());
  std::ofstream(dir / "echo_server.py") << kEchoServer;
  std::ofstream(dir / "echo_client.py") << kEchoClient;
  const std::string setup = "ip netns add " + prog + " && ip netns add " + host + " && ip netns add " +
                            watch + " && ip link add tbv0" + n + " netns " + prog +
                            " type veth peer name tbv1" + n + " netns " + host + " && ip -n " + prog +
                            " addr add 198.18.2.1/24 dev tbv0" + n + " && ip -n " + prog + " link set tbv0" +
                            n + " up && ip -n " + host + " addr add " + kServer + "/24 dev tbv1" + n +
                            " && ip -n " + host + " link set tbv1" + n + " up";
  // The second pair: both ends at MTU 800 with the offloads that batch segments off.
  const std::string m0 = "tbm0" + n, m1 = "tbm1" + n;
  const std::string no_batching = " tso off gso off gro off";
  const std::string setup_mtu800 =
      "ip link add " + m0 + " netns " + prog + " type veth peer name " + m1 + " netns " + host +
      " && ip -n " + prog + " addr add 198.18.3.1/24 dev " + m0 + " && ip -n " + host + " addr add " +
      kServerMtu800 + "/24 dev " + m1 + " && ip -n " + prog + " link set " + m0 + " mtu 800 up && ip -n " +
      host + " link set " + m1 + " mtu 800 up && " + in_ns(prog, "ethtool -K " + m0 + no_batching) + " && " +
      in_ns(host, "ethtool -K " + m1 + no_batching);
  if (sh(setup) == 0) {
    if (sh(setup_mtu800) != 0)
      std::fprintf(stderr, "cannot set up the MTU 800 veth pair (ethtool missing?)\n");
    sh(in_ns(host, "python3 -m http.server 8080 --bind " + std::string(kServer) + " -d " + dir.string() +
                       " >/dev/null 2>&1 &"));
    sh(in_ns(host, "python3 -m http.server 8080 --bind " + std::string(kServerMtu800) + " -d " +
                       dir.string() + " >/dev/null 2>&1 &"));
    sh(in_ns(host, "python3 " + (dir / "echo_server.py").string() + " " + kServer + " >/dev/null 2>&1 &"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    for (auto _ : state) {
      sh(in_ns(prog, "env TARVELIN_BENCH_ID=" + n + " TARVELIN_BENCH_DIR=" + dir.string() + " " + self +
                         " --benchmark_filter=BM_NetworkSharingDownload"));
    }
  } else {
    state.SkipWithError("cannot make the namespaces");
  }
  for (const auto& ns : {prog, host, watch}) {
    sh("ip netns pids " + ns + " 2>/dev/null | xargs -r kill 2>/dev/null; ip netns del " + ns +
       " 2>/dev/null");
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_NetworkSharingDownload)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

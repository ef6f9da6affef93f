// Link path throughput: framing, AES-128-CTR, CRC-16, and the shipped mass transfer (send_mass on a
// connected device) over a Unix socket to SimWatch. Unpaced, the host side on one worker thread of the
// shared runtime: goal at least 50 MB/s of mass payload over SOCK_STREAM per CPU second of the core
// (core_MB_per_core_cpu_s; wall_MB_per_s beside it). Paced at 5 ms per piece with
// the watch answering 0, 20 or 50 ms late: goal at most 1.10 x the pacing-only time at 50 ms on both
// socket kinds, and the CPU under 2% of the wall time.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "crypto/aes_ctr.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/mass/mass_parts.hpp"
#include "miwear/device/mass/mass_source.hpp"
#include "miwear/device/mass/send_mass.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/miwear_service_device.hpp"
#include "miwear/packet/crc16.hpp"
#include "miwear/packet/frame_builder.hpp"
#include "miwear/packet/frame_reader.hpp"
#include "miwear/receive/receive_path.hpp"
#include "miwear/transport/frame_writer.hpp"
#include "miwear/transport/socket_transport.hpp"
#include "simwatch/sim_link_keys.hpp"
#include "simwatch/sim_mass.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::miwear {
namespace {

Bytes random_bytes(std::size_t n) {
  std::mt19937 rng(1);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_Crc16Arc(benchmark::State& state) {
  const Bytes data = random_bytes(4096);
  for (auto _ : state) benchmark::DoNotOptimize(crc16_arc(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc16Arc);

void BM_LinkCipher(benchmark::State& state) {
  const Bytes key = random_bytes(16);
  Bytes data = random_bytes(4096);
  for (auto _ : state) {
    (void)crypto::link_cipher_apply_in_place(key, data);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_LinkCipher);

void BM_BuildEncryptedFrame(benchmark::State& state) {
  const Bytes key = random_bytes(16);
  const Bytes data = random_bytes(static_cast<std::size_t>(state.range(0)));
  FrameSequence seq;
  for (auto _ : state) {
    auto frame = build_data_frame(seq, data, DataChannel::Mass, DataEncryption::Encrypted, key);
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_BuildEncryptedFrame)->Arg(244)->Arg(4096);

void BM_FrameReader(benchmark::State& state) {
  Bytes stream;
  const Bytes payload = random_bytes(4094);
  for (int i = 0; i < 64; ++i) {
    auto wire =
        *LinkPacket::new_data(static_cast<std::uint8_t>(i), DataChannel::Mass, DataEncryption::Plain, payload)
             .serialize();
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  for (auto _ : state) {
    LinkFrameReader reader;
    std::size_t packets = 0;
    for (std::size_t at = 0; at < stream.size(); at += 244) {
      packets += reader.feed(std::span(stream).subspan(at, std::min<std::size_t>(244, stream.size() - at)))
                     .packets.size();
    }
    benchmark::DoNotOptimize(packets);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_FrameReader);

// The shipped path end to end: send_mass on a connected MiWearDevice (command pool, frame writer and
// its pacer, receive loop), against SimWatch with SimMass, which reassembles and checks the body.
struct InstallRig {
  InstallRig(bool stream, std::chrono::milliseconds reply_delay, std::chrono::milliseconds piece_delay) {
    if (!::mkdtemp(dir)) throw std::runtime_error("no temp dir");
    simwatch::FaultScript script;
    script.reply_delay = reply_delay;
    script.record_traffic = false;  // hundreds of megabytes over a run; the checks stay on
    watch = std::make_unique<simwatch::SimWatch>(
        std::string(dir) + "/watch.sock",
        stream ? simwatch::SocketKind::Stream : simwatch::SocketKind::SeqPacket, script);
    mass.set_options({4096, false});
    mass.install(*watch);
    if (!watch->start()) throw std::runtime_error("simwatch did not start");
    auto transport = async::block_on(connect_socket_transport(watch->address()));
    if (!transport) throw std::runtime_error(transport.error().full_text());
    bt::BTDevice link;
    link.address = (*transport)->address();
    link.transport = *transport;
    MiWearState initial = initial_device_state(link, "bench");
    DeviceOptions options;
    options.piece_delay = [piece_delay] { return piece_delay; };
    device = MiWearDevice::create(std::move(link), std::move(initial), options);
    if (!device->link().transport->subscribe(make_receive_handler(device)).ok())
      throw std::runtime_error("subscribe");
    const SecurityKeys keys{random_bytes(16), random_bytes(16), {}, {}};
    async::block_on(store_keys(*device, keys));
    watch->set_link_keys(simwatch::SimLinkKeys{keys.enc_key, keys.dec_key});
    service = std::make_unique<MiWearServiceDevice>(device);
  }
  ~InstallRig() {
    async::block_on(device->link().transport->close());
    service.reset();
    device.reset();
    watch->stop();
    std::filesystem::remove_all(dir);
  }
  static asio::awaitable<void> store_keys(MiWearDevice& d, SecurityKeys keys) {
    (co_await d.write_state())->sec_keys = std::move(keys);
  }

  char dir[32] = "/tmp/tarvelin-bench-XXXXXX";
  simwatch::SimMass mass;
  std::unique_ptr<simwatch::SimWatch> watch;
  std::shared_ptr<MiWearDevice> device;
  std::unique_ptr<MiWearServiceDevice> service;
};

// Pieces the frames of one transfer are cut into.
std::uint64_t pieces_of(std::size_t body, std::size_t slice, std::size_t piece) {
  const auto plan = plan_mass_parts(body, static_cast<std::uint32_t>(slice));
  if (!plan) throw std::runtime_error(plan.error().full_text());
  std::uint64_t pieces = 0;
  std::size_t left = body;
  for (std::uint32_t p = 1; p <= plan->total_parts; ++p) {
    const std::size_t part = std::min(left, plan->max_len);
    left -= part;
    // Link header, channel and encryption bytes, the part's own header, its body bytes.
    const std::size_t frame = kLinkHeaderSize + 2 + kMassFragmentHeader + part;
    if (frame > piece) pieces += (frame + piece - 1) / piece;
  }
  return pieces;
}

Result<void> install_once(InstallRig& rig, const Bytes& file, std::optional<std::uint32_t> window) {
  BytesSource source(file);
  MassTimeouts timeouts;
  timeouts.window = window;
  return async::block_on(send_mass(*rig.service, 0x10, source, nullptr, timeouts));
}

// Unpaced: mass payload per second through the shipped path.
void BM_SendMassUnpaced(benchmark::State& state) {
  const bool stream = state.range(0) == 1;
  const auto window = static_cast<std::uint32_t>(state.range(1));
  spdlog::set_level(spdlog::level::warn);  // the per-frame info lines are not part of the link path
  InstallRig rig(stream, std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  const Bytes file = random_bytes(1 << 20);
  const double cpu_start = process_cpu_seconds();
  const double watch_start = rig.watch->thread_cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto sent = install_once(rig, file, window);
    if (!sent) {
      state.SkipWithError(sent.error().full_text().c_str());
      break;
    }
  }
  const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  const double watch_cpu = rig.watch->thread_cpu_seconds() - watch_start;
  const double bytes = static_cast<double>(state.iterations()) * static_cast<double>(file.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // The goal's measure: payload per CPU second of the core alone (the process without the simulated
  // watch's thread), i.e. what one core running only the link path moves. Beside it the payload per
  // second of wall time, which the watch's thread (reassembling and checking every part) shares, and
  // the core's and the watch's CPU per second of wall time.
  const double wall = state.iterations() > 0 ? wall_s : 0;
  state.counters["core_MB_per_core_cpu_s"] = bytes / 1e6 / (cpu - watch_cpu);
  state.counters["wall_MB_per_s"] = wall > 0 ? bytes / 1e6 / wall : 0;
  state.counters["core_cpu_per_wall"] = wall > 0 ? (cpu - watch_cpu) / wall : 0;
  state.counters["watch_cpu_per_wall"] = wall > 0 ? watch_cpu / wall : 0;
}
// Arguments: socket (0 SEQPACKET, 244-byte pieces; 1 STREAM, 977-byte pieces), window.
BENCHMARK(BM_SendMassUnpaced)
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({0, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Installs per paced case (and runs of the floor): the share is their mean, with the lowest and highest
// install beside it.
constexpr int kPacedInstalls = 3;

// Paced at the default 5 ms per piece with the watch answering after a delay: the install time beside
// the time the pauses alone need (pieces x 5 ms), and the process's CPU share of the wall time.
void BM_PacedInstall(benchmark::State& state) {
  const bool stream = state.range(0) == 1;
  const auto reply_delay = std::chrono::milliseconds(state.range(1));
  const auto window = static_cast<std::uint32_t>(state.range(2));
  constexpr auto kPieceDelay = std::chrono::milliseconds(5);
  spdlog::set_level(spdlog::level::warn);
  InstallRig rig(stream, reply_delay, kPieceDelay);
  const Bytes file = random_bytes(1 << 20);
  const std::size_t piece = rig.device->link().transport->max_frame_size();
  const double pacing_s = static_cast<double>(pieces_of(file.size() + 26, 4096, piece)) *
                          std::chrono::duration<double>(kPieceDelay).count();
  double wall = 0;
  double cpu = 0;
  double lowest = 100;
  double highest = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds() - rig.watch->thread_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto sent = install_once(rig, file, window);
    const double install_wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double install_cpu = process_cpu_seconds() - rig.watch->thread_cpu_seconds() - cpu_start;
    wall += install_wall;
    cpu += install_cpu;
    lowest = std::min(lowest, 100.0 * install_cpu / install_wall);
    highest = std::max(highest, 100.0 * install_cpu / install_wall);
    if (!sent) {
      state.SkipWithError(sent.error().full_text().c_str());
      break;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["pacing_only_s"] = pacing_s;
  state.counters["install_s"] = wall / n;
  state.counters["x_pacing"] = wall / n / pacing_s;
  // The core's share: the process without the simulated watch's thread, over all the case's installs.
  state.counters["cpu_pct_of_wall"] = 100.0 * cpu / wall;
  // One install's share swings by about half a point on a shared machine: the range beside the mean.
  state.counters["cpu_pct_min"] = lowest;
  state.counters["cpu_pct_max"] = highest;
}
// The floor the paced figure stands on: a coroutine on a strand of the same runtime that, every 5 ms by
// absolute deadline, wakes on a timer and writes one 977-byte piece to a socket whose other end a thread
// of its own drains, and nothing else. No link code at all: what one wake-up and one write cost on
// this machine, as a share of the wall time, to set cpu_pct_of_wall beside.
constexpr int kFloorWakes = 400;

asio::awaitable<void> pace_bare_pieces(int fd) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::array<std::uint8_t, 977> piece{};
  auto due = std::chrono::steady_clock::now();
  for (int i = 0; i < kFloorWakes; ++i) {
    due += std::chrono::milliseconds(5);
    timer.expires_at(due);
    co_await timer.async_wait(async::as_tuple_awaitable);
    (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
  }
}

void BM_PacingFloor(benchmark::State& state) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::atomic<double> drain_cpu{0};
  std::thread drain([&] {
    std::vector<char> buffer(64 * 1024);
    while (::read(sv[1], buffer.data(), buffer.size()) > 0) {
    }
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    drain_cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  });
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    auto strand = asio::make_strand(async::async_runtime().executor());
    async::block_on(asio::co_spawn(strand, pace_bare_pieces(sv[0]), asio::use_awaitable));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += process_cpu_seconds() - cpu_start;
  }
  ::shutdown(sv[0], SHUT_RDWR);
  drain.join();
  ::close(sv[0]);
  ::close(sv[1]);
  // The drain thread stands for the watch and is left out, as the watch's thread is above.
  state.counters["cpu_pct_of_wall"] = 100.0 * (cpu - drain_cpu) / wall;
  state.counters["us_per_wake"] =
      1e6 * (cpu - drain_cpu) / (kFloorWakes * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PacingFloor)->Iterations(kPacedInstalls)->UseRealTime()->Unit(benchmark::kMillisecond);

// Arguments: socket, reply delay (ms), window. Goal: x_pacing at most 1.10 at 50 ms with the default
// window (4) on both sockets; cpu_pct_of_wall under 2.
BENCHMARK(BM_PacedInstall)
    ->Args({0, 0, 4})
    ->Args({0, 20, 4})
    ->Args({0, 50, 4})
    ->Args({1, 0, 4})
    ->Args({1, 20, 4})
    ->Args({1, 50, 4})
    ->Args({1, 50, 8})
    ->Args({0, 50, 1})
    ->Args({1, 50, 1})
    ->Iterations(kPacedInstalls)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelin::miwear

int main(int argc, char** argv) {
  // The link path on one core: a single worker thread runs every task of the host side.
  tarvelin::async::configure_async_runtime({.workers = 1});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

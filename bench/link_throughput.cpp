// Link path throughput: framing, AES-128-CTR, CRC-16 and the command pool, over an unthrottled Unix
// socket with no pause between pieces. The host side runs on one worker thread of the shared runtime;
// a peer thread plays the watch: it cuts the frames (checking every CRC) and acknowledges each one.
// Goal: at least 50 MB/s of mass payload on one core.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <thread>

#include "crypto/aes_ctr.hpp"
#include "lib/async/runtime.hpp"
#include "miwear/command_pool/command_pool.hpp"
#include "miwear/packet/crc16.hpp"
#include "miwear/packet/frame_builder.hpp"
#include "miwear/packet/frame_reader.hpp"
#include "miwear/transport/frame_writer.hpp"
#include "miwear/transport/socket_transport.hpp"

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

// The watch's side: accepts one connection, cuts frames and acknowledges every Data frame.
class AckingPeer {
 public:
  AckingPeer(const std::string& path, int type) : path_(path) {
    listen_fd_ = ::socket(AF_UNIX, type, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ::unlink(path.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(listen_fd_, 1) != 0) {
      throw std::runtime_error("peer cannot listen");
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~AckingPeer() {
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RDWR);
    ::shutdown(listen_fd_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  std::string address() const { return "unix:" + path_; }
  std::uint64_t payload_bytes() const { return payload_bytes_; }

 private:
  void serve() {
    conn_fd_ = ::accept(listen_fd_, nullptr, nullptr);
    if (conn_fd_ < 0) return;
    LinkFrameReader reader;
    Bytes buffer(64 * 1024);
    for (;;) {
      const ssize_t n = ::recv(conn_fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      for (const auto& packet : reader.feed(std::span(buffer.data(), static_cast<std::size_t>(n))).packets) {
        if (packet.kind != LinkPacketKind::Data) continue;
        payload_bytes_ += packet.payload.size() - 2;
        const auto ack = *LinkPacket::ack(packet.seq).serialize();
        (void)::send(conn_fd_, ack.data(), ack.size(), MSG_NOSIGNAL);
      }
    }
    ::close(conn_fd_);
  }

  std::string path_;
  int listen_fd_ = -1;
  std::atomic<int> conn_fd_{-1};
  std::atomic<std::uint64_t> payload_bytes_{0};
  std::thread thread_;
};

// Frame builder, chunked writer, write lock and Ack slot over the socket link; Acks complete the slot.
class BenchDevice final : public PoolDevice {
 public:
  explicit BenchDevice(std::shared_ptr<LinkTransport> link) : link_(link), writer_(link) {
    (void)link_->subscribe([this](LinkEvent event) {
      if (event.is_error()) return;
      for (const auto& packet : reader_.feed(event.data).packets) {
        if (packet.kind == LinkPacketKind::Ack) ack_slot_.complete();
      }
    });
  }
  asio::awaitable<Result<BuiltFrame>> build_frame(std::span<const std::uint8_t> data, DataChannel channel,
                                                  DataEncryption encryption) override {
    co_return build_data_frame(sequence_, data, channel, encryption, std::span<const std::uint8_t>(key_));
  }
  asio::awaitable<Result<void>> write_chunked(std::span<const std::uint8_t> frame) override {
    co_return co_await writer_.write_chunked(frame, link_->max_frame_size(),
                                             [] { return std::chrono::milliseconds(0); });
  }
  async::AsyncMutex& write_lock() override { return write_lock_; }
  AckSlot& ack_slot() override { return ack_slot_; }

 private:
  std::shared_ptr<LinkTransport> link_;
  FrameWriter writer_;
  FrameSequence sequence_;
  const Bytes key_ = random_bytes(16);
  async::AsyncMutex write_lock_;
  AckSlot ack_slot_;
  LinkFrameReader reader_;
};

// As the mass transfer does it: under the write lock, each part queued as RegisterAck(true) once the
// previous one is written; then the last part's Ack.
asio::awaitable<bool> send_parts(CommandPool& pool, PoolDevice& device, const Bytes& part, int parts,
                                 DataEncryption encryption) {
  auto lock = co_await device.write_lock().lock();
  std::optional<async::OneshotReceiver<async::Unit>> last_ack;
  for (int i = 0; i < parts; ++i) {
    auto [cmd, rx] =
        make_pooled_command(part, DataChannel::Mass, encryption, PooledCommandStage::RegisterAckUnlocked);
    co_await pool.push(std::move(cmd));
    auto reply = co_await rx.receive();
    if (!reply.ok() || !std::holds_alternative<PoolAckReceiver>(*reply.value)) co_return false;
    last_ack = std::move(std::get<PoolAckReceiver>(*reply.value).ack);
  }
  co_return (co_await last_ack->receive_for(std::chrono::seconds(5))).ok();
}

void BM_LinkMassThroughput(benchmark::State& state) {
  const bool stream = state.range(0) == 1;
  const auto part_size = static_cast<std::size_t>(state.range(1));
  const auto encryption = state.range(2) == 1 ? DataEncryption::Encrypted : DataEncryption::Plain;
  constexpr int kParts = 256;
  spdlog::set_level(spdlog::level::warn);  // the pool's per-push info line is not part of the link path

  char dir[] = "/tmp/tarvelin-bench-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("no temp dir");
  AckingPeer peer(std::string(dir) + "/watch.sock", stream ? SOCK_STREAM : SOCK_SEQPACKET);
  auto link = async::block_on(connect_socket_transport(peer.address()));
  if (!link) throw std::runtime_error(link.error().full_text());
  auto device = std::make_shared<BenchDevice>(*link);
  auto pool = std::make_shared<CommandPool>();
  async::spawn(CommandPool::run(pool, device));
  const Bytes part = random_bytes(part_size);

  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    if (!async::block_on(send_parts(*pool, *device, part, kParts, encryption))) {
      state.SkipWithError("a part was not acknowledged");
      break;
    }
  }
  const double cpu = process_cpu_seconds() - cpu_start;
  const double bytes = static_cast<double>(state.iterations()) * kParts * static_cast<double>(part_size);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  // Payload per CPU second of the whole process (host and peer together): a bound on one core's share.
  state.counters["payload_MB_per_cpu_s"] = bytes / 1e6 / cpu;
  pool->stop();
  async::block_on((*link)->close());
  ::rmdir(dir);
}
// Arguments: socket (0 SEQPACKET, 244-byte pieces; 1 STREAM, 977-byte pieces), part size, encrypted.
BENCHMARK(BM_LinkMassThroughput)
    ->Args({1, 4096, 0})
    ->Args({1, 4096, 1})
    ->Args({1, 16384, 1})
    ->Args({0, 4096, 1})
    ->Args({0, 238, 0})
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

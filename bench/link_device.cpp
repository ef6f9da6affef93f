// The connected device's own paths: a request and its reply found by ProtoKey against SimWatch over a
// Unix socket, and the receive path taking the watch's Data frames in link-sized chunks (frame reader,
// one task per chunk, decryption, acknowledgement).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include "lib/async/runtime.hpp"
#include "miwear/device/connect.hpp"
#include "miwear/device/miwear_device.hpp"
#include "miwear/device/system/system_packets.hpp"
#include "miwear/receive/receive_path.hpp"
#include "miwear/transport/socket_transport.hpp"
#include "pb/watch.hpp"
#include "simwatch/sim_frame.hpp"
#include "simwatch/sim_link_keys.hpp"
#include "simwatch/sim_services.hpp"
#include "simwatch/sim_watch.hpp"

namespace tarvelin::miwear {
namespace {

// Explicit seeding makes each run use identical bytes, and callers pass different seeds where two
// keys must differ. Only the low eight bits of each draw are kept.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

DeviceOptions unpaced() {
  DeviceOptions options;
  // A zero delay takes the pause between pieces out of the measured time.
  options.piece_delay = [] { return std::chrono::milliseconds(0); };
  return options;
}

// The order matters: the address is copied before the transport is moved into the link, the state
// is built from the link before that is moved into the device, and the receive handler needs the
// finished device.
std::shared_ptr<MiWearDevice> listening_device(std::shared_ptr<LinkTransport> transport) {
  bt::BTDevice link;
  link.address = transport->address();
  link.transport = std::move(transport);
  MiWearState state = initial_device_state(link, "bench");
  auto device = MiWearDevice::create(std::move(link), std::move(state), unpaced());
  if (!device->link().transport->subscribe(make_receive_handler(device)).ok())
    throw std::runtime_error("subscribe");
  return device;
}

// A coroutine because write_state has to be awaited; its result lives until the end of the full
// expression, so the assignment completes before it is released.
asio::awaitable<void> store_keys(MiWearDevice& device, SecurityKeys keys) {
  (co_await device.write_state())->sec_keys = std::move(keys);
}

void BM_RequestProtoRoundTrip(benchmark::State& state) {
  const auto kind = state.range(0) == 1 ? simwatch::SocketKind::Stream : simwatch::SocketKind::SeqPacket;
  const bool encrypted = state.range(1) == 1;
  // mkdtemp overwrites the X characters in place, so this must be a writable array; the unique
  // directory keeps socket paths of separate runs apart.
  char dir[] = "/tmp/tarvelin-bench-XXXXXX";
  if (!::mkdtemp(dir)) throw std::runtime_error("no temp dir");
  simwatch::SimWatch watch(std::string(dir) + "/watch.sock", kind);
  simwatch::serve_standard_watch(watch);
  if (!watch.start()) throw std::runtime_error("simwatch did not start");
  auto transport = async::block_on(connect_socket_transport(watch.address()));
  if (!transport) throw std::runtime_error(transport.error().full_text());
  auto device = listening_device(*transport);
  if (encrypted) {
    const SecurityKeys keys{random_bytes(16, 1), random_bytes(16, 2), {}, {}};
    async::block_on(store_keys(*device, keys));
    // The watch gets the same pair as the device, before the first encrypted request goes out.
    watch.set_link_keys(simwatch::SimLinkKeys{keys.enc_key, keys.dec_key});
  }
  const auto request = tarvelin::miwear::system::make_identity_request();
  const auto encryption = encrypted ? DataEncryption::Encrypted : DataEncryption::Plain;
  for (auto _ : state) {
    auto reply = async::block_on(device->request_proto(request, encryption));
    if (!reply.ok()) {
      // SkipWithError only marks the run as failed; the break is what leaves the loop, and the
      // teardown below still runs.
      state.SkipWithError("no reply");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  // Teardown runs from the connection outwards: close the transport, drop the device, stop the
  // watch, then delete the directory holding its socket.
  async::block_on(device->link().transport->close());
  device.reset();
  watch.stop();
  std::filesystem::remove_all(dir);
}
// Arguments: socket (0 SEQPACKET, 1 STREAM), encrypted.
BENCHMARK(BM_RequestProtoRoundTrip)->Args({0, 0})->Args({0, 1})->Args({1, 1})->UseRealTime();

// Takes the acknowledgements the receive path writes and counts them.
class CountingTransport final : public LinkTransport {
 public:
  LinkStyle style() const noexcept override { return LinkStyle::Notifications; }
  std::size_t max_frame_size() const noexcept override { return 244; }
  const std::string& address() const noexcept override { return address_; }
  Result<void> subscribe(LinkEventHandler handler) override {
    handler_ = std::move(handler);
    return ok();
  }
  asio::awaitable<Result<void>> write(std::span<const std::uint8_t>) override {
    {
      std::lock_guard lock(mutex_);
      ++writes_;
    }
    // Notified after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    changed_.notify_all();
    co_return ok();
  }
  asio::awaitable<void> close() override { co_return; }

  void deliver(Bytes chunk) { handler_(LinkEvent::chunk(std::move(chunk))); }
  // The count is never reset, so callers pass a running total. The predicate also covers writes
  // that landed before the wait began.
  void wait_for_writes(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return writes_ >= n; });
  }

 private:
  const std::string address_ = "bench";
  LinkEventHandler handler_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t writes_ = 0;
};

void BM_ReceiveDataFrames(benchmark::State& state) {
  const auto payload_size = static_cast<std::size_t>(state.range(0));
  constexpr int kFrames = 64;
  auto transport = std::make_shared<CountingTransport>();
  auto device = listening_device(transport);
  const SecurityKeys keys{random_bytes(16, 3), random_bytes(16, 4), {}, {}};
  async::block_on(store_keys(*device, keys));
  Bytes stream;
  for (int i = 0; i < kFrames; ++i) {
    // Enciphered with dec_key, the key for the watch-to-device direction, and before the timed
    // loop so that this cost is not measured.
    const Bytes data = simwatch::sim_link_cipher(keys.dec_key, random_bytes(payload_size, i));
    const Bytes wire = simwatch::encode(simwatch::data_frame(static_cast<std::uint8_t>(i), 2, 2, data));
    stream.insert(stream.end(), wire.begin(), wire.end());
  }
  std::size_t acks = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += 244) {
      // The minimum clamps the last chunk: a 1000-byte stream would give four chunks of 244 and
      // one of 24. Chunk edges ignore frame edges, so a 4096-byte payload spans at least 17
      // chunks.
      transport->deliver(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + 244)));
    }
    // One write is expected per frame, so the target is 64 after the first pass and 128 after the
    // second; waiting for it keeps passes from overlapping.
    acks += kFrames;
    transport->wait_for_writes(acks);
  }
  // Counts payload only, without framing: 64 frames of 4096 bytes make 262144 bytes per pass.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames *
                          static_cast<std::int64_t>(payload_size));
}
// Wall time is used because the benchmark thread sleeps while waiting for acknowledgements, which
// its own CPU time would leave out.
BENCHMARK(BM_ReceiveDataFrames)->Arg(238)->Arg(4096)->UseRealTime();

}  // namespace
}  // namespace tarvelin::miwear

/*
 * Packets read from the device are checked and split by protocol: TCP goes through the flow table
 * into lwIP, UDP goes straight to host sockets, and pings are answered on the spot. lwIP's
 * callbacks fill a TcpFlow and wake its relay coroutine, which moves bytes between lwIP and a host
 * socket. Replies return through netif_output or a built packet to the device. The core lock
 * guards lwIP, the flow table and the TCP flow map. start() comes before packet_loop(), and stop()
 * only signals the relays, which then clean up by themselves.
 */
#include "miwear/network_stack/ip_stack.hpp"

#include <ifaddrs.h>
#include <pthread.h>
// Debian's lwipopts.h declares the core-lock functions without C linkage.
extern "C" {
#include <lwip/opt.h>
}
#include <lwip/init.h>
#include <lwip/ip4.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
#include <netinet/in.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lib/async/notify.hpp"
#include "lib/async/race.hpp"
#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/network_stack/flow_table.hpp"
#include "tools/checksum.hpp"

namespace tarvelin::network_stack {

namespace {

using namespace asio::experimental::awaitable_operators;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kTarget = "app_lib::miwear::network_stack";
constexpr std::size_t kRelayBuffer = 8192;
constexpr std::uint16_t kListenPort = 1;
constexpr Ipv4 kEngineAddr = kHostAddr;
// Packets taken off a queue per turn before the loop lets the thread's other tasks run.
constexpr std::size_t kBatch = 64;

std::atomic<std::size_t> g_relays{0};

std::string lwip_error_text(err_t err) { return fmt::format("lwIP error {}", static_cast<int>(err)); }

// Must run before the first CoreLock, because tcpip_init creates that lock. The callback runs on
// lwIP's own thread and writes to a promise on this stack frame, so the wait also keeps the
// promise alive until it is set.
void init_lwip() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::promise<void> ready;
    tcpip_init([](void* p) { static_cast<std::promise<void>*>(p)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

// lwIP's core lock; not recursive, so never taken inside one of lwIP's callbacks.
struct CoreLock {
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

ip4_addr_t lwip_addr(const Ipv4& a) {
  ip4_addr_t out;
  IP4_ADDR(&out, a[0], a[1], a[2], a[3]);
  return out;
}

// Returns an empty list when the interfaces cannot be read. Interfaces without an address have a
// null ifa_addr and are skipped. The constructor calls this once, and destination() compares
// against that snapshot.
std::vector<Ipv4> own_addresses() {
  std::vector<Ipv4> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    out.push_back(ipv4_of(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr)));
  }
  freeifaddrs(list);
  return out;
}

bool broadcast_or_multicast(const Ipv4& a) {
  // The mask keeps the top four bits, so first octets 224 to 239 match as multicast: 239 is 0xEF
  // and gives 0xE0, while 240 gives 0xF0 and passes.
  return a == Ipv4{255, 255, 255, 255} || (a[0] & 0xF0) == 0xE0 || a == Ipv4{10, 1, 10, 255};
}

// A cancelled timer returns normally instead of throwing, because the error comes back as a tuple
// and is dropped. The Unit result gives first_of a value to hold.
asio::awaitable<async::Unit> sleep(SteadyClock::duration d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(async::as_tuple_awaitable);
  co_return async::Unit{};
}

// A coroutine function rather than a lambda: a capturing lambda's frame would outlive its captures.
asio::awaitable<asio::error_code> connect_host(asio::ip::tcp::socket& sock, asio::ip::tcp::endpoint ep) {
  auto [ec] = co_await sock.async_connect(ep, async::as_tuple_awaitable);
  co_return ec;
}

// Time of the last traffic in either direction, kept as a raw tick count so that it fits an
// atomic. It starts at the creation time, so a new flow is not idle at once.
struct Activity {
  std::atomic<SteadyClock::rep> last{SteadyClock::now().time_since_epoch().count()};
  void touch() { last.store(SteadyClock::now().time_since_epoch().count()); }
  SteadyClock::duration idle() const {
    return SteadyClock::now().time_since_epoch() - SteadyClock::duration(last.load());
  }
};

// One watch connection, shared by the lwIP callbacks and its relay. The core lock guards `pcb`,
// and `m` guards the receive buffer. The callbacks take `m` while lwIP already holds the core
// lock, so code must never ask for the core lock while holding `m`.
struct TcpFlow {
  FlowKey key;
  std::uint16_t port = 0;
  std::size_t serial = 0;
  tcp_pcb* pcb = nullptr;  // under the core lock; null once lwIP dropped it
  std::mutex m;
  std::vector<std::uint8_t> rx;
  // Bytes of `rx` before this offset were already copied out. Moving the offset avoids shifting
  // the vector on every read.
  std::size_t rx_off = 0;
  bool eof = false;
  bool failed = false;
  std::string error;
  // Polled by idle_watch, so setting it ends the relay within about 250 ms.
  std::atomic<bool> stop{false};
  async::Notify rx_ready;
  async::Notify tx_ready;
  Activity activity;
};

struct UdpFlow {
  explicit UdpFlow(asio::any_io_executor ex) : sock(ex) {}
  FlowKey key;
  std::size_t serial = 0;
  asio::ip::udp::socket sock;
  std::atomic<bool> stop{false};
  Activity activity;
};

}  // namespace

class IpStack : public std::enable_shared_from_this<IpStack> {
 public:
  IpStack(std::shared_ptr<MiWearTunDevice> device, IpStackOptions options, asio::any_io_executor ex)
      : device_(std::move(device)),
        options_(std::move(options)),
        ex_(std::move(ex)),
        table_(FlowTableOptions{kEngineAddr, kListenPort, options_.max_flows}),
        own_(own_addresses()) {}
  // Does nothing further after stop(), since shutdown_locked can be repeated: the map is empty,
  // the listener null and the interface flag cleared.
  ~IpStack() {
    CoreLock lock;
    shutdown_locked();
  }

  void start();
  asio::awaitable<void> packet_loop();
  void stop();

 private:
  static err_t netif_init(netif* n);
  static err_t netif_output(netif* n, pbuf* p, const ip4_addr_t*);
  static err_t on_accept(void* arg, tcp_pcb* pcb, err_t err);
  static err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
  static err_t on_sent(void* arg, tcp_pcb* pcb, u16_t len);
  static void on_error(void* arg, err_t err);

  void shutdown_locked();
  static void detach_locked(TcpFlow& f, bool abort);
  std::optional<Ipv4> destination(const Ipv4& dst, std::size_t serial, const char* kind);
  asio::awaitable<bool> authenticated();
  std::optional<Ipv4View> classify(const Packet& packet);
  void dispatch(Packet& packet, const Ipv4View& ip);
  void handle_tcp(Packet& packet, const Ipv4View& ip);
  void handle_udp(const Packet& packet, const Ipv4View& ip);
  void handle_icmp(const Packet& packet, const Ipv4View& ip);
  asio::awaitable<void> relay_tcp(std::shared_ptr<TcpFlow> f);
  asio::awaitable<void> relay_udp(std::shared_ptr<UdpFlow> f);
  asio::awaitable<void> watch_to_host(std::shared_ptr<TcpFlow> f, asio::ip::tcp::socket& sock);
  asio::awaitable<void> host_to_watch(std::shared_ptr<TcpFlow> f, asio::ip::tcp::socket& sock);
  asio::awaitable<void> idle_watch(Activity& a, std::atomic<bool>& stop, SteadyClock::duration limit);
  void kick();
  std::size_t next_serial() { return serial_.fetch_add(1); }

  std::shared_ptr<MiWearTunDevice> device_;
  IpStackOptions options_;
  asio::any_io_executor ex_;
  // Under the core lock:
  netif netif_{};
  bool netif_up_ = false;
  tcp_pcb* listen_ = nullptr;
  FlowTable table_;
  // Keyed by the remote port lwIP sees, which is also what the flow table is asked with. lwIP
  // holds only a raw pointer to the flow, so an entry may go only once its pcb is detached.
  std::unordered_map<std::uint16_t, std::shared_ptr<TcpFlow>> tcp_flows_;
  bool cap_logged_ = false;

  std::mutex udp_mutex_;
  std::unordered_map<FlowKey, std::shared_ptr<UdpFlow>, FlowKeyHash> udp_flows_;
  std::vector<Ipv4> own_;
  std::atomic<std::size_t> serial_{0};
  std::atomic<std::size_t> sessions_{0};
  std::atomic<bool> stopped_{false};
  // Stays true once set; the callback is not asked again for this stack.
  bool authed_ = false;
  bool unauth_logged_ = false;
};

namespace {
IpStack* g_current = nullptr;  // under the core lock: lwIP has one routing table, so one stack at a time
}  // namespace

// Called from inside netif_add. Only the IP-level output is set and the flags stay 0, so lwIP does
// no ARP and hands complete IP packets to netif_output.
err_t IpStack::netif_init(netif* n) {
  n->name[0] = 'w';
  n->name[1] = 't';
  n->output = &IpStack::netif_output;
  n->flags = 0;
  return ERR_OK;
}

// The object must already be owned by a shared_ptr, because the kick callback takes a weak pointer
// to it. A stack that is still running is shut down first, which removes its interface before this
// one becomes lwIP's default route.
void IpStack::start() {
  init_lwip();
  CoreLock lock;
  if (g_current) g_current->shutdown_locked();
  const ip4_addr_t addr = lwip_addr(kEngineAddr);
  const ip4_addr_t mask = lwip_addr(kSubnetMask);
  const ip4_addr_t gw = lwip_addr({0, 0, 0, 0});
  netif_add(&netif_, &addr, &mask, &gw, this, &IpStack::netif_init, &ip4_input);
  netif_.mtu = options_.mtu;
  netif_set_default(&netif_);
  netif_set_link_up(&netif_);
  netif_set_up(&netif_);
  netif_up_ = true;
  tcp_pcb* pcb = tcp_new();
  ip_addr_t bind_addr;
  ip_addr_copy_from_ip4(bind_addr, addr);
  if (pcb && tcp_bind(pcb, &bind_addr, kListenPort) == ERR_OK) {
    // On success lwIP frees the pcb passed in and returns a smaller listening one, so `pcb` must
    // not be used after this.
    listen_ = tcp_listen_with_backlog(pcb, 255);
    tcp_arg(listen_, this);
    tcp_accept(listen_, &IpStack::on_accept);
  } else if (pcb) {
    tcp_close(pcb);
  }
  g_current = this;
  // A weak pointer, because the stack owns the device and the device would own the stack through
  // this callback, so neither would ever be freed.
  std::weak_ptr<IpStack> weak = weak_from_this();
  device_->set_kick([weak] {
    if (auto self = weak.lock()) self->kick();
  });
}

// Takes the flow away from lwIP; the core lock must be held. The callbacks are cleared first, so
// neither the error report of an abort nor late data during a close can reach a flow that may be
// gone. tcp_close can fail for lack of memory, and the abort then frees the pcb instead. Either
// way the pcb belongs to lwIP afterwards, hence the null.
void IpStack::detach_locked(TcpFlow& f, bool abort) {
  if (!f.pcb) return;
  tcp_arg(f.pcb, nullptr);
  tcp_recv(f.pcb, nullptr);
  tcp_sent(f.pcb, nullptr);
  tcp_err(f.pcb, nullptr);
  if (abort || tcp_close(f.pcb) != ERR_OK) tcp_abort(f.pcb);
  f.pcb = nullptr;
}

// Needs the core lock. Flows are aborted before the interface is removed, so their resets can
// still leave through it. Both halves of each relay are woken to see `failed`. Clearing the map is
// fine while relays run, because each holds its own shared_ptr, and its later cleanup finds a null
// pcb and nothing to erase.
void IpStack::shutdown_locked() {
  for (auto& [port, f] : tcp_flows_) {
    detach_locked(*f, true);
    {
      std::lock_guard l(f->m);
      f->failed = true;
      f->error = "network stack stopped";
    }
    f->stop = true;
    f->rx_ready.notify_one();
    f->tx_ready.notify_one();
  }
  tcp_flows_.clear();
  if (listen_) {
    tcp_arg(listen_, nullptr);
    tcp_close(listen_);
    listen_ = nullptr;
  }
  if (netif_up_) {
    netif_remove(&netif_);
    netif_up_ = false;
  }
  if (g_current == this) g_current = nullptr;
}

// Does not wait for the relays. `stopped_` is set first so that the packet loop takes on nothing
// more. UDP flows only get their flag here: idle_watch sees it at its next poll, and relay_udp
// then closes the socket and removes the entry.
void IpStack::stop() {
  stopped_ = true;
  {
    CoreLock lock;
    shutdown_locked();
  }
  std::lock_guard l(udp_mutex_);
  for (auto& [key, f] : udp_flows_) f->stop = true;
}

void IpStack::kick() {
  // Posted rather than run in place: the device may call this from a thread that already holds the
  // core lock, which is not recursive. tcp_output then retries the segments that netif_output had
  // turned away with ERR_MEM.
  asio::post(ex_, [self = shared_from_this()] {
    CoreLock lock;
    for (auto& [port, f] : self->tcp_flows_) {
      if (f->pcb) tcp_output(f->pcb);
    }
  });
}

// lwIP calls this with the core lock held, for each packet it sends. The pbuf stays lwIP's, so the
// bytes are copied. Packets dropped here still return ERR_OK, which makes lwIP treat them as sent.
err_t IpStack::netif_output(netif* n, pbuf* p, const ip4_addr_t*) {
  auto* self = static_cast<IpStack*>(n->state);
  Packet packet;
  if (!p->next) {
    // The usual case, one buffer: copied once, without zero-filling the packet first.
    const auto* bytes = static_cast<const std::uint8_t*>(p->payload);
    packet.assign(bytes, bytes + p->len);
  } else {
    packet.resize(p->tot_len);
    pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  }
  auto ip = parse_ipv4(packet);
  // lwIP's own ICMP errors quote rewritten headers; the watch could not match them.
  if (!ip || ip->protocol != kProtoTcp) return ERR_OK;
  if (!self->table_.from_engine(packet, *ip)) return ERR_OK;
  // ERR_MEM leaves the segment in lwIP's unsent queue, to go out with a later tcp_output such as
  // the one in kick().
  if (!self->device_->write(std::move(packet))) return ERR_MEM;
  return ERR_OK;
}

std::optional<Ipv4> IpStack::destination(const Ipv4& dst, std::size_t serial, const char* kind) {
  const bool loopback = dst[0] == 127 || dst[0] == 0;
  const bool own = dst == kHostAddr || std::find(own_.begin(), own_.end(), dst) != own_.end();
  if (!loopback && !own) return dst;
  if (options_.allow_local_destinations) return dst == kHostAddr ? Ipv4{127, 0, 0, 1} : dst;
  TLOG_WARN(kTarget, "#{} {} to {} refused: this computer's own addresses are not reachable from the watch",
            serial, kind, ipv4_text(dst));
  return std::nullopt;
}

// Runs under the core lock once the watch's handshake is complete, so the watch sees an open
// connection before the host connect has begun; if that fails later, relay_tcp resets it. The
// remote port leads back to the destination the watch asked for.
err_t IpStack::on_accept(void* arg, tcp_pcb* pcb, err_t err) {
  auto* self = static_cast<IpStack*>(arg);
  if (!self || err != ERR_OK || !pcb) return ERR_VAL;
  auto key = self->table_.accept(pcb->remote_port);
  const std::size_t serial = self->next_serial();
  if (!key || !self->destination(key->dst, serial, "TCP")) {
    self->table_.release(pcb->remote_port, SteadyClock::now());
    tcp_abort(pcb);
    // Required after tcp_abort: with another result lwIP would go on using the freed pcb.
    return ERR_ABRT;
  }
  auto f = std::make_shared<TcpFlow>();
  f->key = *key;
  f->port = pcb->remote_port;
  f->serial = serial;
  f->pcb = pcb;
  self->tcp_flows_[f->port] = f;
  tcp_arg(pcb, f.get());
  tcp_recv(pcb, &IpStack::on_recv);
  tcp_sent(pcb, &IpStack::on_sent);
  tcp_err(pcb, &IpStack::on_error);
  asio::co_spawn(self->ex_, self->shared_from_this()->relay_tcp(f), asio::detached);
  return ERR_OK;
}

// A null `p` means the watch has finished sending. Data is only stored here and tcp_recved is not
// called, so the advertised window shrinks until watch_to_host has delivered the bytes; this
// bounds `rx`. Returning ERR_OK makes the pbuf ours to free.
err_t IpStack::on_recv(void* arg, tcp_pcb*, pbuf* p, err_t) {
  auto* f = static_cast<TcpFlow*>(arg);
  if (!f) {
    if (p) pbuf_free(p);
    return ERR_OK;
  }
  {
    std::lock_guard l(f->m);
    if (!p) {
      f->eof = true;
    } else {
      const std::size_t at = f->rx.size();
      f->rx.resize(at + p->tot_len);
      pbuf_copy_partial(p, f->rx.data() + at, p->tot_len, 0);
    }
  }
  if (p) pbuf_free(p);
  f->rx_ready.notify_one();
  return ERR_OK;
}

// The watch acknowledged data, so the send buffer has room again for host_to_watch.
err_t IpStack::on_sent(void* arg, tcp_pcb*, u16_t) {
  if (auto* f = static_cast<TcpFlow*>(arg)) f->tx_ready.notify_one();
  return ERR_OK;
}

void IpStack::on_error(void* arg, err_t err) {
  auto* f = static_cast<TcpFlow*>(arg);
  if (!f) return;
  f->pcb = nullptr;  // lwIP has freed it
  {
    std::lock_guard l(f->m);
    f->failed = true;
    f->error = lwip_error_text(err);
  }
  f->rx_ready.notify_one();
  f->tx_ready.notify_one();
}

// Returns when the flow is stopped or has been idle for `limit`, which ends the `||` it is part of
// and cancels the transfer. With a limit of 60 s it polls every 250 ms and so returns at roughly
// 60 to 60.25 s; with 100 ms it polls every 100 ms. A zero limit returns at once.
asio::awaitable<void> IpStack::idle_watch(Activity& a, std::atomic<bool>& stop, SteadyClock::duration limit) {
  const auto step = std::min<SteadyClock::duration>(limit, std::chrono::milliseconds(250));
  while (!stop.load() && a.idle() < limit) co_await sleep(step);
}

// The upstream half. Each round copies a piece out under `m` and lets go of the lock before
// suspending, as on_recv needs it meanwhile. The state is checked again after every wake, so a
// wake without new data does no harm.
asio::awaitable<void> IpStack::watch_to_host(std::shared_ptr<TcpFlow> f, asio::ip::tcp::socket& sock) {
  std::array<std::uint8_t, kRelayBuffer> buf;
  for (;;) {
    std::size_t n = 0;
    bool eof = false;
    {
      std::lock_guard l(f->m);
      if (f->failed) co_return;
      // With 20000 bytes waiting, three rounds take 8192, 8192 and 3616; the offset then equals
      // the size and the buffer is reset.
      n = std::min(f->rx.size() - f->rx_off, buf.size());
      std::copy_n(f->rx.begin() + static_cast<std::ptrdiff_t>(f->rx_off), n, buf.begin());
      f->rx_off += n;
      if (f->rx_off == f->rx.size()) {
        f->rx.clear();
        f->rx_off = 0;
      }
      // The end counts only when nothing was left to copy, so data that arrived before the watch
      // closed is still delivered.
      eof = n == 0 && f->eof;
    }
    if (eof) {
      asio::error_code ec;
      // Closes the sending side alone; the host may go on answering through host_to_watch.
      sock.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
      if (ec) TLOG_INFO(kTarget, "#{} TCP upstream shutdown error: {}", f->serial, ec.message());
      co_return;
    }
    if (n == 0) {
      auto [ec, unit] = co_await f->rx_ready.notified(async::as_tuple_awaitable);
      (void)unit;
      if (ec) co_return;
      continue;
    }
    auto [ec, written] =
        co_await asio::async_write(sock, asio::buffer(buf.data(), n), async::as_tuple_awaitable);
    if (ec) {
      TLOG_INFO(kTarget, "#{} TCP error: {}", f->serial, ec.message());
      std::lock_guard l(f->m);
      f->failed = true;
      f->tx_ready.notify_one();
      co_return;
    }
    f->activity.touch();
    // Taken after the write, never across a suspension. The pcb is tested again because lwIP may
    // have dropped it in the meantime. `n` is at most 8192, so the cast cannot truncate.
    CoreLock lock;
    // Only now may the watch send more: the host socket has taken these bytes.
    if (f->pcb) tcp_recved(f->pcb, static_cast<u16_t>(n));
  }
}

// The downstream half. The next read from the host starts only when lwIP has accepted the whole
// previous block, so a slow watch fills the host's socket buffers and slows the sender.
asio::awaitable<void> IpStack::host_to_watch(std::shared_ptr<TcpFlow> f, asio::ip::tcp::socket& sock) {
  std::array<std::uint8_t, kRelayBuffer> buf;
  for (;;) {
    auto [ec, n] = co_await sock.async_read_some(asio::buffer(buf), async::as_tuple_awaitable);
    if (ec) {
      if (ec != asio::error::eof) {
        TLOG_INFO(kTarget, "#{} TCP error: {}", f->serial, ec.message());
        std::lock_guard l(f->m);
        f->failed = true;
        f->rx_ready.notify_one();
        co_return;
      }
      CoreLock lock;
      if (f->pcb) {
        // Shuts only the sending side, after the data already queued; the watch can still send.
        const err_t err = tcp_shutdown(f->pcb, 0, 1);
        if (err != ERR_OK)
          TLOG_INFO(kTarget, "#{} TCP stack stream shutdown error: {}", f->serial, lwip_error_text(err));
        tcp_output(f->pcb);
      }
      co_return;
    }
    f->activity.touch();
    std::size_t off = 0;
    while (off < n) {
      bool wait = false;
      {
        CoreLock lock;
        if (!f->pcb || f->failed) co_return;
        // If 8192 bytes were read and the send buffer has 5000 free, 5000 are written. The next
        // pass finds no room, counts as ERR_MEM and waits; once acknowledgements free enough
        // space, the last 3192 follow. The 0xFFFF cap fits tcp_write's 16-bit length.
        const std::size_t room = std::min<std::size_t>({tcp_sndbuf(f->pcb), n - off, 0xFFFF});
        const err_t err =
            room ? tcp_write(f->pcb, buf.data() + off, static_cast<u16_t>(room), TCP_WRITE_FLAG_COPY)
                 : static_cast<err_t>(ERR_MEM);
        if (err == ERR_OK) {
          off += room;
        } else if (err == ERR_MEM) {
          wait = true;
        } else {
          TLOG_INFO(kTarget, "#{} TCP error: {}", f->serial, lwip_error_text(err));
          co_return;
        }
        // Also runs before a wait: without data on its way there might be no acknowledgement, and
        // so no on_sent to end that wait.
        tcp_output(f->pcb);
      }
      if (wait) {
        // Outside the lock's scope on purpose. lwIP needs the core lock to process the
        // acknowledgement that leads to this wake.
        auto [wec, unit] = co_await f->tx_ready.notified(async::as_tuple_awaitable);
        (void)unit;
        if (wec) co_return;
      }
    }
  }
}

// Owns one TCP flow from the host connect to the final cleanup, and keeps the stack alive through
// `self`. A failed, late or stopped connect resets the watch's connection; otherwise both halves
// run until they finish or the idle watch ends them.
asio::awaitable<void> IpStack::relay_tcp(std::shared_ptr<TcpFlow> f) {
  auto self = shared_from_this();
  asio::ip::tcp::socket sock(ex_);
  const auto dst = destination(f->key.dst, f->serial, "TCP").value_or(f->key.dst);
  const asio::ip::tcp::endpoint ep(asio::ip::address_v4(ipv4_u32(dst)), f->key.dport);
  auto connecting = connect_host(sock, ep);

  auto timeout = sleep(options_.connect_timeout);
  auto first = co_await async::first_of(std::move(connecting), std::move(timeout));
  // Index 0 means the connect finished first and carries its own result; any other index means the
  // timer won.
  asio::error_code ec = first.index() == 0 ? std::get<0>(first) : asio::error::timed_out;
  if (!ec && f->stop) ec = asio::error::operation_aborted;
  if (ec) {
    TLOG_INFO(kTarget, "connect TCP server failed \"{}\"", ec.message());
    CoreLock lock;
    detach_locked(*f, true);
    table_.release(f->port, SteadyClock::now());
    tcp_flows_.erase(f->port);
    co_return;
  }
  const auto count = ++sessions_;
  ++g_relays;
  TLOG_INFO(kTarget, "#{} TCP connecting, session count {}", f->serial, count);
  f->activity.touch();
  // Captures nothing and gets everything as parameters, which live in the coroutine's frame. The
  // `&&` completes when both halves have returned, so one direction can close while the other
  // continues.
  auto both = [](IpStack* s, std::shared_ptr<TcpFlow> fl,
                 asio::ip::tcp::socket& so) -> asio::awaitable<void> {
    co_await (s->watch_to_host(fl, so) && s->host_to_watch(fl, so));
  };
  co_await asio::co_spawn(ex_, both(this, f, sock) || idle_watch(f->activity, f->stop, options_.tcp_idle),
                          asio::use_awaitable);
  bool clean;
  {
    std::lock_guard l(f->m);
    // A normal close needs the watch to have closed its side and no error. An idle flow the watch
    // left open therefore ends with a reset, not an orderly close.
    clean = !f->failed && f->eof;
  }
  asio::error_code ignored;
  sock.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  sock.close(ignored);
  {
    CoreLock lock;
    detach_locked(*f, !clean);
    table_.release(f->port, SteadyClock::now());
    tcp_flows_.erase(f->port);
  }
  --g_relays;
  TLOG_INFO(kTarget, "#{} TCP closed, session count {}", f->serial, --sessions_);
}

// Carries replies to the watch until the socket fails, the flow idles out or the stack stops.
// Activity is shared with handle_udp, so traffic in either direction keeps the flow open.
asio::awaitable<void> IpStack::relay_udp(std::shared_ptr<UdpFlow> f) {
  auto self = shared_from_this();
  auto receive = [](IpStack* s, std::shared_ptr<UdpFlow> fl) -> asio::awaitable<void> {
    std::array<std::uint8_t, kRelayBuffer> buf;
    for (;;) {
      auto [ec, n] = co_await fl->sock.async_receive(asio::buffer(buf), async::as_tuple_awaitable);
      if (ec) {
        if (ec != asio::error::operation_aborted)
          TLOG_INFO(kTarget, "#{} UDP error: {}", fl->serial, ec.message());
        co_return;
      }
      fl->activity.touch();
      const Packet reply =
          build_udp_packet(fl->key.dst, fl->key.dport, fl->key.src, fl->key.sport, std::span(buf.data(), n));
      (void)s->device_->write(reply);  // UDP may lose a datagram when the link is full
    }
  };
  co_await asio::co_spawn(f->sock.get_executor(),
                          receive(this, f) || idle_watch(f->activity, f->stop, options_.udp_idle),
                          asio::use_awaitable);
  asio::error_code ignored;
  f->sock.close(ignored);
  {
    std::lock_guard l(udp_mutex_);
    // The next datagram with this key opens a new flow and socket.
    udp_flows_.erase(f->key);
  }
  --g_relays;
  TLOG_INFO(kTarget, "#{} UDP closed, session count {}", f->serial, --sessions_);
}

// Rewrites the packet in place and feeds it to lwIP. on_accept, on_recv and netif_output can run
// inside ip4_input, with this lock held.
void IpStack::handle_tcp(Packet& packet, const Ipv4View& ip) {
  CoreLock lock;
  if (!netif_up_) return;
  if (table_.to_engine(packet, ip, SteadyClock::now()) == FlowTable::Inbound::Refused) {
    // Warns once per episode: the flag is cleared as soon as a packet gets through again.
    if (!cap_logged_) {
      TLOG_WARN(kTarget, "[IpStack] Flow limit of {} reached; new connections from the watch are refused",
                options_.max_flows);
      cap_logged_ = true;
    }
    return;
  }
  cap_logged_ = false;
  // Sized by the IP header's total length, so extra bytes behind the packet are left out. If
  // allocation fails the packet is dropped and TCP's retransmission makes up for it. ip4_input
  // takes over the pbuf and frees it.
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(ip.total_len), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(ip.total_len));
  ip4_input(p, &netif_);
}

void IpStack::handle_udp(const Packet& packet, const Ipv4View& ip) {
  if (ip.payload_len() < 8) return;
  const FlowKey key{ip.src, src_port(packet, ip), ip.dst, dst_port(packet, ip)};
  // Skips the 8-byte UDP header: with a 20-byte IP header and 40 bytes after it, the data starts
  // at offset 28 and is 32 bytes long. The length check above keeps the subtraction from wrapping.
  const auto payload = std::span(packet).subspan(ip.header_len + 8, ip.payload_len() - 8);
  std::shared_ptr<UdpFlow> f;
  {
    std::lock_guard l(udp_mutex_);
    auto it = udp_flows_.find(key);
    if (it != udp_flows_.end()) f = it->second;
  }
  if (!f) {
    const std::size_t serial = next_serial();
    if (udp_flows_.size() + table_.size() >= options_.max_flows) {
      TLOG_WARN(kTarget, "#{} UDP flow refused: the limit of {} flows is reached", serial,
                options_.max_flows);
      return;
    }
    auto dst = destination(key.dst, serial, "UDP");
    if (!dst) return;
    f = std::make_shared<UdpFlow>(ex_);
    f->key = key;
    f->serial = serial;
    asio::error_code ec;
    f->sock.open(asio::ip::udp::v4(), ec);
    // Connecting a UDP socket sends nothing; it fixes the peer, so only datagrams from that
    // address and port are received.
    if (!ec) f->sock.connect({asio::ip::address_v4(ipv4_u32(*dst)), key.dport}, ec);
    // A blocking send here would hold up the packet loop; a full socket buffer instead loses the
    // datagram without a log line.
    if (!ec) f->sock.non_blocking(true, ec);
    if (ec) {
      TLOG_INFO(kTarget, "connect UDP server failed \"{}\"", ec.message());
      return;
    }
    {
      std::lock_guard l(udp_mutex_);
      udp_flows_[key] = f;
    }
    ++g_relays;
    TLOG_INFO(kTarget, "#{} UDP connecting, session count {}", serial, ++sessions_);
    asio::co_spawn(ex_, relay_udp(f), asio::detached);
  }
  f->activity.touch();
  asio::error_code ec;
  f->sock.send(asio::buffer(payload.data(), payload.size()), 0, ec);
  if (ec && ec != asio::error::would_block) TLOG_INFO(kTarget, "#{} UDP error: {}", f->serial, ec.message());
}

// The echo reply is made here and the destination is never contacted, so an answered ping does not
// show that the host is reachable.
void IpStack::handle_icmp(const Packet& packet, const Ipv4View& ip) {
  const std::size_t s = next_serial();
  if (ip.payload_len() < 8) return;
  const auto icmp = std::span(packet).subspan(ip.header_len, ip.payload_len());
  if (icmp[0] != 8 || icmp[1] != 0) {
    TLOG_INFO(kTarget, "#{} ICMPv4", s);
    return;
  }
  TLOG_INFO(kTarget, "#{} ICMPv4 echo", s);
  Packet reply(icmp.begin(), icmp.end());
  reply[0] = 0;
  // The checksum is computed over the message with its own field set to zero. Identifier, sequence
  // number and data are sent back unchanged, which lets the watch pair the reply with its request.
  put_be16(reply, 2, 0);
  put_be16(reply, 2, internet_checksum(reply));
  if (device_->write(build_ipv4_packet(ip.dst, ip.src, kProtoIcmp, reply))) {
    TLOG_INFO(kTarget, "#{} ICMPv4 send success!", s);
  } else {
    TLOG_INFO(kTarget, "#{} ICMPv4 send fail!", s);
  }
}

asio::awaitable<bool> IpStack::authenticated() {
  // Without a callback the device counts as authenticated. A negative answer is not kept: the next
  // packet asks again, though the warning appears once.
  if (!authed_) authed_ = !options_.authenticated || co_await options_.authenticated();
  if (!authed_ && !unauth_logged_) {
    TLOG_WARN(kTarget, "[IpStack] The device has not authenticated; its packets are not relayed");
    unauth_logged_ = true;
  }
  co_return authed_;
}

std::optional<Ipv4View> IpStack::classify(const Packet& packet) {
  // The high four bits of the first byte are the IP version: 0x60 gives 6, 0x45 gives 4. The empty
  // test must come first.
  if (packet.empty() || packet[0] >> 4 == 6) {
    TLOG_DEBUG(kTarget, "[IpStack] IPv6 or empty packet dropped ({} bytes)", packet.size());
    return std::nullopt;
  }
  auto ip = parse_ipv4(packet);
  if (!ip) {
    TLOG_INFO(kTarget, "#{} unknown network - {} bytes", next_serial(), packet.size());
    return std::nullopt;
  }
  return *ip;
}

void IpStack::dispatch(Packet& packet, const Ipv4View& ip) {
  // Fragments are dropped because those after the first carry no ports to find a flow by.
  if (broadcast_or_multicast(ip.dst) || ip.fragment) return;
  switch (ip.protocol) {
    case kProtoTcp:
      handle_tcp(packet, ip);
      break;
    case kProtoUdp:
      handle_udp(packet, ip);
      break;
    case kProtoIcmp:
      handle_icmp(packet, ip);
      break;
    default:
      TLOG_INFO(kTarget, "#{} unknown transport - Ip Protocol {}", next_serial(), ip.protocol);
  }
}

asio::awaitable<void> IpStack::packet_loop() {
  auto self = shared_from_this();
  for (;;) {
    auto packet = co_await device_->read();
    if (!packet) co_return;
    // Whatever else is already queued is handled in the same turn: one wake-up for a burst.
    for (std::size_t n = 1; packet; ++n) {
      if (stopped_) co_return;
      if (auto ip = classify(*packet)) {
        // Once authenticated, this skips creating a coroutine for every packet.
        bool relayed = authed_;
        if (!relayed) relayed = co_await authenticated();
        if (relayed) dispatch(*packet, *ip);
      }
      // Taken only when it is handled in this turn: the next turn starts with a read of its own.
      if (n == kBatch) break;
      packet = device_->try_read();
    }
  }
}

asio::awaitable<void> run_ip_stack(std::shared_ptr<MiWearTunDevice> device, IpStackOptions options,
                                   async::BroadcastReceiver<async::DisconnectNotice> disconnect) {
  // 0 selects 800, values from 1 to 575 are raised to 576, and larger ones are kept.
  if (options.mtu < 576) options.mtu = options.mtu == 0 ? 800 : 576;
  const std::string addr = options.device_addr;
  const std::uint16_t mtu = options.mtu;
  auto stack = std::make_shared<IpStack>(device, std::move(options), network_executor());
  stack->start();
  TLOG_INFO(kTarget, "[IpStack] Network stack started for device {} mtu: {}", addr, mtu);
  // The loop runs on the network thread itself, not on the race's strand: every one of its completions
  // would otherwise pass through the strand. The thread is one, so a cancellation cannot overlap them.
  auto packets = [](std::shared_ptr<IpStack> st) -> asio::awaitable<async::Unit> {
    auto loop = st->packet_loop();
    co_await on_network_thread(std::move(loop));
    co_return async::Unit{};
  }(stack);
  auto gone = disconnect.recv();
  // Either way the device went away: disconnect empties its network sink, which closes the queue.
  (void)co_await async::first_of(std::move(packets), std::move(gone));
  TLOG_INFO(kTarget, "[IpStack] Device disconnected, stopping network stack");
  // Comes before the device is closed, because the resets it causes are written to that device.
  stack->stop();
  device->close();
}

std::size_t live_relays() noexcept { return g_relays.load(); }

asio::any_io_executor network_executor() {
  struct Loop {
    // Member order matters: the thread starts in its initializer and uses `io` at once. The guard
    // keeps run() from returning while there is no work.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::thread thread{[this] {
      ::pthread_setname_np(::pthread_self(), "tv-network");
      for (;;) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          TLOG_ERROR(kTarget, "[IpStack] A network task failed: {}", e.what());
        }
      }
    }};
  };
  // Kept until the process ends, like the shared runtime.
  static Loop* loop = new Loop;
  return loop->io.get_executor();
}

asio::awaitable<void> on_network_thread(asio::awaitable<void> task) {
  auto ex = network_executor();
  // An exception thrown by the task reaches the waiting caller through use_awaitable.
  auto run = asio::co_spawn(ex, std::move(task), asio::use_awaitable);
  co_await std::move(run);
}

}  // namespace tarvelin::network_stack

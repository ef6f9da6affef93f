/*
 * Decides by a file lock which process is the running instance and carries a later launch's
 * arguments to it over a Unix socket. try_become_primary tries the lock: the winner listens
 * through start_primary, a loser connects and runs hand_over. In the running instance an acceptor
 * thread gives admitted connections their own threads, where serve checks the peer, reads the
 * message, acknowledges it and queues it. A single worker then passes queued launches to the
 * handler. Impl::m guards the state these threads share, and the destructor stops them in a fixed
 * order.
 */
#include "interface/cli/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "logger/log.hpp"
#include "tools/io_error.hpp"
#include "tools/unique_fd.hpp"

namespace tarvelin {
namespace {

constexpr const char* kCli = "app_lib::interface::cli";

constexpr std::string_view kMagic = "TVL1";
constexpr size_t kHeaderBytes = 8;
constexpr char kAck = 1;
// A later launch waits this long for its acknowledgement; the running instance gives each client far
// less, and serves clients side by side, so one that stalls never makes another one's wait run out.
constexpr int kIoTimeoutMs = 5000;
constexpr int kClientDeadlineMs = 1000;
constexpr std::size_t kMaxClients = 8;
constexpr int kListenBacklog = 16;
// How long a later launch waits for a primary that holds the lock but does not listen yet.
constexpr auto kReachTimeout = std::chrono::seconds(3);
constexpr auto kReachRetry = std::chrono::milliseconds(20);
constexpr std::string_view kSocketName = "instance.sock";
constexpr std::string_view kLockName = "instance.lock";

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Consumes four bytes from the front of the view, or nothing when fewer are left.
std::optional<uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) return std::nullopt;
  uint32_t v = 0;
  // The cast to unsigned char keeps a byte such as 0xFF from being sign-extended over the higher
  // bytes.
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return v;
}

std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_error(errno).context("cannot create the folder " + path_text(dir));
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this name is refused as "not a folder"
  // even when it points to one.
  if (::lstat(dir.c_str(), &st) != 0) return os_error(errno).context("cannot inspect " + path_text(dir));
  if (!S_ISDIR(st.st_mode)) return CoreError::message(path_text(dir) + " is not a folder");
  if (st.st_uid != ::geteuid()) return CoreError::message(path_text(dir) + " belongs to another user");
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return os_error(errno).context("cannot make " + path_text(dir) + " private");
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path exactly as long as sun_path is refused too, since the copy below includes the
  // terminating NUL.
  if (path.native().size() >= sizeof(addr.sun_path)) {
    return CoreError::message("the single-instance socket path is too long: " + path_text(path));
  }
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

// An invalid fd when another process holds the lock.
Result<UniqueFd> try_lock(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return os_error(errno).context("cannot open " + path_text(path));
  // The lock belongs to the open descriptor, so the kernel drops it when the process dies. A crash
  // therefore leaves no lock behind, only the files.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
  if (errno == EWOULDBLOCK) return UniqueFd();
  return os_error(errno).context("cannot lock " + path_text(path));
}

Result<UniqueFd> listen_on(const std::filesystem::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::move(addr).error();
  // Only the lock holder gets here, so a socket file left behind is stale.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return os_error(errno).context("cannot remove the stale socket " + path_text(path));
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_error(errno).context("cannot make the single-instance socket");
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
    return os_error(errno).context("cannot bind the single-instance socket " + path_text(path));
  }
  // The mode is set before listen, so connections are refused until the socket is private to the
  // user.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
    return os_error(errno).context("cannot listen on the single-instance socket " + path_text(path));
  }
  return fd;
}

Result<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel reports these credentials; the peer does not send them.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return os_error(errno);
  return cred.uid;
}

void set_io_timeouts(int fd, int timeout_ms = kIoTimeoutMs) {
  // 1000 ms gives one second and zero microseconds. When a timeout expires, the blocked recv or
  // send fails with EAGAIN, which the helpers below return as an error.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

// Returns 0 on success, else the errno (EPIPE for an early end of the stream).
int read_exact(int fd, char* buf, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = ::recv(fd, buf + got, len - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) return EPIPE;
    got += static_cast<size_t>(r);
  }
  return 0;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE result instead of a SIGPIPE that could end
    // the process.
    ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    data.remove_prefix(static_cast<size_t>(r));
  }
  return 0;
}

std::optional<SecondLaunch> read_launch(int fd) {
  std::string header(kHeaderBytes, '\0');
  if (read_exact(fd, header.data(), header.size()) != 0) return std::nullopt;
  std::string_view len_part = std::string_view(header).substr(kMagic.size());
  auto body_len = take_u32(len_part);
  // The length is checked before the body is allocated, so a header cannot ask for more than
  // kMaxLaunchMessageBytes.
  if (header.substr(0, kMagic.size()) != kMagic || !body_len || *body_len > kMaxLaunchMessageBytes) {
    return std::nullopt;
  }
  // Header and body are joined again because decode_second_launch takes a whole message and checks
  // the inner lengths itself.
  std::string message = header + std::string(*body_len, '\0');
  if (read_exact(fd, message.data() + kHeaderBytes, *body_len) != 0) return std::nullopt;
  auto launch = decode_second_launch(message);
  if (!launch) return std::nullopt;
  return std::move(*launch);
}

Result<void> hand_over(int fd, const SecondLaunch& launch) {
  auto uid = peer_uid(fd);
  if (!uid) return std::move(uid).error().context("cannot check the running instance's user");
  // Checked before anything is sent, so the arguments and working directory do not reach another
  // user's process.
  if (*uid != ::geteuid()) return CoreError::message("the single-instance socket belongs to another user");
  set_io_timeouts(fd);
  if (int e = write_all(fd, encode_second_launch(launch)); e != 0) {
    return os_error(e).context("cannot hand the arguments to the running instance");
  }
  char ack = 0;
  if (int e = read_exact(fd, &ack, 1); e != 0 || ack != kAck) {
    // A byte arriving with the wrong value leaves e at 0, so EPROTO stands in for the missing
    // errno.
    return os_error(e != 0 ? e : EPROTO).context("the running instance did not take the arguments");
  }
  return {};
}

}  // namespace

// State shared by the acceptor, client and worker threads. The mutex guards pending, reserved,
// clients and stopping; the paths, descriptors and handler are set before the threads start.
struct SingleInstance::Impl {
  std::filesystem::path socket_path;
  // Held as long as this object lives. Members are destroyed after the destructor's body, so the
  // socket file is gone before another process can take the lock.
  UniqueFd lock;
  UniqueFd listener;
  UniqueFd stop_event;
  SecondLaunchHandler handler;
  std::mutex m;
  std::condition_variable cv;
  std::deque<SecondLaunch> pending;
  std::size_t reserved = 0;  // places in `pending` held for launches being acknowledged
  std::size_t clients = 0;   // connections being served
  std::condition_variable clients_done;
  bool stopping = false;
  std::thread acceptor;
  std::thread worker;

  // Stops the acceptor first so no client can be added, then waits for the clients, which use this
  // object, and then joins the worker. It must not run inside the handler, because the worker
  // would be joining itself.
  ~Impl() {
    {
      std::lock_guard lock_guard(m);
      stopping = true;
    }
    cv.notify_all();
    // poll does not watch the condition variable, so the acceptor is woken through the eventfd.
    // Nothing reads the value back, so the event stays readable.
    const uint64_t one = 1;
    (void)!::write(stop_event.get(), &one, sizeof(one));
    if (acceptor.joinable()) acceptor.join();
    {
      // Each client's deadline bounds this wait.
      std::unique_lock lock_guard(m);
      clients_done.wait(lock_guard, [&] { return clients == 0; });
    }
    if (worker.joinable()) worker.join();
    listener.reset();
    ::unlink(socket_path.c_str());
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[2] = {{listener.get(), POLLIN, 0}, {stop_event.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        TLOG_ERROR(kCli, "single-instance socket failed: {}", os_error_text(errno));
        return;
      }
      // Looked at before the listener, so a stop wins over a connection that is ready at the same
      // moment.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (conn) start_client(std::move(conn));
    }
  }

  // Serves the connection on its own thread, so a client that sends nothing holds up no one else.
  void start_client(UniqueFd conn) {
    {
      std::lock_guard lock_guard(m);
      // Returning destroys conn and closes the connection, so the refused launch fails instead of
      // waiting for its timeout.
      if (clients >= kMaxClients) {
        TLOG_WARN(kCli, "refused a second launch: too many are connecting at once");
        return;
      }
      // Counted before the thread exists, so the destructor cannot see zero while a client is
      // about to start.
      ++clients;
    }
    std::thread([this, conn = std::move(conn)] {
      serve(conn.get());
      // The count falls and the notice is sent under the mutex, as the last use of this object's
      // state by the detached thread.
      std::lock_guard lock_guard(m);
      --clients;
      clients_done.notify_all();
    }).detach();
  }

  void serve(int fd) {
    auto uid = peer_uid(fd);
    if (!uid || *uid != ::geteuid()) {
      TLOG_WARN(kCli, "refused a second launch from another user");
      return;
    }
    set_io_timeouts(fd, kClientDeadlineMs);
    auto launch = read_launch(fd);
    if (!launch) {
      TLOG_WARN(kCli, "refused a malformed second launch");
      return;
    }
    {
      std::lock_guard lock_guard(m);
      // Reserved places count as taken: with 60 launches queued and 4 being acknowledged, the
      // limit of 64 is reached and the next is refused. Without them, several clients could pass
      // this test for the same last place.
      if (pending.size() + reserved >= kMaxPendingLaunches) {
        TLOG_WARN(kCli, "refused a second launch: too many are waiting");
        return;
      }
      ++reserved;
    }
    // Answered before it is queued: an "exit" ends this process as soon as it runs. The place reserved
    // above keeps room for it.
    (void)write_all(fd, std::string_view(&kAck, 1));
    {
      std::lock_guard lock_guard(m);
      // The reservation turns into a queue entry under one lock, so the sum tested above never
      // drops in between.
      --reserved;
      pending.push_back(std::move(*launch));
    }
    cv.notify_one();
  }

  void work_loop() {
    for (;;) {
      SecondLaunch launch;
      {
        std::unique_lock lock_guard(m);
        cv.wait(lock_guard, [&] { return stopping || !pending.empty(); });
        // Stopping is tested before the queue, so launches still waiting at shutdown are dropped,
        // not run.
        if (stopping) return;
        launch = std::move(pending.front());
        pending.pop_front();
      }
      try {
        // Called without the mutex, so clients can go on queueing while a launch is handled. An
        // exception leaving this thread would terminate the process, hence the catch.
        handler(launch);
      } catch (const std::exception& e) {
        TLOG_ERROR(kCli, "second launch failed: {}", e.what());
      }
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

SingleInstance::~SingleInstance() = default;

const std::filesystem::path& SingleInstance::socket_path() const { return impl_->socket_path; }

// For cwd "/" and argv {"a"} the body is the count 2, then length 1 and "/", then length 1 and
// "a": 4 + 5 + 5 = 14 bytes. With the 8-byte header the message has 22.
std::string encode_second_launch(const SecondLaunch& launch) {
  std::string body;
  // The extra one is the working directory, which travels as the first text.
  put_u32(body, static_cast<uint32_t>(launch.argv.size() + 1));
  auto put_text = [&](const std::string& t) {
    put_u32(body, static_cast<uint32_t>(t.size()));
    body += t;
  };
  put_text(launch.cwd);
  for (const auto& a : launch.argv) put_text(a);
  std::string out(kMagic);
  put_u32(out, static_cast<uint32_t>(body.size()));
  return out + body;
}

Result<SecondLaunch> decode_second_launch(std::string_view message) {
  const auto bad = [](std::string_view why) {
    return CoreError::message("malformed launch message: " + std::string(why));
  };
  if (message.size() < kHeaderBytes || message.substr(0, kMagic.size()) != kMagic) return bad("wrong magic");
  if (message.size() > kHeaderBytes + kMaxLaunchMessageBytes) return bad("too long");
  std::string_view in = message.substr(kMagic.size());
  auto body_len = take_u32(in);
  // After the length is taken, the view holds just the body, so the sizes must be equal; both a
  // short and an overlong message fail.
  if (!body_len || *body_len != in.size()) return bad("length mismatch");
  auto count = take_u32(in);
  // At least one text is needed because the working directory is taken from the front below. The
  // upper bound adds one for the same text, so 4096 arguments still pass.
  if (!count || *count == 0 || *count > kMaxLaunchArgs + 1) return bad("bad argument count");
  std::vector<std::string> texts;
  for (uint32_t i = 0; i < *count; ++i) {
    auto len = take_u32(in);
    // Compared with what remains of the body, so the substr and remove_prefix below stay inside
    // it.
    if (!len || *len > in.size()) return bad("truncated argument");
    texts.emplace_back(in.substr(0, *len));
    in.remove_prefix(*len);
  }
  if (!in.empty()) return bad("trailing bytes");
  SecondLaunch launch;
  launch.cwd = std::move(texts.front());
  launch.argv.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return launch;
}

namespace {

// Takes over the held lock and builds the serving object. On an early error the lock is released
// with its descriptor, leaving the role free for another process.
Result<std::unique_ptr<SingleInstance>> start_primary(UniqueFd lock, const std::filesystem::path& socket_path,
                                                      SecondLaunchHandler handler) {
  auto listener = listen_on(socket_path);
  if (!listener) return std::move(listener).error();
  UniqueFd stop_event(::eventfd(0, EFD_CLOEXEC));
  if (!stop_event) return os_error(errno).context("cannot make the single-instance stop event");
  auto impl = std::make_unique<SingleInstance::Impl>();
  impl->socket_path = socket_path;
  impl->lock = std::move(lock);
  impl->listener = std::move(*listener);
  impl->stop_event = std::move(stop_event);
  impl->handler = std::move(handler);
  // The threads keep this raw pointer. Moving the unique_ptr does not move the Impl, so it stays
  // valid, and they start only after the fields are filled.
  auto* raw = impl.get();
  raw->worker = std::thread([raw] { raw->work_loop(); });
  raw->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::make_unique<SingleInstance>(std::move(impl));
}

}  // namespace

std::filesystem::path instance_folder(const AppPaths& paths) {
  if (!paths.runtime_dir.empty()) return paths.runtime_dir;
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  // The user id keeps users apart in a shared temporary folder: user 1000 gets "tarvelin-1000".
  return tmp / ("tarvelin-" + std::to_string(::geteuid()));
}

// The lock alone decides the role; the socket only carries the message. Retrying the lock on every
// round lets this process take over when the holder ends while it waits.
Result<InstanceRole> try_become_primary(const AppPaths& paths, const SecondLaunch& launch,
                                        SecondLaunchHandler on_second_instance) {
  const std::filesystem::path folder = instance_folder(paths);
  TRY_VOID(ensure_private_dir(folder));
  const auto socket_path = folder / kSocketName;
  const auto lock_path = folder / kLockName;
  // Built before the lock is tried, so an overlong path fails the same way in either role.
  auto addr = socket_address(socket_path);
  if (!addr) return std::move(addr).error();

  const auto deadline = std::chrono::steady_clock::now() + kReachTimeout;
  for (;;) {
    auto lock = try_lock(lock_path);
    if (!lock) return std::move(lock).error();
    if (lock->valid()) {
      // Moving the handler inside the loop is sound because this branch returns on both outcomes,
      // so no later round uses it again.
      auto primary = start_primary(std::move(*lock), socket_path, std::move(on_second_instance));
      if (!primary) return std::move(primary).error();
      return InstanceRole(std::move(*primary));
    }
    // A new socket for each attempt, since the state of one after a failed connect is unspecified
    // by POSIX.
    UniqueFd conn(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conn) return os_error(errno).context("cannot make a socket");
    if (::connect(conn.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) == 0) {
      // Once connected, a failed hand-over is returned at once and not retried, as the running
      // instance may already have taken the launch.
      TRY_VOID(hand_over(conn.get(), launch));
      return InstanceRole(HandedOver{});
    }
    const int e = errno;
    // The running instance may hold the lock but not listen yet; anything else will not get better.
    if ((e != ENOENT && e != ECONNREFUSED) || std::chrono::steady_clock::now() >= deadline) {
      return os_error(e).context("cannot reach the running instance at " + path_text(socket_path));
    }
    std::this_thread::sleep_for(kReachRetry);
  }
}

}  // namespace tarvelin

/*
 * Runs a message bus and a fake Bluetooth service as two child processes and points
 * DBUS_SYSTEM_BUS_ADDRESS at that bus until the object goes away. The order of start-up matters:
 * the bus socket must exist before the fake connects, and the fake must report ready before the
 * address is published and the test's own connection opens. The control calls travel over that
 * connection, so they need the control option. The environment variable belongs to the whole
 * process, so two of these objects must not be alive at once.
 */
#pragma once
// A private dbus-daemon with the fake bluetoothd (tests/bluez/fake_bluez.py) on it, handed to the code
// under test as its system bus; the test drives the fake through its control interface.

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bt/bluez/bluez_bus.hpp"

namespace tarvelin::test_util {

struct FakeBluezOptions {
  // Adapters there from the start: "hci0" or "hci0:off".
  std::vector<std::string> adapters;
  // Without it the test process never opens a D-Bus connection itself (GDBus cannot be used in a child
  // forked after that).
  bool control = true;
};

class FakeBluez {
 public:
  // When a constructor throws, its destructor does not run, so the children and the folder of a
  // half-finished start have to be cleaned up here.
  explicit FakeBluez(FakeBluezOptions options = {}) : dir_(fresh_dir()) {
    try {
      start(options);
    } catch (...) {
      stop();
      throw;
    }
  }
  ~FakeBluez() { stop(); }
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

 private:
  void start(const FakeBluezOptions& options) {
    const std::string socket = dir_ + "/bus.sock";
    address_ = "unix:path=" + socket;
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // daemon reads the file. The policy lets any user own any name, which the fake needs in order
    // to take org.bluez.
    std::ofstream(dir_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
           "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>system</type><listen>"
        << address_
        << "</listen><auth>EXTERNAL</auth>"
           "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
           "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
           "</policy></busconfig>\n";
    daemon_ =
        spawn({"dbus-daemon", "--nofork", "--nosyslog", "--config-file=" + dir_ + "/bus.conf"}, nullptr);
    // The socket file appears once the daemon listens, so its existence serves as the start
    // signal.
    wait_for([&] { return std::filesystem::exists(socket); }, "dbus-daemon did not start");
    int ready = -1;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(TARVELIN_SOURCE_DIR) + "/tests/bluez/fake_bluez.py",
                                     "--address", address_};
    for (const auto& a : options.adapters) argv.push_back("--adapter=" + a);
    fake_ = spawn(argv, &ready);
    char line[16] = {};
    FILE* in = fdopen(ready, "r");
    // This blocks until the fake prints its first line. If the fake exits instead, its end of the
    // pipe closes, fgets returns null and the start fails rather than hangs.
    if (!in || !std::fgets(line, sizeof line, in)) throw std::runtime_error("fake bluetoothd did not start");
    std::fclose(in);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    if (!options.control) return;
    auto bus = bt::bluez::BluezBus::open(address_);
    if (!bus) throw std::runtime_error(bus.error().full_text());
    control_ = *bus;
  }
  void stop() {
    // Teardown runs against the order of start-up: the test's connection, then the fake, then the
    // bus they both use.
    control_.reset();
    for (pid_t pid : {fake_, daemon_}) {
      // A pid of -1 means the child was never started. Passing it to kill would signal every
      // process this user may signal, so the check is essential; waitpid then reaps each child.
      if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
      }
    }
    fake_ = daemon_ = -1;
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

 public:
  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }

  // Waits up to 5000 ms for the reply, so on return the fake has answered the call. The call takes
  // over the floating reference of args, and an error reply becomes an exception that names the
  // method.
  void control(const char* method, GVariant* args) {
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(control_->connection(), "org.bluez", "/test", "org.tarvelin.FakeBluez",
                                    method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!reply) {
      std::string text = error->message;
      g_error_free(error);
      throw std::runtime_error(std::string(method) + ": " + text);
    }
    g_variant_unref(reply);
  }
  void add_adapter(const std::string& name = "hci0", bool powered = true) {
    control("AddAdapter", g_variant_new("(sb)", name.c_str(), powered));
  }
  void add_device(const std::string& addr, const std::string& name, const std::string& kind,
                  const std::string& watch_socket, std::int16_t rssi = -50,
                  const std::string& adapter = "hci0") {
    // The wire order differs from the parameter order: adapter first, and rssi, the 16-bit n,
    // before the socket path.
    control("AddDevice", g_variant_new("(ssssns)", adapter.c_str(), addr.c_str(), name.c_str(), kind.c_str(),
                                       rssi, watch_socket.c_str()));
  }
  void drop_link(const std::string& addr) { control("DropLink", g_variant_new("(s)", addr.c_str())); }
  void reject_channels(const std::vector<std::uint16_t>& channels) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("aq"));
    for (auto c : channels) g_variant_builder_add(&b, "q", c);
    // Passing the builder to g_variant_new ends it, so it needs no separate end or clear.
    control("RejectChannels", g_variant_new("(aq)", &b));
  }
  // The adapter's Discovering property as bluetoothd reports it.
  bool discovering(const std::string& adapter = "hci0") {
    auto on = control_->property("/org/bluez/" + adapter, bt::bluez::kAdapterIface, "Discovering");
    // A property that cannot be read counts as not discovering.
    return on && g_variant_get_boolean(on->get());
  }
  std::vector<std::string> calls() {
    GVariant* reply = g_dbus_connection_call_sync(
        control_->connection(), "org.bluez", "/test", "org.tarvelin.FakeBluez", "Calls", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    std::vector<std::string> out;
    // A failed call gives an empty list, unlike control(), which throws.
    if (!reply) return out;
    GVariantIter* it = nullptr;
    g_variant_get(reply, "(as)", &it);
    // The &s format lends pointers into the reply, so each string is copied before the reply is
    // released.
    const gchar* s = nullptr;
    while (g_variant_iter_next(it, "&s", &s)) out.emplace_back(s);
    g_variant_iter_free(it);
    g_variant_unref(reply);
    return out;
  }

 private:
  // With stdout_fd the caller gets the read end of a pipe on the child's output; without it both
  // output streams go to /dev/null. A failed exec is not reported here: the child exits with 127,
  // and the caller notices through its own wait.
  static pid_t spawn(const std::vector<std::string>& argv, int* stdout_fd) {
    int pipe_fds[2] = {-1, -1};
    if (stdout_fd && ::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (stdout_fd) {
        ::dup2(pipe_fds[1], 1);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
      } else {
        const int null_fd = ::open("/dev/null", O_WRONLY);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    if (stdout_fd) {
      ::close(pipe_fds[1]);
      *stdout_fd = pipe_fds[0];
    }
    return pid;
  }
  static std::string fresh_dir() {
    // mkdtemp replaces the XXXXXX in place, so the string returned is the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "fake-bluez-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    return pattern;
  }
  template <class F>
  static void wait_for(F&& f, const char* what) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
      if (std::chrono::steady_clock::now() > end) throw std::runtime_error(what);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string dir_;
  std::string address_;
  pid_t daemon_ = -1;
  pid_t fake_ = -1;
  // Stays null when the control option is off.
  std::shared_ptr<bt::bluez::BluezBus> control_;
};

}  // namespace tarvelin::test_util

/*
 * Finds, connects and serves one serial-port link to a Bluetooth Classic device through
 * bluetoothd. connect() registers a client profile for one RFCOMM channel at a time and asks
 * bluetoothd to connect it; the socket arrives in on_method(), waits in pending_fd_ and becomes
 * channel_. A detached thread then reads it and passes the bytes to the data listener, while
 * send() writes to the same socket. io_mutex_ guards the sockets and scan holds, state_mutex_
 * guards what callers and listeners see, and the code here does not take one while holding the
 * other.
 */
#include "plugins/btclassic-spp/btclassic_spp.hpp"

#include <bluetooth/bluetooth.h>
#include <bluetooth/sdp.h>
#include <bluetooth/sdp_lib.h>
#include <gio/gunixfdlist.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "bt/bluez/bluez_central.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/transport/bt_address.hpp"

namespace tarvelin {

namespace {

constexpr const char* kTarget = "btclassic_spp::desktop";
constexpr const char* kImpTarget = "btclassic_spp::desktop::imp";
constexpr const char* kCoreTarget = "btclassic_spp::desktop::imp::core";
constexpr const char* kSerialPortUuid = "00001101-0000-1000-8000-00805f9b34fb";
constexpr const char* kProfilePath = "/org/tarvelin/btclassic_spp";
constexpr std::uint8_t kFallbackChannels[] = {5, 1};

// GDBus checks incoming calls against this description, so on_method() can unpack NewConnection
// without testing its argument types. A type changed here has to change in the format string there
// too.
constexpr const char* kProfileXml = R"(<node>
  <interface name="org.bluez.Profile1">
    <method name="Release"/>
    <method name="NewConnection">
      <arg type="o" name="device" direction="in"/>
      <arg type="h" name="fd" direction="in"/>
      <arg type="a{sv}" name="properties" direction="in"/>
    </method>
    <method name="RequestDisconnection">
      <arg type="o" name="device" direction="in"/>
    </method>
  </interface>
</node>)";

using bt::bluez::BluezBus;
using bt::bluez::kAdapterIface;
using bt::bluez::kDeviceIface;

// The separator test keeps adapters with a common prefix apart: "/org/bluez/hci10/dev" starts with
// "/org/bluez/hci1", but the next character is '0', so it is not under it. The size test keeps
// that index in range.
bool is_under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
         path[parent.size()] == '/';
}

// An open RFCOMM channel: the socket bluetoothd handed over, read by a thread of its own.
struct OpenChannel {
  int fd = -1;
  // Set before the shutdown, so the reader can tell an end made here from one made by the device
  // and reports only the latter.
  std::atomic<bool> closed_here{false};
};

// The channel is fixed at registration, so trying another one needs a new registration.
// AutoConnect is off; open_channel() asks for the connection itself with ConnectProfile.
GVariant* profile_options(std::uint8_t channel) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "Name", g_variant_new_string("Serial Port"));
  g_variant_builder_add(&b, "{sv}", "Role", g_variant_new_string("client"));
  g_variant_builder_add(&b, "{sv}", "Channel", g_variant_new_uint16(channel));
  g_variant_builder_add(&b, "{sv}", "AutoConnect", g_variant_new_boolean(FALSE));
  return g_variant_new("(osa{sv})", kProfilePath, kSerialPortUuid, &b);
}

// Must be owned by a shared_ptr: channel_opened() takes weak_from_this(), through which the
// reading thread reaches the object without keeping it alive while it waits for data.
class BluezSpp final : public BtclassicSpp, public std::enable_shared_from_this<BluezSpp> {
 public:
  BluezSpp(std::shared_ptr<BluezBus> bus, BtclassicSppOptions options)
      : bus_(std::move(bus)), options_(std::move(options)) {}

  ~BluezSpp() override {
    (void)disconnect();
    // GDBus holds the bare this pointer as user data, so the object path is unregistered before
    // the members go. A registration of 0 means that the export did not succeed and there is
    // nothing to undo.
    if (registration_) {
      bus_->run_on_bus_thread(
          [this] { g_dbus_connection_unregister_object(bus_->connection(), registration_); });
    }
    if (info_) g_dbus_node_info_unref(info_);
  }

  Result<void> export_profile() {
    GError* error = nullptr;
    info_ = g_dbus_node_info_new_for_xml(kProfileXml, &error);
    if (!info_) {
      std::string text = error->message;
      g_error_free(error);
      return CoreError::message(text);
    }
    static const GDBusInterfaceVTable vtable = {&BluezSpp::on_method, nullptr, nullptr, {}};
    // GDBus delivers method calls in the main context of the thread that registers the object, so
    // registering on the bus thread makes on_method() run there.
    bus_->run_on_bus_thread([&] {
      registration_ = g_dbus_connection_register_object(bus_->connection(), kProfilePath,
                                                        info_->interfaces[0], &vtable, this, nullptr, &error);
    });
    if (!registration_) {
      std::string text = error ? error->message : "cannot export the profile";
      if (error) g_error_free(error);
      return CoreError::message(text);
    }
    return ok();
  }

  // Each start holds the inquiry once more and each stop gives one hold back, so a scan that ends does
  // not end one started after it; the list starts afresh with every scan.
  Result<void> start_scan() override {
    {
      std::lock_guard lock(state_mutex_);
      found_.clear();
    }
    auto adapter = bt::bluez::usable_adapter(*bus_);
    if (!adapter) return std::move(adapter).error().context("Failed to create Bluetooth inquiry");
    auto started = bus_->hold_discovery(*adapter, "bredr");
    if (!started)
      return CoreError::message("Failed to start scan, error code: " + started.error().plain_text());
    {
      std::lock_guard lock(io_mutex_);
      scan_holds_.push_back(*adapter);
      inquiry_adapter_ = *adapter;
    }
    std::lock_guard lock(state_mutex_);
    scanning_ = true;
    return ok();
  }

  Result<void> stop_scan() override {
    std::string adapter;
    bool last = false;
    {
      std::lock_guard lock(io_mutex_);
      if (scan_holds_.empty()) return ok();
      // The newest hold goes first. With holds [A, B], one stop leaves [A] with inquiry_adapter_ =
      // A and scanning_ still true; the next one empties both and clears scanning_.
      adapter = std::move(scan_holds_.back());
      scan_holds_.pop_back();
      last = scan_holds_.empty();
      inquiry_adapter_ = last ? std::string() : scan_holds_.back();
    }
    if (last) {
      std::lock_guard lock(state_mutex_);
      scanning_ = false;
    }
    bus_->release_discovery(adapter);
    return ok();
  }

  // stop_scan() takes io_mutex_ itself, so the check here releases it first; holding it across the
  // call would block this thread for good. Each pass gives back one hold until none is left.
  void end_scans() {
    for (;;) {
      {
        std::lock_guard lock(io_mutex_);
        if (scan_holds_.empty()) return;
      }
      (void)stop_scan();
    }
  }

  Result<std::vector<bt::SppFoundDevice>> get_scanned_devices() override {
    refresh_found();
    std::lock_guard lock(state_mutex_);
    return found_;
  }

  Result<bool> connect(const std::string& addr) override {
    // An inquiry running beside the channel open slows it down or makes it fail.
    end_scans();
    auto normalized = bt::normalize_bt_address(addr);
    auto path = normalized ? find_device(*normalized) : std::string();
    // An address that cannot be normalised also gives an empty path and takes this error, so
    // *normalized below is reached only when it has a value.
    if (path.empty()) return CoreError::message("Device not found for " + addr);
    // A baseband connection left from earlier would keep the channel from opening.
    auto connected = bus_->property(path, kDeviceIface, "Connected");
    if (connected && g_variant_get_boolean(connected->get()))
      (void)bus_->call(path, kDeviceIface, "Disconnect", nullptr);

    std::vector<std::uint8_t> candidates;
    // A lookup result of 3 gives the order 3, 5, 1; without a result it is 5, 1.
    if (auto found = options_.sdp_lookup(*normalized)) candidates.push_back(*found);
    candidates.insert(candidates.end(), std::begin(kFallbackChannels), std::end(kFallbackChannels));

    std::string last;
    std::optional<std::uint8_t> accepted;
    for (std::uint8_t channel : candidates) {
      auto opened = open_channel(path, channel);
      if (opened) {
        accepted = channel;
        break;
      }
      last = opened.error().plain_text();
      TLOG_WARN(kCoreTarget, "Channel {} rejected (err {})", channel, last);
    }
    if (!accepted) return CoreError::message("All RFCOMM channel attempts failed (last=Some(" + last + "))");

    auto name = bus_->property(path, kDeviceIface, "Alias");
    {
      // Stored before channel_opened() starts the reader, whose clean-up resets connection_; the
      // other order could leave a closed link shown as connected.
      std::lock_guard lock(state_mutex_);
      connection_ =
          SppConnection{addr, name ? std::optional<std::string>(g_variant_get_string(name->get(), nullptr))
                                   : std::optional<std::string>(*normalized)};
    }
    TLOG_INFO(kCoreTarget, "RFCOMM connect request sent on channel {}", *accepted);
    channel_opened();
    return true;
  }

  Result<void> set_connected_callback(std::function<void()> callback) override {
    std::lock_guard lock(state_mutex_);
    connected_callback_ = std::move(callback);
    return ok();
  }

  // Takes the lock that the reader holds while it calls the listener, so it waits for a running
  // event to return and must not be called from within the listener.
  Result<void> set_data_listener(SppDataListener listener) override {
    std::lock_guard lock(state_mutex_);
    data_listener_ = std::move(listener);
    return ok();
  }

  Result<void> send(std::span<const std::uint8_t> bytes) override {
    auto failed = [](std::string text) {
      TLOG_ERROR(kTarget, "send msg error {}", text);
      return CoreError::message(std::move(text));
    };
    if (bytes.size() > 65535) return failed("Failed to send data: more than 65535 bytes in one write");
    // Held for the whole loop, so writes from two threads do not mix their bytes, even when one
    // needs several passes.
    std::lock_guard lock(io_mutex_);
    if (!channel_) return failed("Device not connected, cannot send data");
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take only part: of 1000 bytes with 600 taken, the next pass sends the 400 from
      // offset 600. MSG_NOSIGNAL turns a broken connection into an EPIPE result instead of a
      // SIGPIPE, which by default ends the process.
      const ssize_t n = ::send(channel_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{channel_->fd, POLLOUT, 0};
        ::poll(&p, 1, 1000);
        continue;
      }
      if (n <= 0) return failed("Failed to send data, error code: " + std::to_string(n < 0 ? errno : 0));
      done += static_cast<std::size_t>(n);
    }
    return ok();
  }

  Result<void> disconnect() override {
    std::shared_ptr<OpenChannel> channel;
    std::string device;
    {
      std::lock_guard lock(io_mutex_);
      channel = std::exchange(channel_, nullptr);
      device = std::exchange(channel_device_, std::string());
    }
    if (channel) {
      channel->closed_here = true;
      // The reader sees the shutdown, closes the socket and ends.
      ::shutdown(channel->fd, SHUT_RDWR);
      if (!device.empty()) (void)bus_->call(device, kDeviceIface, "Disconnect", nullptr);
    }
    (void)bus_->call("/org/bluez", "org.bluez.ProfileManager1", "UnregisterProfile",
                     g_variant_new("(o)", kProfilePath));
    std::lock_guard lock(state_mutex_);
    connection_.reset();
    return ok();
  }

  Result<SppConnection> connected_device_info() override {
    std::lock_guard lock(state_mutex_);
    if (!connection_) return CoreError::message("No device connected or info unavailable");
    return *connection_;
  }

 private:
  // Looks only among devices that BlueZ already lists under the usable adapter. An empty string
  // stands for no adapter, no object list or no match. Both addresses are compared in normalised
  // form.
  std::string find_device(const std::string& address) {
    auto adapter = bt::bluez::usable_adapter(*bus_);
    if (!adapter) return {};
    auto objects = bus_->managed_objects();
    if (!objects) return {};
    std::string found;
    each_device(objects->get(), *adapter, [&](const std::string& p, GVariant* props) {
      if (bt::normalize_bt_address(bt::bluez::string_prop(props, "Address")) == address) found = p;
    });
    return found;
  }

  template <class Fn>
  static void each_device(GVariant* objects, const std::string& adapter, Fn&& fn) {
    GVariantIter it;
    g_variant_iter_init(&it, objects);
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    // The path is borrowed from the container while ifaces is a new reference, so each pass
    // releases ifaces but not path. props is null for objects without the device interface.
    while (g_variant_iter_next(&it, "{&o@a{sa{sv}}}", &path, &ifaces)) {
      GVariant* props = g_variant_lookup_value(ifaces, kDeviceIface, G_VARIANT_TYPE("a{sv}"));
      if (props && is_under(path, adapter)) fn(std::string(path), props);
      if (props) g_variant_unref(props);
      g_variant_unref(ifaces);
    }
  }

  // Devices seen during the running inquiry, appended in the order first seen, one per address.
  void refresh_found() {
    std::string adapter;
    {
      std::lock_guard lock(io_mutex_);
      adapter = inquiry_adapter_;
    }
    if (adapter.empty()) return;
    auto objects = bus_->managed_objects();
    if (!objects) return;
    std::vector<bt::SppFoundDevice> seen;
    each_device(objects->get(), adapter, [&](const std::string&, GVariant* props) {
      if (!bt::bluez::int16_prop(props, "RSSI")) return;
      std::string addr = bt::bluez::string_prop(props, "Address");
      std::replace(addr.begin(), addr.end(), '-', ':');
      std::string name = bt::bluez::string_prop(props, "Name");
      seen.push_back({std::move(addr), name.empty() ? std::nullopt : std::optional<std::string>(name)});
    });
    std::lock_guard lock(state_mutex_);
    // The scan may have ended while the objects were fetched without the lock; its late results
    // are then dropped.
    if (!scanning_) return;
    for (auto& d : seen) {
      const bool known = std::any_of(found_.begin(), found_.end(),
                                     [&](const bt::SppFoundDevice& f) { return f.addr == d.addr; });
      if (!known) found_.push_back(std::move(d));
    }
  }

  // Registers the profile with `channel` and asks bluetoothd to connect it; NewConnection hands over the
  // socket before ConnectProfile answers.
  Result<void> open_channel(const std::string& device, std::uint8_t channel) {
    (void)bus_->call("/org/bluez", "org.bluez.ProfileManager1", "UnregisterProfile",
                     g_variant_new("(o)", kProfilePath));
    // The old registration is removed first because bluetoothd refuses a second one for the same
    // path. The result of that removal is ignored, since on a first attempt there may be nothing
    // to remove.
    auto registered =
        bus_->call("/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile", profile_options(channel));
    if (!registered) return std::move(registered).error();
    auto asked = bus_->call(device, kDeviceIface, "ConnectProfile", g_variant_new("(s)", kSerialPortUuid),
                            options_.open_timeout_ms);
    if (!asked) return std::move(asked).error();
    std::lock_guard lock(io_mutex_);
    // on_method() fills pending_fd_ on the bus thread. The exchange below hands the descriptor to
    // the channel and empties the slot, so a later NewConnection does not close it.
    if (!pending_fd_) return CoreError::message("no socket was handed over");
    channel_ = std::make_shared<OpenChannel>();
    channel_->fd = std::exchange(pending_fd_, std::nullopt).value();
    channel_device_ = device;
    return ok();
  }

  // The channel is open: tell the connected callback and start reading.
  void channel_opened() {
    std::shared_ptr<OpenChannel> channel;
    {
      std::lock_guard lock(io_mutex_);
      channel = channel_;
    }
    {
      std::lock_guard lock(state_mutex_);
      // Runs before the reader starts, so the connected callback comes ahead of the first data
      // event. It is called with state_mutex_ held and must not call methods that take it, such as
      // connected_device_info().
      if (connected_callback_) connected_callback_();
    }
    if (!channel) return;
    std::weak_ptr<BluezSpp> weak = weak_from_this();
    std::thread([weak, channel] { read_loop(weak, channel); }).detach();
  }

  static void read_loop(std::weak_ptr<BluezSpp> weak, std::shared_ptr<OpenChannel> channel) {
    std::vector<std::uint8_t> buffer(4096);
    for (;;) {
      const ssize_t n = ::read(channel->fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || channel->closed_here) break;
      auto self = weak.lock();
      if (!self) break;
      std::lock_guard lock(self->state_mutex_);
      if (self->data_listener_) {
        self->data_listener_(
            SppLinkEvent{SppLinkEvent::Kind::Data, {buffer.begin(), buffer.begin() + n}, {}});
      }
    }
    ::close(channel->fd);
    if (channel->closed_here) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->io_mutex_);
      // Emptying the slot keeps the disconnect() below from shutting down a descriptor number that
      // was just closed and from asking bluetoothd to disconnect the device.
      if (self->channel_ == channel) self->channel_.reset();
    }
    {
      std::lock_guard lock(self->state_mutex_);
      self->connection_.reset();
      if (self->data_listener_)
        self->data_listener_(SppLinkEvent{SppLinkEvent::Kind::Closed, {}, "Connection closed"});
    }
    TLOG_INFO(kImpTarget, "Device disconnected. cleaning up bluetooth resources...");
    (void)self->disconnect();
    self->end_scans();
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<BluezSpp*>(data);
    if (g_strcmp0(method, "NewConnection") == 0) {
      gint32 index = -1;
      g_variant_get(params, "(&oh@a{sv})", nullptr, &index, nullptr);
      GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
      // The message carries an index into its descriptor list, not a descriptor.
      // g_unix_fd_list_get returns a duplicate, which this code then owns and has to close.
      const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
      if (fd < 0) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected", "no socket");
        return;
      }
      {
        std::lock_guard lock(self->io_mutex_);
        // A socket left by an attempt that failed after the handover would otherwise leak.
        if (self->pending_fd_) ::close(*self->pending_fd_);
        self->pending_fd_ = fd;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  std::shared_ptr<BluezBus> bus_;
  BtclassicSppOptions options_;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;

  // BT_STATE: what other threads see; the listener and callback run under it.
  std::mutex state_mutex_;
  std::vector<bt::SppFoundDevice> found_;
  std::optional<SppConnection> connection_;
  std::function<void()> connected_callback_;
  SppDataListener data_listener_;
  bool scanning_ = false;

  // The inquiry and channel slots.
  std::mutex io_mutex_;
  std::string inquiry_adapter_;
  std::vector<std::string> scan_holds_;  // the adapter of every scan not stopped yet
  std::shared_ptr<OpenChannel> channel_;
  std::string channel_device_;
  std::optional<int> pending_fd_;
};

}  // namespace

// Asks the device over SDP for its serial-port service and answers the RFCOMM channel of the first
// record with a usable one. The result is empty when the address is malformed, the connection or
// search fails, or no record fits. It blocks while the device is being asked.
std::optional<std::uint8_t> sdp_serial_port_channel(const std::string& addr) {
  bdaddr_t target{};
  if (str2ba(addr.c_str(), &target) < 0) return std::nullopt;
  bdaddr_t any{};
  sdp_session_t* session = sdp_connect(&any, &target, SDP_RETRY_IF_BUSY);
  if (!session) return std::nullopt;
  uuid_t service;
  sdp_uuid16_create(&service, SERIAL_PORT_SVCLASS_ID);
  sdp_list_t* search = sdp_list_append(nullptr, &service);
  // One attribute range, with the first ID in the high half and the last in the low half: 0x0000
  // to 0xffff asks for all attributes.
  std::uint32_t range = 0x0000ffff;
  sdp_list_t* attrs = sdp_list_append(nullptr, &range);
  sdp_list_t* records = nullptr;
  std::optional<std::uint8_t> channel;
  if (sdp_service_search_attr_req(session, search, SDP_ATTR_REQ_RANGE, attrs, &records) == 0) {
    for (sdp_list_t* r = records; r; r = r->next) {
      auto* record = static_cast<sdp_record_t*>(r->data);
      sdp_list_t* protos = nullptr;
      if (!channel && sdp_get_access_protos(record, &protos) == 0) {
        const int port = sdp_get_proto_port(protos, RFCOMM_UUID);
        // RFCOMM server channels run from 1 to 30; a port of 0 also means that the record names no
        // RFCOMM port.
        if (port > 0 && port < 31) channel = static_cast<std::uint8_t>(port);
        // Each entry is itself a list whose items still belong to the record, so only list nodes
        // are freed here, and before the record is.
        for (sdp_list_t* p = protos; p; p = p->next)
          sdp_list_free(static_cast<sdp_list_t*>(p->data), nullptr);
        sdp_list_free(protos, nullptr);
      }
      sdp_record_free(record);
    }
    sdp_list_free(records, nullptr);
  }
  sdp_list_free(search, nullptr);
  sdp_list_free(attrs, nullptr);
  sdp_close(session);
  return channel;
}

Result<std::shared_ptr<BtclassicSpp>> make_btclassic_spp(std::shared_ptr<bt::bluez::BluezBus> bus,
                                                         BtclassicSppOptions options) {
  auto spp = std::make_shared<BluezSpp>(std::move(bus), std::move(options));
  // On failure this returns the error and the destructor cleans up; registration_ is then still 0,
  // so it has no object path to unregister.
  TRY_VOID(spp->export_profile());
  return std::shared_ptr<BtclassicSpp>(std::move(spp));
}

}  // namespace tarvelin

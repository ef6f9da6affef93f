/*
 * Drives one BLE peripheral through bluetoothd's D-Bus objects and streams discovered devices into
 * a batch channel. The coroutines push their blocking bus calls through async::spawn_blocking and
 * keep the resulting connection under a mutex. The expected order is connect, then
 * discover_services, which fills the table of characteristic paths, then subscribe and write,
 * which look paths up in it. Bus signals come back through one listener and either deliver a
 * notified value or drop the connection. Discovery runs apart from the connection, in loops that
 * end when a generation counter moves on.
 */
#include "bt/bluez/bluez_central.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "lib/async/runtime.hpp"
#include "lib/async/timeout.hpp"
#include "logger/log.hpp"
#include "miwear/transport/bt_address.hpp"

namespace tarvelin::bt::bluez {

namespace {

constexpr const char* kTarget = "app_lib::bt::bluez";
using Clock = std::chrono::steady_clock;

// Applied to UUIDs both when they are read and when they are looked up, so a caller may write them
// in either case. The unsigned char parameter matters because std::tolower is undefined for
// negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Walks GetManagedObjects' a{oa{sa{sv}}}: fn(path, interface, properties).
template <class Fn>
void for_each_interface(GVariant* objects, Fn&& fn) {
  GVariantIter objects_iter;
  g_variant_iter_init(&objects_iter, objects);
  const gchar* path = nullptr;
  GVariant* ifaces = nullptr;
  // In the format, "&" lends a string and "@" hands out a new reference, so path and iface are not
  // freed while ifaces and props are unreferenced after use. fn has props only for the length of
  // its call.
  while (g_variant_iter_next(&objects_iter, "{&o@a{sa{sv}}}", &path, &ifaces)) {
    GVariantIter iface_iter;
    g_variant_iter_init(&iface_iter, ifaces);
    const gchar* iface = nullptr;
    GVariant* props = nullptr;
    while (g_variant_iter_next(&iface_iter, "{&s@a{sv}}", &iface, &props)) {
      fn(std::string(path), std::string(iface), props);
      g_variant_unref(props);
    }
    g_variant_unref(ifaces);
  }
}

// Strictly below: a path is not under itself, and a slash must follow the parent. With parent
// /org/bluez/hci0, /org/bluez/hci0/dev_1 passes and /org/bluez/hci01 does not. A parent of "/"
// matches no object path, so lose_under tests for it separately.
bool is_under(const std::string& path, const std::string& parent) {
  return path.size() > parent.size() && path.compare(0, parent.size(), parent) == 0 &&
         path[parent.size()] == '/';
}

// The advertised name; empty when there is none (bluetoothd's Alias would be the address then).
std::string device_name(GVariant* props) { return string_prop(props, "Name"); }

// Holds what belongs to one link, so that dropping it drops paths and callbacks together.
// chara_paths stays empty until discover_services has run.
struct Connection {
  std::string path;
  BlePeripheral peripheral;
  std::map<std::string, std::string> chara_paths;  // uuid -> object path; the last in path order wins
  std::map<std::string, BleNotification> notify;   // object path -> callback
  std::function<void(CoreError)> on_lost;
};

// Must be owned by a shared_ptr, since listen, connect and start_discovery call shared_from_this.
class BluezCentral final : public BleCentral, public std::enable_shared_from_this<BluezCentral> {
 public:
  BluezCentral(std::shared_ptr<BluezBus> bus, BluezCentralOptions options)
      : bus_(std::move(bus)), options_(options) {}
  ~BluezCentral() override {
    if (listener_) bus_->remove_listener(listener_);
  }

  // Separate from the constructor because shared_from_this works only once a shared_ptr owns the
  // object. The listener holds a weak pointer, so the registration does not keep the central
  // alive, and a signal that comes after its end is ignored.
  void listen() {
    std::weak_ptr<BluezCentral> weak = shared_from_this();
    listener_ = bus_->add_listener([weak](const BusSignal& signal) {
      if (auto self = weak.lock()) self->on_signal(signal);
    });
  }

  asio::awaitable<Result<void>> start_discovery(BleBatchSender sender) override {
    auto bus = bus_;
    std::function<Result<std::string>()> start = [bus]() -> Result<std::string> {
      auto adapter = usable_adapter(*bus);
      if (!adapter) return std::move(adapter).error();
      auto held = bus->hold_discovery(*adapter, "le");
      if (!held) return std::move(held).error();
      // The adapter path travels on to forward_discovery, so the hold is released on the same
      // adapter it was taken on, even if another one would be chosen by then.
      return *adapter;
    };
    auto adapter = co_await async::spawn_blocking(std::move(start));
    if (!adapter) co_return std::move(adapter).error();
    // The loop runs while the counter still has this value. A loop started at 0 ends at its first
    // check after stop_discovery has made it 1, while one started later carries 1 and goes on.
    const std::uint64_t generation = discovery_generation_.load();
    async::spawn(forward_discovery(shared_from_this(), std::move(sender), std::move(*adapter), generation));
    co_return ok();
  }

  // Ends this central's discoveries; each gives its hold back as it ends, so a discovery another user
  // of the bus holds goes on.
  asio::awaitable<Result<void>> stop_discovery() override {
    // Moved on before the adapter is checked, so the loops end even when the check fails. The
    // result tells only whether an adapter is usable; it does not wait for the loops to finish.
    ++discovery_generation_;
    auto bus = bus_;
    std::function<Result<void>()> check = [bus]() -> Result<void> {
      auto adapter = usable_adapter(*bus);
      if (!adapter) return std::move(adapter).error();
      return ok();
    };
    co_return co_await async::spawn_blocking(std::move(check));
  }

  asio::awaitable<Result<void>> connect(std::string address) override {
    // Checked before anything else, so a malformed address leaves the present connection alone.
    auto normalized = normalize_bt_address(address);
    if (!normalized) co_return CoreError::message("Invalid Bluetooth address: " + address);
    // The old link's result is ignored because disconnect has already taken the connection out,
    // whether or not the device complied. If the new connect then fails, nothing is connected.
    if (connected_peripheral()) {
      auto old = co_await disconnect();
      (void)old;
    }
    auto self = shared_from_this();
    std::function<Result<Connection>()> open = [self, addr = *normalized]() {
      return self->open_blocking(addr);
    };
    auto opened = co_await async::spawn_blocking(std::move(open));
    if (!opened) co_return std::move(opened).error();
    // Locked only after the await, so the mutex is never held while the coroutine is suspended.
    std::lock_guard lock(mutex_);
    connection_ = std::move(*opened);
    co_return ok();
  }

  std::optional<BlePeripheral> connected_peripheral() override {
    std::lock_guard lock(mutex_);
    if (!connection_) return std::nullopt;
    return connection_->peripheral;
  }

  asio::awaitable<Result<std::vector<BleService>>> discover_services() override {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (!connection_) co_return CoreError::message("No connected device");
      path = connection_->path;
    }
    auto bus = bus_;
    using Found = std::pair<std::vector<BleService>, std::map<std::string, std::string>>;
    std::function<Result<Found>()> read = [bus, path]() -> Result<Found> {
      auto objects = bus->managed_objects();
      if (!objects) return std::move(objects).error();
      // Object paths sort in the order bluetoothd numbers handles.
      std::map<std::string, BleService> services;
      // Collected first and joined to services afterwards, because a characteristic may turn up in
      // the reply before the service it names.
      std::map<std::string, std::pair<std::string, BleCharacteristic>> charas;
      for_each_interface(objects->get(), [&](const std::string& p, const std::string& iface,
                                             GVariant* props) {
        if (iface == kGattServiceIface && string_prop(props, "Device") == path) {
          services[p].uuid = lower(string_prop(props, "UUID"));
        } else if (iface == kGattCharaIface && is_under(p, path)) {
          charas[p] = {string_prop(props, "Service"), BleCharacteristic{lower(string_prop(props, "UUID")),
                                                                        string_list_prop(props, "Flags")}};
        }
      });
      std::map<std::string, std::string> chara_paths;
      for (auto& [p, entry] : charas) {
        auto it = services.find(entry.first);
        // A characteristic whose service was not collected for this device is left out of both
        // results.
        if (it == services.end()) continue;
        // Copied, not moved, since the UUID is read again on the next line. If .../char000b and
        // .../char0010 share a UUID, both are listed, but chara_paths keeps .../char0010.
        it->second.characteristics.push_back(entry.second);
        chara_paths[entry.second.uuid] = p;
      }
      Found found;
      for (auto& [p, s] : services) found.first.push_back(std::move(s));
      found.second = std::move(chara_paths);
      return found;
    };
    auto found = co_await async::spawn_blocking(std::move(read));
    if (!found) co_return std::move(found).error();
    std::lock_guard lock(mutex_);
    // The link may have been lost or replaced during the read, and these paths would then belong
    // to another device.
    if (!connection_ || connection_->path != path) co_return CoreError::message("No connected device");
    connection_->chara_paths = std::move(found->second);
    co_return std::move(found->first);
  }

  // Needs discover_services to have run on this connection, otherwise the UUID is not found. It
  // waits for the bus on the calling thread.
  Result<void> subscribe(const std::string& chara_uuid, BleNotification on_value) override {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (!connection_) return CoreError::message("No connected device");
      auto it = connection_->chara_paths.find(lower(chara_uuid));
      if (it == connection_->chara_paths.end()) return CoreError::message("No characteristic " + chara_uuid);
      path = it->second;
      // Stored before StartNotify, so that a value arriving right after the request already finds
      // its callback. The lock ends before the call, because deliver_value needs it too. A second
      // subscribe to the same characteristic replaces the first callback.
      connection_->notify[path] = std::move(on_value);
    }
    auto started = bus_->call(path, kGattCharaIface, "StartNotify", nullptr);
    if (!started) {
      std::lock_guard lock(mutex_);
      // The connection may have gone during the call, hence the fresh check.
      if (connection_) connection_->notify.erase(path);
      return std::move(started).error();
    }
    return ok();
  }

  // The listener belongs to the current connection: without one it is discarded, and a new
  // connection starts with none. Set it after each connect.
  void set_link_lost_listener(std::function<void(CoreError)> listener) override {
    std::lock_guard lock(mutex_);
    if (connection_) connection_->on_lost = std::move(listener);
  }

  asio::awaitable<Result<void>> write(std::string chara_uuid, std::vector<std::uint8_t> bytes) override {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (!connection_) co_return CoreError::message("No connected device");
      auto it = connection_->chara_paths.find(lower(chara_uuid));
      if (it == connection_->chara_paths.end())
        co_return CoreError::message("No characteristic " + chara_uuid);
      path = it->second;
    }
    auto bus = bus_;
    std::function<Result<void>()> send = [bus, path, bytes = std::move(bytes)]() -> Result<void> {
      // GLib copies the bytes here. The new value and the options builder are both consumed by
      // g_variant_new below, so neither is freed by hand.
      GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
      GVariantBuilder opts;
      g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
      // The "command" type asks BlueZ for a write without response, so success does not show that
      // the peripheral handled the bytes.
      g_variant_builder_add(&opts, "{sv}", "type", g_variant_new_string("command"));
      auto done = bus->call(path, kGattCharaIface, "WriteValue", g_variant_new("(@aya{sv})", value, &opts));
      if (!done) return std::move(done).error();
      return ok();
    };
    co_return co_await async::spawn_blocking(std::move(send));
  }

  asio::awaitable<Result<void>> disconnect() override {
    std::optional<Connection> taken;
    {
      std::lock_guard lock(mutex_);
      // Taken out before the request is sent, so the Connected change it causes finds no
      // connection in lose and the link-lost listener stays quiet.
      taken = std::exchange(connection_, std::nullopt);
    }
    if (!taken) co_return ok();
    auto bus = bus_;
    const auto limit = options_.resolve_timeout;
    std::function<Result<void>()> close = [bus, path = taken->path, limit]() -> Result<void> {
      auto asked = bus->call(path, kDeviceIface, "Disconnect", nullptr);
      if (!asked) return std::move(asked).error();
      const auto end = Clock::now() + limit;
      while (Clock::now() < end) {
        auto connected = bus->property(path, kDeviceIface, "Connected");
        // A property that can no longer be read counts as disconnected, since the device object
        // may have been removed.
        if (!connected || !g_variant_get_boolean(connected->get())) return ok();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      return CoreError::message("The peripheral did not disconnect");
    };
    co_return co_await async::spawn_blocking(std::move(close));
  }

 private:
  // Sends what changed every batch interval, and the whole list once a second when nothing did, so that a
  // scan reading the channel always gets a chance to see that its time is over. Ends when the channel's
  // receiver has gone or on stop_discovery, and then gives back the discovery hold it was started with.
  static asio::awaitable<void> forward_discovery(std::shared_ptr<BluezCentral> self, BleBatchSender sender,
                                                 std::string adapter, std::uint64_t generation) {
    // What was last sent for each device, by object path. It is the basis both for finding changes
    // and for the full list.
    std::map<std::string, BlePeripheral> reported;
    auto bus = self->bus_;
    // Starting from now means the first full list is due a second after the start. With a 500 ms
    // interval and no changes, the pass at 0.5 s sends nothing and the one just after 1 s sends
    // the list.
    auto last_sent = Clock::now();
    while (self->discovery_generation_.load() == generation) {
      if (sender.is_closed()) break;
      std::function<Result<BleDeviceBatch>()> look = [bus, adapter, &reported]() -> Result<BleDeviceBatch> {
        auto objects = bus->managed_objects();
        if (!objects) return std::move(objects).error();
        BleDeviceBatch batch;
        for_each_interface(objects->get(),
                           [&](const std::string& p, const std::string& iface, GVariant* props) {
                             if (iface != kDeviceIface || !is_under(p, adapter)) return;
                             auto rssi = int16_prop(props, "RSSI");
                             // Devices bluetoothd remembers from earlier carry no RSSI until they are seen
                             // again.
                             if (!rssi) return;
                             BlePeripheral found{string_prop(props, "Address"), device_name(props), rssi};
                             auto [it, added] = reported.try_emplace(p, found);
                             // Skips a device that is the same as last time. A change in RSSI
                             // alone, say from -60 to -58, is enough to report it again.
                             if (!added && it->second == found) return;
                             it->second = found;
                             batch.push_back(std::move(found));
                           });
        return batch;
      };
      auto batch = co_await async::spawn_blocking(std::move(look));
      if (!batch) {
        TLOG_WARN(kTarget, "BLE discovery ended: {}", batch.error().full_text());
        // Leaves the loop instead of returning, so that the release below still runs.
        break;
      }
      if (batch->empty() && Clock::now() - last_sent >= std::chrono::seconds(1)) {
        for (const auto& [path, peripheral] : reported) batch->push_back(peripheral);
      }
      // After a quiet second this also sends an empty batch when no device has been seen yet, so
      // the receiver wakes even then.
      if (!batch->empty() || Clock::now() - last_sent >= std::chrono::seconds(1)) {
        // Waits while the channel is full, which slows the polling to the reader's pace.
        const bool sent = co_await sender.send(std::move(*batch));
        last_sent = Clock::now();
        if (!sent) break;
      }
      co_await async::sleep_for(self->options_.batch_interval);
    }
    // The breaks above and a changed generation all lead here, which pairs the hold from
    // start_discovery with one release.
    std::function<void()> release = [bus, adapter] { bus->release_discovery(adapter); };
    co_await async::spawn_blocking(std::move(release));
  }

  // Expects a normalized address. Success with an empty string means the device is not known; an
  // error means the adapter or the bus failed. An address that does not normalize yields an empty
  // optional and so matches nothing.
  Result<std::string> find_device(const std::string& address) {
    auto adapter = usable_adapter(*bus_);
    if (!adapter) return std::move(adapter).error();
    auto objects = bus_->managed_objects();
    if (!objects) return std::move(objects).error();
    std::string found;
    for_each_interface(objects->get(), [&](const std::string& p, const std::string& iface, GVariant* props) {
      if (iface == kDeviceIface && is_under(p, *adapter) &&
          normalize_bt_address(string_prop(props, "Address")) == address) {
        found = p;
      }
    });
    return found;
  }

  // Finds the device (discovering for a while when bluetoothd does not know it yet), connects and
  // waits until its services are resolved.
  Result<Connection> open_blocking(const std::string& address) {
    auto path = find_device(address);
    if (!path) return std::move(path).error();
    if (path->empty()) {
      auto adapter = usable_adapter(*bus_);
      if (!adapter) return std::move(adapter).error();
      auto started = bus_->hold_discovery(*adapter, "le");
      const auto end = Clock::now() + options_.find_timeout;
      // Looks every 100 ms even if the hold failed, as the device may still appear some other way.
      // With the default 8000 ms that is at most about 80 looks.
      while (path->empty() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        path = find_device(address);
        if (!path) return std::move(path).error();
      }
      if (started) bus_->release_discovery(*adapter);
      if (path->empty()) return CoreError::message("Device " + address + " not found");
    }
    auto asked = bus_->call(*path, kDeviceIface, "Connect", nullptr,
                            static_cast<int>(options_.resolve_timeout.count()));
    if (!asked) return std::move(asked).error();
    // A fresh deadline: Connect had its own limit of the same length, so by default the two steps
    // can take about 40 seconds together.
    const auto end = Clock::now() + options_.resolve_timeout;
    for (;;) {
      auto resolved = bus_->property(*path, kDeviceIface, "ServicesResolved");
      if (!resolved) return std::move(resolved).error();
      if (g_variant_get_boolean(resolved->get())) break;
      // Tested after the property is read, so services that resolve at the last moment still
      // count. On timeout the device is asked to disconnect so the link is not left open with no
      // Connection for it.
      if (Clock::now() >= end) {
        (void)bus_->call(*path, kDeviceIface, "Disconnect", nullptr);
        return CoreError::message("Services of " + address + " were not resolved in time");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Connection c;
    c.path = *path;
    c.peripheral.address = address;
    // Name and RSSI are optional: a failed read leaves the field empty and does not fail the
    // connect.
    auto name = bus_->property(*path, kDeviceIface, "Name");
    if (name) c.peripheral.name = g_variant_get_string(name->get(), nullptr);
    auto rssi = bus_->property(*path, kDeviceIface, "RSSI");
    if (rssi) c.peripheral.rssi = g_variant_get_int16(rssi->get());
    return c;
  }

  void on_signal(const BusSignal& signal) {
    if (signal.member == "PropertiesChanged") {
      const gchar* iface = nullptr;
      GVariant* changed = nullptr;
      // iface is lent by the signal, while changed is a new reference that is released below. The
      // null skips the third element.
      g_variant_get(signal.parameters, "(&s@a{sv}@as)", &iface, &changed, nullptr);
      if (g_strcmp0(iface, kGattCharaIface) == 0) {
        deliver_value(signal.path, changed);
      } else if (g_strcmp0(iface, kDeviceIface) == 0 && !bool_prop(changed, "Connected", true)) {
        lose(signal.path, "Connection closed");
      }
      g_variant_unref(changed);
    } else if (signal.member == "InterfacesRemoved") {
      const gchar* path = nullptr;
      g_variant_get(signal.parameters, "(&o@as)", &path, nullptr);
      lose_under(path ? path : "", "Connection closed: the device or its adapter went away");
    } else if (signal.member == "Vanished" || signal.member == "Closed") {
      lose_under("/", "Connection closed: the Bluetooth service went away");
    }
  }

  void deliver_value(const std::string& path, GVariant* changed) {
    // Yields null when Value is absent or is not a byte array, so other property changes end here.
    GVariant* value = g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE_BYTESTRING);
    if (!value) return;
    BleNotification callback;
    {
      std::lock_guard lock(mutex_);
      if (connection_) {
        auto it = connection_->notify.find(path);
        // Copied out so that it runs without the mutex, which is not recursive; a callback that
        // calls into this central would otherwise deadlock.
        if (it != connection_->notify.end()) callback = it->second;
      }
    }
    gsize n = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
    // The span points into value, which is why the reference is given up only afterwards.
    if (callback) callback(std::span<const std::uint8_t>(data, n));
    g_variant_unref(value);
  }

  void lose(const std::string& device_path, const char* why) {
    std::function<void(CoreError)> listener;
    {
      std::lock_guard lock(mutex_);
      // Signals of other devices stop here, and so does a second signal for the same loss, because
      // the first one has reset the connection. The listener therefore runs at most once per
      // connection.
      if (!connection_ || connection_->path != device_path) return;
      listener = std::move(connection_->on_lost);
      connection_.reset();
    }
    TLOG_WARN(kTarget, "BLE link to {} lost: {}", device_path, why);
    if (listener) listener(CoreError::message(why));
  }

  void lose_under(const std::string& removed, const char* why) {
    std::string path;
    {
      std::lock_guard lock(mutex_);
      if (!connection_) return;
      // Copied so the lock can end before lose takes it again. lose compares the path once more,
      // in case the connection changed in between.
      path = connection_->path;
    }
    // Losing the adapter /org/bluez/hci0 takes down a device at /org/bluez/hci0/dev_1, but the
    // removal of an object below the device does not.
    if (removed == "/" || removed == path || is_under(path, removed)) lose(path, why);
  }

  std::shared_ptr<BluezBus> bus_;
  BluezCentralOptions options_;
  std::uint64_t listener_ = 0;
  // Atomic because the discovery loops read it without taking the mutex.
  std::atomic<std::uint64_t> discovery_generation_{0};
  // Guards connection_. Release it before a bus call, a callback or a co_await.
  std::mutex mutex_;
  std::optional<Connection> connection_;
};

}  // namespace

Result<std::string> usable_adapter(BluezBus& bus) {
  auto objects = bus.managed_objects();
  if (!objects)
    return CoreError::message(objects.error().plain_text()).context("No Bluetooth adapter is available");
  std::string first;
  std::string powered;
  for_each_interface(objects->get(), [&](const std::string& p, const std::string& iface, GVariant* props) {
    if (iface != kAdapterIface) return;
    // Remembered only to name an adapter in the error. With hci0 off and hci1 on, the answer is
    // hci1.
    if (first.empty()) first = p;
    if (powered.empty() && bool_prop(props, "Powered")) powered = p;
  });
  if (!powered.empty()) return powered;
  if (first.empty()) return CoreError::message("No Bluetooth adapter is available");
  return CoreError::message("Bluetooth adapter " + first + " is powered off");
}

std::shared_ptr<BleCentral> make_bluez_central(std::shared_ptr<BluezBus> bus, BluezCentralOptions options) {
  auto central = std::make_shared<BluezCentral>(std::move(bus), options);
  central->listen();
  return central;
}

}  // namespace tarvelin::bt::bluez

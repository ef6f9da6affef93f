#pragma once
// A connection to the system bus for talking to bluetoothd (org.bluez). Method calls block the calling
// thread (run them on the blocking pool); signals from org.bluez are dispatched on the bus's own thread,
// one at a time and in arrival order, to every registered listener.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/error.hpp"

namespace tarvelin::bt::bluez {

inline constexpr const char* kBluezName = "org.bluez";
inline constexpr const char* kAdapterIface = "org.bluez.Adapter1";
inline constexpr const char* kDeviceIface = "org.bluez.Device1";
inline constexpr const char* kGattServiceIface = "org.bluez.GattService1";
inline constexpr const char* kGattCharaIface = "org.bluez.GattCharacteristic1";

// Owns one reference to a GVariant.
struct VariantDeleter {
  void operator()(GVariant* v) const noexcept {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;
// Takes a (possibly floating) variant into a Variant.
inline Variant own_variant(GVariant* v) { return Variant(v ? g_variant_ref_sink(v) : nullptr); }

// One signal of org.bluez (or the bus going away: member "Closed", or bluetoothd leaving: "Vanished").
struct BusSignal {
  std::string path;
  std::string interface;
  std::string member;
  GVariant* parameters = nullptr;  // lent for the call; null for Closed/Vanished
};

class BluezBus {
 public:
  // The system bus: DBUS_SYSTEM_BUS_ADDRESS when set, else the standard socket.
  static Result<std::shared_ptr<BluezBus>> open_system();
  static Result<std::shared_ptr<BluezBus>> open(const std::string& address);
  ~BluezBus();
  BluezBus(const BluezBus&) = delete;
  BluezBus& operator=(const BluezBus&) = delete;

  // A blocking call to org.bluez. `args` may be floating (it is consumed). D-Bus errors become the
  // remote error's message (the org.bluez.Error name stays in front of it).
  Result<Variant> call(const std::string& path, const char* iface, const char* method, GVariant* args,
                       int timeout_ms = 25000);
  // As call, also taking the file descriptors the reply carries.
  Result<Variant> call_with_fds(const std::string& path, const char* iface, const char* method,
                                GVariant* args, int timeout_ms, GUnixFDList** out_fds);

  // Objects of org.bluez: path -> interface -> properties (a{sa{sv}}) as GetManagedObjects answers.
  Result<Variant> managed_objects();
  // One property by Properties.Get.
  Result<Variant> property(const std::string& path, const char* iface, const char* name);
  Result<void> set_property(const std::string& path, const char* iface, const char* name, GVariant* value);

  // Discovery on `adapter` for one more user of this connection ("le" or "bredr" devices). bluetoothd
  // keeps one discovery and one filter per client, so a StopDiscovery from one user would end every
  // other's: the first hold starts it, the last release stops it, and users of different transports
  // share "auto". A hold is only counted when the discovery runs. Blocking.
  Result<void> hold_discovery(const std::string& adapter, const std::string& transport);
  void release_discovery(const std::string& adapter);

  using Listener = std::function<void(const BusSignal&)>;
  // Returns the id to remove it with. Listeners run on the bus thread; they must not block.
  std::uint64_t add_listener(Listener listener);
  void remove_listener(std::uint64_t id);

  GDBusConnection* connection() const noexcept { return connection_; }
  // Runs `fn` on the bus thread and waits for it (never call from the bus thread).
  void run_on_bus_thread(std::function<void()> fn);
  bool on_bus_thread() const noexcept { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  explicit BluezBus(GDBusConnection* connection);
  void dispatch(const BusSignal& signal);
  static void on_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* member, GVariant* params, gpointer self);
  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer self);

  GDBusConnection* connection_;
  GMainContext* context_;
  GMainLoop* loop_;
  std::thread thread_;
  guint bluez_sub_ = 0;
  guint owner_sub_ = 0;
  gulong closed_handler_ = 0;
  std::mutex listeners_mutex_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t next_id_ = 1;
  struct DiscoveryUse {
    int holds = 0;
    std::string transport;
  };
  std::mutex discovery_mutex_;
  std::map<std::string, DiscoveryUse> discovery_;
};

// Helpers over a{sv} property dictionaries.
std::string string_prop(GVariant* props, const char* name);
bool bool_prop(GVariant* props, const char* name, bool fallback = false);
std::optional<std::int16_t> int16_prop(GVariant* props, const char* name);
std::vector<std::string> string_list_prop(GVariant* props, const char* name);

}  // namespace tarvelin::bt::bluez

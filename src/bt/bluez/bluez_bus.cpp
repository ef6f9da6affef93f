/*
 * Keeps a private D-Bus connection and a thread running a GLib main loop for it. Method calls
 * block the thread that makes them, while signals arrive on the bus thread and fan out through
 * dispatch() to the listeners. Signal subscriptions are made and removed on that thread, and the
 * loop quits only after their removal. Discovery is counted per adapter under a separate lock, so
 * several users can share one BlueZ session.
 */
#include "bt/bluez/bluez_bus.hpp"

#include <gio/gunixfdlist.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace tarvelin::bt::bluez {

namespace {

constexpr const char* kDefaultSystemBus = "unix:path=/var/run/dbus/system_bus_socket";

// Takes ownership of the error and frees it, so callers must not touch it afterwards.
std::string take_error_text(GError* error) {
  std::string text = error && error->message ? error->message : "unknown D-Bus error";
  if (error) {
    if (gchar* remote = g_dbus_error_get_remote_error(error)) {
      // Strips GLib's own prefix, so that "GDBus.Error:org.bluez.Error.InProgress: Busy" becomes
      // "org.bluez.Error.InProgress: Busy". hold_discovery() searches this text for the error
      // name.
      g_dbus_error_strip_remote_error(error);
      text = std::string(remote) + ": " + (error->message ? error->message : "");
      g_free(remote);
    }
    g_error_free(error);
  }
  return text;
}

}  // namespace

Result<std::shared_ptr<BluezBus>> BluezBus::open_system() {
  const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  // A variable that is set but empty counts as unset.
  return open(env && *env ? env : kDefaultSystemBus);
}

Result<std::shared_ptr<BluezBus>> BluezBus::open(const std::string& address) {
  GError* error = nullptr;
  // The message-bus flag makes GDBus say Hello and obtain a unique name, which a bus demands
  // before it routes calls. The connection is not GLib's shared one, so the destructor may close
  // it.
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  GDBusConnection* connection =
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, &error);
  if (!connection) return CoreError::message("Cannot reach the system bus: " + take_error_text(error));
  // Losing the bus must not end the process; listeners hear of it as "Closed".
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::shared_ptr<BluezBus>(new BluezBus(connection));
}

// loop_ is built from context_, so the class has to declare context_ before it.
BluezBus::BluezBus(GDBusConnection* connection)
    : connection_(connection), context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> ready;
  auto started = ready.get_future();
  // The loop's end uses only its own copies: the bus may be gone by then (see the destructor).
  thread_ = std::thread([this, context = context_, loop = loop_, &ready] {
    g_main_context_push_thread_default(context);
    // Subscriptions made here are dispatched on this thread's context.
    bluez_sub_ =
        g_dbus_connection_signal_subscribe(connection_, kBluezName, nullptr, nullptr, nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &BluezBus::on_signal, this, nullptr);
    // Ownership changes are sent by the bus daemon, not by org.bluez, so the first subscription
    // would miss them. The last string limits the match to BlueZ's name.
    owner_sub_ = g_dbus_connection_signal_subscribe(
        connection_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged",
        "/org/freedesktop/DBus", kBluezName, G_DBUS_SIGNAL_FLAGS_NONE, &BluezBus::on_signal, this, nullptr);
    closed_handler_ = g_signal_connect(connection_, "closed", G_CALLBACK(&BluezBus::on_closed), this);
    ready.set_value();
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
  });
  // Keeps the promise alive for the thread that refers to it, and returns only once the
  // subscriptions exist, so no signal after construction is missed.
  started.wait();
}

BluezBus::~BluezBus() {
  // No signal callback can be halfway through while this runs from another thread, since both use
  // the bus thread; afterwards none starts with this object.
  run_on_bus_thread([this] {
    g_dbus_connection_signal_unsubscribe(connection_, bluez_sub_);
    g_dbus_connection_signal_unsubscribe(connection_, owner_sub_);
    g_signal_handler_disconnect(connection_, closed_handler_);
  });
  // The job above ran inside the loop, so the loop is known to be running. A quit issued before
  // g_main_loop_run would be lost, and the join would wait forever.
  g_main_loop_quit(loop_);
  auto finish = [connection = connection_, context = context_, loop = loop_](std::thread bus_thread) {
    bus_thread.join();
    // Dispatch what the unsubscriptions left pending, so their user data is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  };
  // The last owner may let go inside a listener, on the bus thread, which cannot wait for its own end:
  // a thread of its own finishes once the bus thread has left its loop.
  if (on_bus_thread()) {
    std::thread(std::move(finish), std::move(thread_)).detach();
  } else {
    finish(std::move(thread_));
  }
}

void BluezBus::run_on_bus_thread(std::function<void()> fn) {
  // Queuing from the bus thread would wait for itself. The destructor relies on this branch when a
  // listener drops the last owner.
  if (on_bus_thread()) {
    fn();
    return;
  }
  struct Job {
    std::function<void()> fn;
    std::promise<void> done;
  };
  // Lives on this stack frame and is passed by address; the wait below keeps it there until fn has
  // run.
  Job job{std::move(fn), {}};
  auto done = job.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* j = static_cast<Job*>(data);
        j->fn();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &job);
  done.wait();
}

Result<Variant> BluezBus::call(const std::string& path, const char* iface, const char* method, GVariant* args,
                               int timeout_ms) {
  return call_with_fds(path, iface, method, args, timeout_ms, nullptr);
}

// If out_fds is given, any list stored there belongs to the caller, who has to unref it.
Result<Variant> BluezBus::call_with_fds(const std::string& path, const char* iface, const char* method,
                                        GVariant* args, int timeout_ms, GUnixFDList** out_fds) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, kBluezName, path.c_str(), iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
      nullptr, out_fds, nullptr, &error);
  if (!reply) return CoreError::message(take_error_text(error));
  return Variant(reply);
}

Result<Variant> BluezBus::managed_objects() {
  auto reply = call("/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr);
  if (!reply) return std::move(reply).error();
  // The reply is a tuple holding one dictionary. The child carries its own reference, so it
  // outlives the tuple.
  return Variant(g_variant_get_child_value(reply->get(), 0));
}

Result<Variant> BluezBus::property(const std::string& path, const char* iface, const char* name) {
  auto reply = call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
  if (!reply) return std::move(reply).error();
  // Get answers with a variant inside a tuple, so two layers come off. Each step returns a new
  // reference, and the box is released by hand because only the inner value is returned.
  GVariant* boxed = g_variant_get_child_value(reply->get(), 0);
  Variant inner(g_variant_get_variant(boxed));
  g_variant_unref(boxed);
  return inner;
}

namespace {

GVariant* discovery_filter(const std::string& transport) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "Transport", g_variant_new_string(transport.c_str()));
  return g_variant_new("(a{sv})", &b);
}

}  // namespace

Result<void> BluezBus::hold_discovery(const std::string& adapter, const std::string& transport) {
  // Held through the blocking calls, so that a last release cannot slip its StopDiscovery between
  // another user's start and count.
  std::lock_guard lock(discovery_mutex_);
  DiscoveryUse& use = discovery_[adapter];
  // With "le" held, a request for "bredr" gives "auto"; from then on "auto" differs from either
  // name and stays. A first hold gets exactly what it asked for.
  const std::string wanted = use.holds > 0 && use.transport != transport ? "auto" : transport;
  if (use.holds > 0) {
    // An adapter that went away or was switched off meanwhile has forgotten the discovery.
    auto running = property(adapter, kAdapterIface, "Discovering");
    // A failed read or a false value falls through to a fresh start below, which keeps the holds
    // already counted and adds this one.
    if (running && g_variant_is_of_type(running->get(), G_VARIANT_TYPE_BOOLEAN) &&
        g_variant_get_boolean(running->get())) {
      if (wanted != use.transport) {
        auto widened = call(adapter, kAdapterIface, "SetDiscoveryFilter", discovery_filter(wanted));
        if (!widened) return std::move(widened).error();
        use.transport = wanted;
      }
      ++use.holds;
      return ok();
    }
  }
  auto filtered = call(adapter, kAdapterIface, "SetDiscoveryFilter", discovery_filter(wanted));
  if (!filtered) {
    // The lookup above created the entry; with no holds it goes again, so a later release finds
    // nothing to stop.
    if (use.holds == 0) discovery_.erase(adapter);
    return std::move(filtered).error();
  }
  auto started = call(adapter, kAdapterIface, "StartDiscovery", nullptr);
  // "InProgress" counts as success, since the discovery is then already running.
  if (!started && started.error().plain_text().find("InProgress") == std::string::npos) {
    if (use.holds == 0) discovery_.erase(adapter);
    return std::move(started).error();
  }
  use.transport = wanted;
  ++use.holds;
  return ok();
}

void BluezBus::release_discovery(const std::string& adapter) {
  std::lock_guard lock(discovery_mutex_);
  auto it = discovery_.find(adapter);
  if (it == discovery_.end()) return;
  // With two holds, the first release only lowers the count to 1. The filter is not narrowed
  // again, so "auto" lasts until the final release.
  if (--it->second.holds > 0) return;
  discovery_.erase(it);
  // Gone or already stopped by the adapter: nothing is left to stop.
  (void)call(adapter, kAdapterIface, "StopDiscovery", nullptr);
}

Result<void> BluezBus::set_property(const std::string& path, const char* iface, const char* name,
                                    GVariant* value) {
  auto reply =
      call(path, "org.freedesktop.DBus.Properties", "Set", g_variant_new("(ssv)", iface, name, value));
  if (!reply) return std::move(reply).error();
  return ok();
}

std::uint64_t BluezBus::add_listener(Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  // Ids only count up, so an old id cannot remove a newer listener.
  const std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void BluezBus::remove_listener(std::uint64_t id) {
  // A dispatch under way works on its own copy, so the listener may still run once after this
  // returns, and what it captured must last that long.
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

void BluezBus::dispatch(const BusSignal& signal) {
  std::vector<Listener> copy;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto& [id, l] : listeners_) copy.push_back(l);
  }
  // Called without the lock, so a listener may add or remove listeners. One of them may also drop
  // the last owner of the bus, so no member may be used after this loop.
  for (auto& l : copy) l(signal);
}

void BluezBus::on_signal(GDBusConnection*, const gchar*, const gchar* path, const gchar* iface,
                         const gchar* member, GVariant* params, gpointer self) {
  auto* bus = static_cast<BluezBus*>(self);
  if (g_strcmp0(member, "NameOwnerChanged") == 0) {
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    // The "&s" formats lend pointers into params; they are not freed and end with it.
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // An owner going from ":1.5" to "" means bluetoothd left. A new, non-empty owner is not passed
    // on to listeners.
    if (g_strcmp0(name, kBluezName) == 0 && new_owner && *new_owner == '\0') {
      bus->dispatch(BusSignal{"/", "", "Vanished", nullptr});
    }
    return;
  }
  bus->dispatch(BusSignal{path ? path : "", iface ? iface : "", member ? member : "", params});
}

void BluezBus::on_closed(GDBusConnection*, gboolean, GError*, gpointer self) {
  static_cast<BluezBus*>(self)->dispatch(BusSignal{"/", "", "Closed", nullptr});
}

std::string string_prop(GVariant* props, const char* name) {
  const gchar* value = nullptr;
  // A lookup fails on a type mismatch, so object paths, typed "o", need the second try. The lent
  // text is copied into the returned string.
  if (props && g_variant_lookup(props, name, "&s", &value) && value) return value;
  if (props && g_variant_lookup(props, name, "&o", &value) && value) return value;
  return {};
}

bool bool_prop(GVariant* props, const char* name, bool fallback) {
  gboolean value = FALSE;
  // The fallback covers a null dictionary, a missing key and a value of another type alike.
  if (props && g_variant_lookup(props, name, "b", &value)) return value != FALSE;
  return fallback;
}

std::optional<std::int16_t> int16_prop(GVariant* props, const char* name) {
  gint16 value = 0;
  // An empty result keeps a missing value apart from a real 0.
  if (props && g_variant_lookup(props, name, "n", &value)) return value;
  return std::nullopt;
}

std::vector<std::string> string_list_prop(GVariant* props, const char* name) {
  std::vector<std::string> out;
  GVariant* list = props ? g_variant_lookup_value(props, name, G_VARIANT_TYPE("as")) : nullptr;
  if (!list) return out;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* item = nullptr;
  while (g_variant_iter_next(&iter, "&s", &item)) out.emplace_back(item);
  // Released only after the loop, because the items point into the list until they are copied.
  g_variant_unref(list);
  return out;
}

}  // namespace tarvelin::bt::bluez

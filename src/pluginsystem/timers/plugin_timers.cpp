/*
 * Splits a timer in two: the callback is kept in a map of its plug-in's state, while the queue
 * holds an entry with the plug-in's name, the id and the delay. Setting a timer writes both under
 * one borrow of the manager. Clearing removes only the callback, so the queued entry still comes
 * due and fire_timer then finds nothing to call.
 */
#include "pluginsystem/timers/plugin_timers.hpp"

#include <cmath>
#include <limits>

#include "pluginsystem/thread/plugin_thread.hpp"

namespace tarvelin::plugins {
namespace {

std::uint64_t delay_of(std::span<JSCValue* const> args) {
  if (args.size() < 2 || !jsc_value_is_number(args[1])) return 0;
  double d = jsc_value_to_double(args[1]);
  if (!(d > 0)) return 0;  // negative and NaN
  // As a double this literal rounds up to 2^64, so whatever passes the test fits the cast below,
  // which drops fractions: 0.9 becomes 0.
  if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(d);
}

std::uint32_t id_of(double d) {
  // The counter starts at 1, so 0 stands for no timer; 7.9 is cut to timer 7.
  if (!(d > 0)) return 0;
  if (d >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(d);
}

NativeResult add_timer(bool repeat, const std::string& plugin, JSCContext* ctx,
                       std::span<JSCValue* const> args) {
  if (args.empty() || !jsc_value_is_function(args[0])) return CoreError::message("1st arg must be function");
  const std::uint64_t delay = delay_of(args);
  const std::uint32_t id = NEXT_TIMER_ID.fetch_add(1);
  // Two results are nested: the outer one fails when the manager cannot be reached, the inner one
  // when the plug-in is unknown.
  auto stored = with_plugin_manager([&](PluginManager& m) -> Result<void> {
    Plugin* p = m.find_plugin(plugin);
    if (!p) return CoreError::message("plugin not found");
    JsValue fn = JsValue::share(args[0]);
    if (repeat) {
      // fire_timer does not read the delay stored here; rescheduling uses the one in the queue
      // entry.
      p->state.intervals.insert_or_assign(id, std::pair{std::move(fn), delay});
    } else {
      p->state.timeouts.insert_or_assign(id, std::move(fn));
    }
    m.timers().schedule(plugin, id, repeat, delay);
    return {};
  });
  if (!stored.ok()) return stored.error();
  if (!stored->ok()) return stored->error();
  return JsValue::adopt(jsc_value_new_number(ctx, id));
}

// Ids are shared, so all plug-ins are searched, but only in the map of the matching kind:
// clearTimeout leaves an interval running. An unknown id changes nothing.
NativeResult clear_timer(bool repeat, JSCContext* ctx, std::span<JSCValue* const> args) {
  JsValue undefined = JsValue::adopt(jsc_value_new_undefined(ctx));
  if (args.empty() || !jsc_value_is_number(args[0])) return undefined;
  const std::uint32_t id = id_of(jsc_value_to_double(args[0]));
  // The removed callbacks are released after the borrow, outside the map walk.
  std::vector<JsValue> released;
  (void)with_plugin_manager([&](PluginManager& m) {
    for (auto& [name, p] : m.plugins()) {
      if (repeat) {
        if (auto it = p->state.intervals.find(id); it != p->state.intervals.end()) {
          released.push_back(std::move(it->second.first));
          p->state.intervals.erase(it);
        }
      } else if (auto it = p->state.timeouts.find(id); it != p->state.timeouts.end()) {
        released.push_back(std::move(it->second));
        p->state.timeouts.erase(it);
      }
    }
  });
  return undefined;
}

}  // namespace

std::atomic<std::uint32_t> NEXT_TIMER_ID{1};

Result<void> install_timer_functions(const JsKit& kit, const std::string& plugin) {
  JsValue global = JsValue::adopt(jsc_context_get_global_object(kit.context()));
  struct Spec {
    const char* name;
    unsigned length;
    NativeHandler handler;
  };
  const Spec specs[] = {
      {"setTimeout", 2, [plugin](JSCContext* c, auto args) { return add_timer(false, plugin, c, args); }},
      {"clearTimeout", 1, [](JSCContext* c, auto args) { return clear_timer(false, c, args); }},
      {"setInterval", 2, [plugin](JSCContext* c, auto args) { return add_timer(true, plugin, c, args); }},
      {"clearInterval", 1, [](JSCContext* c, auto args) { return clear_timer(true, c, args); }},
  };
  for (const auto& s : specs) {
    auto fn = kit.native_function(s.name, s.length, NativeKind::kSync, s.handler);
    if (!fn.ok()) return fn.error();
    kit.define(global.get(), s.name, fn->get(), true, false, true);
  }
  return {};
}

void fire_timer(PluginManager& manager, const TimerFire& fire) {
  Plugin* p = manager.find_plugin(fire.plugin);
  if (!p) return;
  JsValue callback;
  if (fire.repeat) {
    auto it = p->state.intervals.find(fire.id);
    if (it == p->state.intervals.end()) return;  // cleared: the interval ends here
    // Copied, not moved: the map needs it for later fires, and this copy outlasts a callback that
    // clears its own interval.
    callback = it->second.first;
    // Queued before the call, so an interval cleared by its own callback leaves an entry that
    // finds no callback and ends there.
    manager.timers().reschedule(fire, JobClock::now());
  } else {
    auto it = p->state.timeouts.find(fire.id);
    if (it == p->state.timeouts.end()) return;
    callback = std::move(it->second);
    p->state.timeouts.erase(it);
  }
  // The result and a throw are dropped; promise reactions run as the call returns.
  (void)p->call(callback.get(), {});
}

}  // namespace tarvelin::plugins

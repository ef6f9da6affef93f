#pragma once
// setTimeout, clearTimeout, setInterval and clearInterval of a plug-in context. The callbacks live in the
// plug-in's two timer maps; the fires wait in the plug-in thread's timer queue and run between its jobs.

#include <atomic>
#include <cstdint>
#include <string>

#include "lib/error.hpp"
#include "pluginsystem/js/js_kit.hpp"
#include "pluginsystem/timers/timer_queue.hpp"

namespace tarvelin::plugins {

class PluginManager;

// Shared by every plug-in, so a timer id names one timer whichever plug-in made it; starts at 1.
extern std::atomic<std::uint32_t> NEXT_TIMER_ID;

// Defines the four functions on the global object of `kit`'s context for the plug-in `plugin`.
Result<void> install_timer_functions(const JsKit& kit, const std::string& plugin);

// Runs one due fire: calls the callback when the timer is still registered (a one-shot timer is removed
// first) and queues an interval's next fire; a throwing callback is dropped silently.
void fire_timer(PluginManager& manager, const TimerFire& fire);

}  // namespace tarvelin::plugins

#pragma once
// The connection's meter task: once a second (the first tick at once, late ticks caught up) the two
// rates go to the front end as "network-speed" {write, read}; ends on DISCONNECT_BROADCAST.

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>

#include "lib/async/broadcast.hpp"
#include "lib/async/disconnect.hpp"
#include "miwear/network_stack/meter/bandwidth_meter.hpp"
#include "records/progress_records.hpp"

namespace tarvelin::network_stack {

// Where the figures go; the default emits "network-speed" to every window while a shell is set.
using SpeedSink = std::function<void(const NetWorkSpeed&)>;
void emit_network_speed(const NetWorkSpeed& speed);

// `disconnect` must be subscribed before the task is started, so a disconnect right after the start
// is not missed.
asio::awaitable<void> run_bandwidth_meter(SharedMeter write, SharedMeter read,
                                          std::chrono::nanoseconds window,
                                          async::BroadcastReceiver<async::DisconnectNotice> disconnect,
                                          SpeedSink sink = emit_network_speed,
                                          std::chrono::nanoseconds period = std::chrono::seconds(1));

}  // namespace tarvelin::network_stack

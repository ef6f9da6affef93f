#pragma once
// DISCONNECT_BROADCAST: tells every per-connection task that the connected device went away.
// Only the sending end lives in the global; each task that must stop subscribes a receiver of its own.
// A subscriber treats a message, a lag report and a closed channel alike: the device is gone.

#include <cstddef>

#include "lib/async/broadcast.hpp"

namespace tarvelin::async {

struct DisconnectNotice {};

inline constexpr std::size_t kDisconnectBroadcastSlots = 16;

// Created on first use with 16 slots; never destroyed.
BroadcastSender<DisconnectNotice>& DISCONNECT_BROADCAST();

}  // namespace tarvelin::async

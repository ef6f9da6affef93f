/*
 * Concurrent first callers share one sender, since C++ initialises a function-local static once.
 */
#include "lib/async/disconnect.hpp"

namespace tarvelin::async {

BroadcastSender<DisconnectNotice>& DISCONNECT_BROADCAST() {
  static auto* sender = new BroadcastSender<DisconnectNotice>(kDisconnectBroadcastSlots);
  return *sender;
}

}  // namespace tarvelin::async

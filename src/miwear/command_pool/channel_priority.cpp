/*
 * Ranks channels by their place in a replaceable shared list and turns that rank into a queue
 * position. Readers copy the list under a shared lock, so a replace never changes a list in use.
 */
#include "miwear/command_pool/channel_priority.hpp"

#include <algorithm>
#include <mutex>

#include "tools/command_slot.hpp"

namespace tarvelin::miwear {

namespace {

// With [2, 1, 7], channel 1 gives 1 and an unlisted channel gives 3.
std::size_t priority_in(const std::vector<std::uint8_t>& list, DataChannel channel) {
  auto it = std::find(list.begin(), list.end(), static_cast<std::uint8_t>(channel));
  return static_cast<std::size_t>(it - list.begin());
}

}  // namespace

std::vector<std::uint8_t> ChannelPriorityList::snapshot() const {
  std::shared_lock lock(mutex_);
  return channels_;
}

void ChannelPriorityList::replace(std::vector<std::uint8_t> channels) {
  std::unique_lock lock(mutex_);
  channels_ = std::move(channels);
}

ChannelPriorityList& CHANNEL_PRIORITY() {
  // Never deleted, so it stays usable during static destruction.
  static auto* list = new ChannelPriorityList({2, 1, 7});
  return *list;
}

std::size_t channel_priority(DataChannel channel) {
  return priority_in(CHANNEL_PRIORITY().snapshot(), channel);
}

std::size_t command_pool_find_slot(const std::deque<PooledCommand>& queue, DataChannel channel) {
  if (queue.empty()) return 0;  // the usual case (one mass part at a time): no copy of the list
  const auto list = CHANNEL_PRIORITY().snapshot();
  // Queued priorities 0, 1, 1, 3 and a new 1 give slot 3.
  return tarvelin::command_pool_find_slot(queue, priority_in(list, channel), [&](const PooledCommand& c) {
    return priority_in(list, c.channel);
  });
}

}  // namespace tarvelin::miwear

#include "miwear/command_pool/channel_priority.hpp"

#include <algorithm>
#include <mutex>

namespace tarvelin::miwear {

namespace {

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
  static auto* list = new ChannelPriorityList({2, 1, 7});
  return *list;
}

std::size_t channel_priority(DataChannel channel) {
  return priority_in(CHANNEL_PRIORITY().snapshot(), channel);
}

std::size_t command_pool_find_slot(const std::deque<PooledCommand>& queue, DataChannel channel) {
  const auto list = CHANNEL_PRIORITY().snapshot();
  const std::size_t p = priority_in(list, channel);
  for (std::size_t i = queue.size(); i > 0; --i) {
    if (priority_in(list, queue[i - 1].channel) <= p) return i;
  }
  return 0;
}

}  // namespace tarvelin::miwear

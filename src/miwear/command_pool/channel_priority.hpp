#pragma once
// CHANNEL_PRIORITY: the order in which the pool writes channels, most urgent first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <vector>

#include "miwear/command_pool/pooled_command.hpp"

namespace tarvelin::miwear {

class ChannelPriorityList {
 public:
  explicit ChannelPriorityList(std::vector<std::uint8_t> channels) : channels_(std::move(channels)) {}
  std::vector<std::uint8_t> snapshot() const;
  void replace(std::vector<std::uint8_t> channels);

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::uint8_t> channels_;
};

// Process-wide, created on first use with [2, 1, 7]: Mass, then Pb, then NetWork.
ChannelPriorityList& CHANNEL_PRIORITY();

// The channel's index in CHANNEL_PRIORITY, or the list's length for a channel not in it; smaller is more
// urgent. Every channel outside the list shares the least urgent value.
std::size_t channel_priority(DataChannel channel);

// Where a command for `channel` goes: right after the last queued command whose priority is at most
// the new one's, or at the front when there is none. The queue stays sorted by priority and equal
// priorities keep their push order. Reads CHANNEL_PRIORITY once.
std::size_t command_pool_find_slot(const std::deque<PooledCommand>& queue, DataChannel channel);

}  // namespace tarvelin::miwear

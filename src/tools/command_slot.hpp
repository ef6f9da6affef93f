#pragma once
// Where a new command goes in the device's priority-ordered command queue.

#include <cstddef>
#include <deque>
#include <functional>

namespace tarvelin {

// The queue holds commands in priority order (a lower value is more urgent). Returns the index right behind
// the last queued command whose priority is less than or equal to `priority`, or 0 when there is none: equal
// priorities keep their arrival order and a more urgent command overtakes less urgent ones.
template <class Command, class PriorityOf>
requires std::invocable<PriorityOf&, const Command&> std::size_t command_pool_find_slot(
    const std::deque<Command>& queue, std::size_t priority, PriorityOf priority_of) {
  for (std::size_t i = queue.size(); i > 0; --i) {
    if (static_cast<std::size_t>(std::invoke(priority_of, queue[i - 1])) <= priority) return i;
  }
  return 0;
}

}  // namespace tarvelin

#pragma once
// Orders the saves of numbered copies of a record: one write at a time, and a copy older than one already
// handed to the file is dropped instead of written over it.

#include <cstdint>
#include <mutex>

#include "lib/error.hpp"

namespace tarvelin {

class SaveSequencer {
 public:
  // Runs write() for the copy numbered `number` (numbers grow with each change) unless a copy with a
  // number at least as high was already written or attempted; a dropped copy counts as saved.
  template <class F>
  Result<void> write_numbered(std::uint64_t number, F&& write) {
    std::lock_guard lock(mutex_);
    if (number <= newest_) return ok();
    newest_ = number;
    return write();
  }

  // Runs write() for a copy outside the numbering, still one write at a time.
  template <class F>
  Result<void> write_unnumbered(F&& write) {
    std::lock_guard lock(mutex_);
    return write();
  }

 private:
  std::mutex mutex_;
  std::uint64_t newest_ = 0;
};

}  // namespace tarvelin

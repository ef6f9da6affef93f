#pragma once
// A process-wide cell that goes from empty to set exactly once; reads never block.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lib/error.hpp"

namespace tarvelin {

template <class T>
class SetOnce {
 public:
  explicit SetOnce(const char* name) : name_(name) {}
  SetOnce(const SetOnce&) = delete;
  SetOnce& operator=(const SetOnce&) = delete;

  // Stores the value if the cell is empty; returns false (and drops the value) if it was already set.
  bool set(T value) {
    std::lock_guard lock(m_);
    if (ptr_.load(std::memory_order_acquire)) return false;
    storage_ = std::make_unique<T>(std::move(value));
    ptr_.store(storage_.get(), std::memory_order_release);
    return true;
  }

  // The value, or nullptr while the cell is empty.
  const T* get() const noexcept { return ptr_.load(std::memory_order_acquire); }
  T* get_mut() noexcept { return ptr_.load(std::memory_order_acquire); }
  bool is_set() const noexcept { return get() != nullptr; }

  // The value, or the conventional error for a global read before its init step.
  Result<T> require() const {
    if (const T* v = get()) return *v;
    return CoreError::message(std::string(name_) + " not set; did you forget to call init()?");
  }

  const char* name() const noexcept { return name_; }

 private:
  const char* name_;
  std::mutex m_;
  std::unique_ptr<T> storage_;
  std::atomic<T*> ptr_{nullptr};
};

}  // namespace tarvelin

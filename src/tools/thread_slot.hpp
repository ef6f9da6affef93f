#pragma once
// A per-thread slot for a value that one thread owns (the plug-in thread's manager), lent out one borrow at a
// time.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace tarvelin {

template <class T>
class ThreadSlot {
 public:
  // Stores `value` in the calling thread's slot. Storing while the slot is borrowed is a programming error.
  static void put(T value) {
    auto& s = state();
    if (s.borrowed) fatal("ThreadSlot: put while borrowed");
    s.value = std::move(value);
  }

  // Runs `op` on the calling thread's value. Empty slot: nullopt (false for an `op` without a result).
  // A second borrow while one is active is a programming error.
  template <class F>
  static auto with(F&& op) {
    using R = std::invoke_result_t<F, T&>;
    auto& s = state();
    if (s.borrowed) fatal("ThreadSlot: already borrowed");
    if constexpr (std::is_void_v<R>) {
      if (!s.value) return false;
      Borrow b(s);
      std::invoke(std::forward<F>(op), *s.value);
      return true;
    } else {
      if (!s.value) return std::optional<R>();
      Borrow b(s);
      return std::optional<R>(std::invoke(std::forward<F>(op), *s.value));
    }
  }

  static bool is_set() { return state().value.has_value(); }

 private:
  struct State {
    std::optional<T> value;
    bool borrowed = false;
  };
  struct Borrow {
    explicit Borrow(State& s) : s_(s) { s_.borrowed = true; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { s_.borrowed = false; }
    State& s_;
  };
  static State& state() {
    thread_local State s;
    return s;
  }
  [[noreturn]] static void fatal(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
};

}  // namespace tarvelin

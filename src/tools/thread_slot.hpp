#pragma once
// A per-thread slot for a value that one thread owns (the plug-in thread's manager). Borrows nest: code that
// runs inside a borrow (a native function called from a plug-in's script during a job) gets the same value,
// which is sound because only this thread ever reaches it and a borrower keeps no reference into it across
// the code it calls.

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
  // Stores `value` in the calling thread's slot. Replacing the value under a borrower is a programming error.
  static void put(T value) {
    auto& s = state();
    if (s.borrowed) fatal("ThreadSlot: put while borrowed");
    s.value = std::move(value);
  }

  // Runs `op` on the calling thread's value, also inside another borrow. Empty slot: nullopt (false for an
  // `op` without a result).
  template <class F>
  static auto with(F&& op) {
    using R = std::invoke_result_t<F, T&>;
    auto& s = state();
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
    int borrowed = 0;  // depth of the nested borrows
  };
  struct Borrow {
    explicit Borrow(State& s) : s_(s) { ++s_.borrowed; }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { --s_.borrowed; }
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

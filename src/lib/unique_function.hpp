#pragma once
// UniqueFunction: a move-only callable box, so that a job may own move-only values (a one-shot reply sender).
//
// Contract:
// - Holds any callable of the signature that is move-constructible; copying is not offered.
// - Calling an empty box is a programming error and aborts.
// - Destroying the box destroys the callable and what it captured, whether or not it was called.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>

namespace tarvelin {

template <class Sig>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  template <class F, std::enable_if_t<!std::is_same_v<std::decay_t<F>, UniqueFunction> &&
                                          std::is_invocable_r_v<R, std::decay_t<F>&, Args...>,
                                      int> = 0>
  UniqueFunction(F&& f)  // NOLINT(google-explicit-constructor)
      : box_(std::make_unique<Box<std::decay_t<F>>>(std::forward<F>(f))) {}
  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;

  explicit operator bool() const noexcept { return box_ != nullptr; }

  R operator()(Args... args) {
    if (!box_) {
      std::fputs("UniqueFunction: called while empty\n", stderr);
      std::abort();
    }
    return box_->call(std::forward<Args>(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual R call(Args... args) = 0;
  };
  template <class F>
  struct Box final : Base {
    explicit Box(F&& f) : fn(std::move(f)) {}
    explicit Box(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Base> box_;
};

}  // namespace tarvelin

#pragma once
// A message held on the heap, so that a struct can hold a message whose type is only declared where
// the struct is: users of the envelope then do not compile the messages of services they never read.

namespace tarvelin::pb {

// Behaves like a T held by value: a new box holds a new T with its defaults, copies are deep and
// comparison compares the values. The functions that need the whole T are defined in
// pb/boxed_impl.hpp and instantiated once, beside T's own functions.
// A box that was moved from holds nothing; it may only be assigned to or destroyed.
template <class T>
class Boxed {
 public:
  Boxed();
  explicit Boxed(T value);
  Boxed(const Boxed& other);
  Boxed(Boxed&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
  Boxed& operator=(const Boxed& other);
  Boxed& operator=(Boxed&& other) noexcept {
    T* held = p_;
    p_ = other.p_;
    other.p_ = held;
    return *this;
  }
  ~Boxed();

  T& operator*() noexcept { return *p_; }
  const T& operator*() const noexcept { return *p_; }
  T* operator->() noexcept { return p_; }
  const T* operator->() const noexcept { return p_; }

  bool operator==(const Boxed& other) const;

 private:
  T* p_;
};

}  // namespace tarvelin::pb

#pragma once
// Oneofs keyed by field number: a Oneof holds no member or one Member<N, T>, so two members of one
// type stay apart. A member held in a Boxed<T> is reached as a T like any other.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "pb/boxed.hpp"

namespace tarvelin::pb {

template <std::uint32_t N, class T>
struct Member {
  static constexpr std::uint32_t kField = N;
  using Value = T;
  T value{};
  bool operator==(const Member&) const = default;
};

namespace detail {

template <std::size_t I, class T>
struct Indexed {
  using type = T;
};
template <class Seq, class... Ts>
struct IndexedAll;
template <std::size_t... Is, class... Ts>
struct IndexedAll<std::index_sequence<Is...>, Ts...> : Indexed<Is + 1, Ts>... {};
// Finds the base Indexed<I, T> by overload resolution: one step whatever the number of types.
template <std::size_t I, class T>
Indexed<I, T> pick(const Indexed<I, T>&);

template <class T>
void destroy_as(void* p) noexcept {
  static_cast<T*>(p)->~T();
}
template <class T>
void copy_as(void* to, const void* from) {
  ::new (to) T(*static_cast<const T*>(from));
}
template <class T>
void move_as(void* to, void* from) noexcept {
  ::new (to) T(std::move(*static_cast<T*>(from)));
}
template <class T>
bool equal_as(const void* a, const void* b) {
  return *static_cast<const T*>(a) == *static_cast<const T*>(b);
}

template <class T>
T& unbox(T& v) noexcept {
  return v;
}
template <class T>
T& unbox(Boxed<T>& v) noexcept {
  return *v;
}
template <class T>
const T& unbox(const Boxed<T>& v) noexcept {
  return *v;
}

}  // namespace detail

// At most one of Members, each a Member<N, T>. index() is 0 when no member is held and i when the
// i-th of Members (counting from 1) is. Unlike std::variant, copying, moving, comparing and
// destroying go through one table of functions per operation, so a oneof of many members costs
// the compiler one small function per member and operation, not a nested visit.
template <class... Members>
class Oneof {
  static_assert(sizeof...(Members) > 0);
  static_assert((std::is_nothrow_move_constructible_v<Members> && ...));

 public:
  static constexpr std::size_t kMembers = sizeof...(Members);
  // The field number of each member, in index order.
  static constexpr std::array<std::uint32_t, kMembers> kFields = {Members::kField...};

  // The member type at index I (1 to kMembers).
  template <std::size_t I>
  using Alt = typename decltype(detail::pick<I>(
      std::declval<detail::IndexedAll<std::index_sequence_for<Members...>, Members...>>()))::type;

  Oneof() noexcept {}
  Oneof(const Oneof& other) { copy_from(other); }
  Oneof(Oneof&& other) noexcept { move_from(other); }
  // A copy that throws leaves this oneof empty.
  Oneof& operator=(const Oneof& other) {
    if (this != &other) {
      reset();
      copy_from(other);
    }
    return *this;
  }
  Oneof& operator=(Oneof&& other) noexcept {
    if (this != &other) {
      reset();
      move_from(other);
    }
    return *this;
  }
  ~Oneof() { reset(); }

  [[nodiscard]] std::size_t index() const noexcept { return index_; }

  // The member at index I if it is held, else nullptr.
  template <std::size_t I>
  Alt<I>* get_if() noexcept {
    return index_ == I ? std::launder(reinterpret_cast<Alt<I>*>(storage_)) : nullptr;
  }
  template <std::size_t I>
  const Alt<I>* get_if() const noexcept {
    return index_ == I ? std::launder(reinterpret_cast<const Alt<I>*>(storage_)) : nullptr;
  }

  // Replaces the held member by the member at index I built from args; if building throws, the
  // oneof is left empty.
  template <std::size_t I, class... Args>
  Alt<I>& emplace(Args&&... args) {
    reset();
    auto* m = ::new (static_cast<void*>(storage_)) Alt<I>(std::forward<Args>(args)...);
    index_ = I;
    return *m;
  }

  void reset() noexcept {
    if (index_ != 0) kDestroy[index_ - 1](storage_);
    index_ = 0;
  }

  bool operator==(const Oneof& other) const {
    return index_ == other.index_ && (index_ == 0 || kEqual[index_ - 1](storage_, other.storage_));
  }

 private:
  static constexpr void (*kDestroy[])(void*) noexcept = {&detail::destroy_as<Members>...};
  static constexpr void (*kCopy[])(void*, const void*) = {&detail::copy_as<Members>...};
  static constexpr void (*kMove[])(void*, void*) noexcept = {&detail::move_as<Members>...};
  static constexpr bool (*kEqual[])(const void*, const void*) = {&detail::equal_as<Members>...};

  void copy_from(const Oneof& other) {
    if (other.index_ == 0) return;
    kCopy[other.index_ - 1](storage_, other.storage_);
    index_ = other.index_;
  }
  void move_from(Oneof& other) noexcept {
    if (other.index_ == 0) return;
    kMove[other.index_ - 1](storage_, other.storage_);
    index_ = other.index_;
  }

  alignas(Members...) unsigned char storage_[std::max({sizeof(Members)...})];
  std::uint32_t index_ = 0;
};

// The index of the member with field number N; a compile error if there is none.
template <std::uint32_t N, class V>
constexpr std::size_t member_index() noexcept {
  constexpr std::size_t i = [] {
    for (std::size_t k = 0; k < V::kMembers; ++k) {
      if (V::kFields[k] == N) return k + 1;
    }
    return std::size_t{0};
  }();
  static_assert(i != 0, "the oneof has no member with this field number");
  return i;
}

// The held member's value if it is member N, else nullptr.
template <std::uint32_t N, class V>
auto* get_if(V& oneof) noexcept {
  auto* m = oneof.template get_if<member_index<N, std::remove_const_t<V>>()>();
  return m != nullptr ? &detail::unbox(m->value) : nullptr;
}

// Replaces whatever the oneof holds by member N built from args (its defaults when none); returns it.
template <std::uint32_t N, class V, class... Args>
auto& emplace(V& oneof, Args&&... args) {
  constexpr std::size_t i = member_index<N, V>();
  using Alt = typename V::template Alt<i>;
  return detail::unbox(
      oneof.template emplace<i>(Alt{typename Alt::Value(std::forward<Args>(args)...)}).value);
}

// The field number of the held member, 0 when the oneof is empty.
template <class V>
std::uint32_t member_field(const V& oneof) noexcept {
  const std::size_t i = oneof.index();
  return i != 0 ? V::kFields[i - 1] : 0;
}

}  // namespace tarvelin::pb

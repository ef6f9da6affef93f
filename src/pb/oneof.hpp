#pragma once
// Oneofs as variants keyed by field number: alternative 0 is "no member", every other alternative is
// a Member<N, T>, so two members of one type stay apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace tarvelin::pb {

template <std::uint32_t N, class T>
struct Member {
  static constexpr std::uint32_t kField = N;
  using Value = T;
  T value{};
  bool operator==(const Member&) const = default;
};

namespace detail {

template <class A>
constexpr std::uint32_t field_of() noexcept {
  if constexpr (std::is_same_v<A, std::monostate>) {
    return 0;
  } else {
    return A::kField;
  }
}

template <std::uint32_t N, class V, std::size_t... I>
constexpr std::size_t find_member(std::index_sequence<I...>) noexcept {
  std::size_t found = 0;
  ((found = (I != 0 && field_of<std::variant_alternative_t<I, V>>() == N) ? I : found), ...);
  return found;
}

template <class V, std::size_t... I>
constexpr std::array<std::uint32_t, sizeof...(I)> member_fields(std::index_sequence<I...>) noexcept {
  return {field_of<std::variant_alternative_t<I, V>>()...};
}

}  // namespace detail

// The variant index of the member with field number N; a compile error if there is none.
template <std::uint32_t N, class V>
constexpr std::size_t member_index() noexcept {
  constexpr std::size_t i = detail::find_member<N, V>(std::make_index_sequence<std::variant_size_v<V>>{});
  static_assert(i != 0, "the oneof has no member with this field number");
  return i;
}

// The held member's value if it is member N, else nullptr.
template <std::uint32_t N, class V>
auto* get_if(V& oneof) noexcept {
  auto* m = std::get_if<member_index<N, std::remove_const_t<V>>()>(&oneof);
  return m != nullptr ? &m->value : nullptr;
}

// Replaces whatever the oneof holds by member N built from args (its defaults when none); returns it.
template <std::uint32_t N, class V, class... Args>
auto& emplace(V& oneof, Args&&... args) {
  constexpr std::size_t i = member_index<N, V>();
  using Alt = std::variant_alternative_t<i, V>;
  return oneof.template emplace<i>(Alt{typename Alt::Value(std::forward<Args>(args)...)}).value;
}

// The field number of the held member, 0 when the oneof is empty.
template <class V>
std::uint32_t member_field(const V& oneof) noexcept {
  static constexpr auto kFields =
      detail::member_fields<V>(std::make_index_sequence<std::variant_size_v<V>>{});
  const std::size_t i = oneof.index();
  return i < kFields.size() ? kFields[i] : 0;
}

}  // namespace tarvelin::pb

#pragma once
// Value codecs (one per protobuf type) and the field-level steps that generated messages are built
// from. Each codec gives the encoded length of a value, writes it, and reads it after the caller
// has checked the wire type.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pb/boxed.hpp"
#include "pb/oneof.hpp"
#include "pb/reader.hpp"
#include "pb/size_cache.hpp"
#include "pb/varint.hpp"
#include "pb/wire_type.hpp"
#include "pb/writer.hpp"

namespace tarvelin::pb {

// The in-memory form of a bytes field.
using Bytes = std::vector<std::uint8_t>;

namespace codec {

template <class T>
struct VarintCodec {
  using Value = T;
  static constexpr WireType kWire = WireType::Varint;
  static constexpr bool kPackable = true;
};

struct Int32 : VarintCodec<std::int32_t> {
  static std::size_t len(Value v) noexcept { return varint_len(sign_extend(v)); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_varint(p, sign_extend(v)); }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = static_cast<Value>(static_cast<std::uint32_t>(x));
    return true;
  }
};

struct Int64 : VarintCodec<std::int64_t> {
  static std::size_t len(Value v) noexcept { return varint_len(static_cast<std::uint64_t>(v)); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept {
    return put_varint(p, static_cast<std::uint64_t>(v));
  }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = static_cast<Value>(x);
    return true;
  }
};

struct UInt32 : VarintCodec<std::uint32_t> {
  static std::size_t len(Value v) noexcept { return varint_len(v); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_varint(p, v); }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = static_cast<Value>(x);
    return true;
  }
};

struct UInt64 : VarintCodec<std::uint64_t> {
  static std::size_t len(Value v) noexcept { return varint_len(v); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_varint(p, v); }
  static bool get(Reader& r, Value& v, int) noexcept { return r.read_varint(v); }
};

struct SInt32 : VarintCodec<std::int32_t> {
  static std::size_t len(Value v) noexcept { return varint_len(zigzag32(v)); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_varint(p, zigzag32(v)); }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = unzigzag32(static_cast<std::uint32_t>(x));
    return true;
  }
};

struct SInt64 : VarintCodec<std::int64_t> {
  static std::size_t len(Value v) noexcept { return varint_len(zigzag64(v)); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_varint(p, zigzag64(v)); }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = unzigzag64(x);
    return true;
  }
};

struct Bool : VarintCodec<bool> {
  static std::size_t len(Value) noexcept { return 1; }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept { return put_byte(p, v ? 1 : 0); }
  static bool get(Reader& r, Value& v, int) noexcept {
    std::uint64_t x;
    if (!r.read_varint(x)) return false;
    v = x != 0;
    return true;
  }
};

// 4- and 8-byte little-endian values; T is the in-memory type, U the unsigned pattern.
template <class T, class U>
struct FixedCodec {
  using Value = T;
  static constexpr WireType kWire = sizeof(U) == 4 ? WireType::ThirtyTwoBit : WireType::SixtyFourBit;
  static constexpr bool kPackable = true;
  static std::size_t len(Value) noexcept { return sizeof(U); }
  static std::uint8_t* put(std::uint8_t* p, Value v) noexcept {
    return put_little_endian(p, std::bit_cast<U>(v));
  }
  static bool get(Reader& r, Value& v, int) noexcept {
    U x;
    bool ok;
    if constexpr (sizeof(U) == 4) {
      ok = r.read_fixed32(x);
    } else {
      ok = r.read_fixed64(x);
    }
    if (ok) v = std::bit_cast<T>(x);
    return ok;
  }
};

using Fixed32 = FixedCodec<std::uint32_t, std::uint32_t>;
using Fixed64 = FixedCodec<std::uint64_t, std::uint64_t>;
using SFixed32 = FixedCodec<std::int32_t, std::uint32_t>;
using SFixed64 = FixedCodec<std::int64_t, std::uint64_t>;
using Float = FixedCodec<float, std::uint32_t>;
using Double = FixedCodec<double, std::uint64_t>;

template <class T>
struct DelimitedCodec {
  using Value = T;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static std::size_t len(const Value& v) noexcept { return varint_len(v.size()) + v.size(); }
  static std::uint8_t* put(std::uint8_t* p, const Value& v) noexcept {
    return put_raw(put_varint(p, v.size()), v.data(), v.size());
  }
};

struct String : DelimitedCodec<std::string> {
  static bool get(Reader& r, Value& v, int) { return r.read_string(v); }
};

struct Bytes : DelimitedCodec<pb::Bytes> {
  static bool get(Reader& r, Value& v, int) { return r.read_bytes(v); }
};

// A nested message: its body length, then its body. The body's fields are read with one less budget.
// The length pass records each body length in the cache, if any, before measuring the body's own
// nested messages, which is the order in which encoding needs them.
template <class M>
struct Message {
  using Value = M;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static std::size_t len(const M& m, SizeCache* cache) noexcept {
    std::size_t n;
    if (cache == nullptr) {
      n = m.measure(nullptr);
    } else {
      const std::size_t slot = cache->reserve();
      n = m.measure(cache);
      cache->set(slot, n);
    }
    return varint_len(n) + n;
  }
  static std::uint8_t* put(std::uint8_t* p, const M& m, SizeCache* cache) noexcept {
    const std::size_t n = cache != nullptr ? cache->take([&m] { return m.encoded_len(); }) : m.encoded_len();
    return m.encode(put_varint(p, n), cache);
  }
  static bool get(Reader& r, M& m, int budget) {
    if (budget == 0) return r.fail(DecodeFailure::RecursionLimitReached);
    std::size_t n;
    if (!r.read_length(n)) return false;
    return m.merge(r, r.pos() + n, budget - 1);
  }
};

// A nested message held in a Boxed<M>: the same wire form as Message<M>. Its functions need the
// whole M, so they are defined in pb/boxed_impl.hpp and instantiated once, beside M's own.
template <class M>
struct BoxedMessage {
  using Value = Boxed<M>;
  static constexpr WireType kWire = WireType::LengthDelimited;
  static constexpr bool kPackable = false;
  static std::size_t len(const Value& v, SizeCache* cache) noexcept;
  static std::uint8_t* put(std::uint8_t* p, const Value& v, SizeCache* cache) noexcept;
  static bool get(Reader& r, Value& v, int budget);
};

}  // namespace codec

// The steps of generated messages: C is a codec, Key the field's key (field number * 8 + wire type).
namespace gen {

template <std::uint32_t Key>
inline constexpr std::size_t kKeyLen = varint_len(Key);

// The encoded length of one value; only nested messages use the cache.
template <class C>
std::size_t value_len(const typename C::Value& v, SizeCache* cache) noexcept {
  if constexpr (requires { C::len(v, cache); }) {
    return C::len(v, cache);
  } else {
    return C::len(v);
  }
}

template <class C, std::uint32_t Key>
std::size_t len(const typename C::Value& v, SizeCache* cache) noexcept {
  return kKeyLen<Key> + value_len<C>(v, cache);
}
template <class C, std::uint32_t Key>
std::size_t len_optional(const std::optional<typename C::Value>& v, SizeCache* cache) noexcept {
  return v ? kKeyLen<Key> + value_len<C>(*v, cache) : 0;
}
template <class C, std::uint32_t Key>
std::size_t len_repeated(const std::vector<typename C::Value>& v, SizeCache* cache) noexcept {
  std::size_t n = kKeyLen<Key> * v.size();
  for (const auto& x : v) n += value_len<C>(x, cache);
  return n;
}

template <class C>
std::uint8_t* value_put(std::uint8_t* p, const typename C::Value& v, SizeCache* cache) noexcept {
  if constexpr (requires { C::put(p, v, cache); }) {
    return C::put(p, v, cache);
  } else {
    return C::put(p, v);
  }
}

template <class C, std::uint32_t Key>
std::uint8_t* put(std::uint8_t* p, const typename C::Value& v, SizeCache* cache) noexcept {
  return value_put<C>(put_key<Key>(p), v, cache);
}
template <class C, std::uint32_t Key>
std::uint8_t* put_optional(std::uint8_t* p, const std::optional<typename C::Value>& v,
                           SizeCache* cache) noexcept {
  return v ? put<C, Key>(p, *v, cache) : p;
}
// Repeated numbers are written one key per element, never packed.
template <class C, std::uint32_t Key>
std::uint8_t* put_repeated(std::uint8_t* p, const std::vector<typename C::Value>& v,
                           SizeCache* cache) noexcept {
  for (const auto& x : v) p = put<C, Key>(p, x, cache);
  return p;
}

// A singular field: the value read replaces the held one (a message merges into it).
template <class C>
bool merge(Reader& r, WireType wt, typename C::Value& v, int budget) {
  if (wt != C::kWire) return r.fail_wire_type(wt, C::kWire);
  return C::get(r, v, budget);
}
// An optional field becomes present, with its defaults, before the value merges into it.
template <class C>
bool merge_optional(Reader& r, WireType wt, std::optional<typename C::Value>& v, int budget) {
  if (wt != C::kWire) return r.fail_wire_type(wt, C::kWire);
  if (!v) v.emplace();
  return C::get(r, *v, budget);
}

template <class C>
bool merge_packed(Reader& r, std::vector<typename C::Value>& out) {
  std::size_t n;
  if (!r.read_length(n)) return false;
  const std::uint8_t* limit = r.pos() + n;
  while (r.pos() < limit) {
    typename C::Value x{};
    if (!C::get(r, x, 0)) return false;
    out.push_back(x);
  }
  return r.finish_body(limit);
}

// A repeated field appends; numbers also arrive packed in one length-delimited run.
template <class C>
bool merge_repeated(Reader& r, WireType wt, std::vector<typename C::Value>& out, int budget) {
  if constexpr (C::kPackable) {
    if (wt == WireType::LengthDelimited) return merge_packed<C>(r, out);
  }
  if (wt != C::kWire) return r.fail_wire_type(wt, C::kWire);
  if constexpr (C::kPackable) {
    // Numbers go through a local: std::vector<bool> has no element to read into.
    typename C::Value x{};
    if (!C::get(r, x, budget)) return false;
    out.push_back(x);
    return true;
  } else {
    out.emplace_back();
    if (C::get(r, out.back(), budget)) return true;
    out.pop_back();
    return false;
  }
}

// Member I (an index of the Oneof V) of a oneof: merges into the held member if it is the same one;
// otherwise a fresh value is read and replaces the held member only once it was read whole.
template <std::size_t I, class C, class V>
bool merge_member(Reader& r, WireType wt, V& oneof, int budget) {
  if (wt != C::kWire) return r.fail_wire_type(wt, C::kWire);
  if (auto* held = oneof.template get_if<I>()) return C::get(r, held->value, budget);
  if (oneof.index() == 0) {
    // Nothing to keep on failure: read in place and fall back to empty.
    if (C::get(r, oneof.template emplace<I>().value, budget)) return true;
    oneof.reset();
    return false;
  }
  typename C::Value fresh{};
  if (!C::get(r, fresh, budget)) return false;
  oneof.template emplace<I>(typename V::template Alt<I>{std::move(fresh)});
  return true;
}

template <std::size_t I, class C, class V>
std::size_t len_member(const V& oneof, SizeCache* cache) noexcept {
  constexpr std::uint32_t key = field_key(V::template Alt<I>::kField, C::kWire);
  return kKeyLen<key> + value_len<C>(oneof.template get_if<I>()->value, cache);
}
template <std::size_t I, class C, class V>
std::uint8_t* put_member(std::uint8_t* p, const V& oneof, SizeCache* cache) noexcept {
  constexpr std::uint32_t key = field_key(V::template Alt<I>::kField, C::kWire);
  return put<C, key>(p, oneof.template get_if<I>()->value, cache);
}

}  // namespace gen
}  // namespace tarvelin::pb

#pragma once
// Whole-buffer operations that every generated message offers.

#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pb/decode_error.hpp"
#include "pb/reader.hpp"
#include "pb/size_cache.hpp"

namespace tarvelin::pb {

// The body of m in a vector allocated once with capacity equal to m.encoded_len(). Cannot fail.
template <class M>
std::vector<std::uint8_t> encode_to_vec(const M& m) {
  std::size_t lens[kSizeCacheSlots];
  SizeCache cache(lens, kSizeCacheSlots);
  const std::size_t n = m.measure(&cache);
  std::vector<std::uint8_t> out(n);
  [[maybe_unused]] const std::uint8_t* end = m.encode(out.data(), &cache);
  assert(end == out.data() + n);
  return out;
}

// Merges a body read from bytes into m by protobuf merge rules. On failure m may hold part of the
// input; decode() is the form that never yields a partial value.
template <class M>
std::optional<ProtocolDecodeError> merge_from(M& m, std::span<const std::uint8_t> body) {
  Reader r(body.data(), body.data() + body.size());
  if (m.merge(r, r.end(), kRecursionBudget)) return std::nullopt;
  return r.error();
}

// A new value with its defaults, then the whole of body merged into it; the input is one message
// with no length prefix and nothing after it.
template <class M>
DecodeResult<M> decode(std::span<const std::uint8_t> body) {
  DecodeResult<M> result(std::in_place);
  Reader r(body.data(), body.data() + body.size());
  if (!result.value().merge(r, r.end(), kRecursionBudget)) result.set_error(r.error());
  return result;
}

}  // namespace tarvelin::pb

#pragma once
// Whole-buffer operations that every generated message offers.

#include <cassert>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pb/decode_error.hpp"
#include "pb/reader.hpp"
#include "pb/writer.hpp"

namespace tarvelin::pb {

// The body of m in a vector allocated once with capacity equal to m.encoded_len(). Cannot fail.
template <class M>
std::vector<std::uint8_t> encode_to_vec(const M& m) {
  const std::size_t n = m.encoded_len();
  std::vector<std::uint8_t> out(n);
  Writer w(out.data());
  m.encode(w);
  assert(w.position() == out.data() + n);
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
  M m;
  Reader r(body.data(), body.data() + body.size());
  if (!m.merge(r, r.end(), kRecursionBudget)) return r.error();
  return DecodeResult<M>(std::move(m));
}

}  // namespace tarvelin::pb

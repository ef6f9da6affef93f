#pragma once
// A description of every generated message type, so that tests and tools can go over all of them
// without naming each one. The generator lists the types; these are the parts every entry shares.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "pb/decode_error.hpp"
#include "pb/message.hpp"
#include "pb/wire_type.hpp"

namespace tarvelin::pb::types {

enum class Label : std::uint8_t { Required, Optional, Repeated, Oneof };
enum class Kind : std::uint8_t { Number, String, Bytes, Message };

struct FieldInfo {
  std::uint32_t number;
  WireType wire;  // the wire type of one value of the field
  Label label;
  Kind kind;
  bool packable;  // a repeated number, which also arrives packed
};

// What the encoding functions of one type make of a decoded value.
struct Reencoding {
  std::vector<std::uint8_t> bytes;  // encode_to_vec()
  std::size_t encoded_len = 0;      // encoded_len()
  std::size_t written = 0;          // bytes that encode() wrote without the length cache
};

struct MessageType {
  std::string_view name;
  std::span<const FieldInfo> fields;  // in field-number order
  // The encoding of a new value.
  std::vector<std::uint8_t> (*encode_new)();
  // Decodes bytes as this message and encodes the value again.
  DecodeResult<Reencoding> (*reencode)(std::span<const std::uint8_t> bytes);
};

template <class M>
std::vector<std::uint8_t> encode_new() {
  return pb::encode_to_vec(M{});
}

// Merges into a new value as pb::decode<M> does, without a DecodeResult<M> per type.
template <class M>
DecodeResult<Reencoding> reencode(std::span<const std::uint8_t> bytes) {
  M m;
  Reader r(bytes.data(), bytes.data() + bytes.size());
  if (!m.merge(r, r.end(), kRecursionBudget)) return r.error();
  Reencoding out{pb::encode_to_vec(m), m.encoded_len(), 0};
  // Spare room so that a length pass that came out short shows as a count, not as an overrun.
  std::vector<std::uint8_t> plain(out.encoded_len + 64);
  out.written = static_cast<std::size_t>(m.encode(plain.data()) - plain.data());
  return out;
}

}  // namespace tarvelin::pb::types

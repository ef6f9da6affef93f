#pragma once
// Reads protobuf values from one input buffer, recording the first failure.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pb/decode_error.hpp"
#include "pb/wire_type.hpp"

namespace tarvelin::pb {

// The budget for nesting: each nested message or group level has one less than its parent.
inline constexpr int kRecursionBudget = 100;

enum class DecodeFailure : std::uint8_t {
  None,
  InvalidVarint,
  InvalidKeyValue,
  InvalidWireTypeValue,
  InvalidTagValue,
  WireTypeMismatch,
  BufferUnderflow,
  DelimitedLengthExceeded,
  UnexpectedEndGroupTag,
  RecursionLimitReached,
  InvalidUtf8,
};

// Every length is checked against the end of the whole input, not against the end of the nested
// body being read; a body whose fields run past its own end fails when the body is finished.
// All read functions return false on failure, after recording it; the position is then
// unspecified and the reader must not be used for further reads.
class Reader {
 public:
  Reader(const std::uint8_t* begin, const std::uint8_t* end) noexcept : pos_(begin), end_(end) {}

  [[nodiscard]] const std::uint8_t* pos() const noexcept { return pos_; }
  [[nodiscard]] const std::uint8_t* end() const noexcept { return end_; }
  [[nodiscard]] std::size_t remaining() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

  // One varint of at most 10 bytes; the tenth may only be 0 or 1.
  bool read_varint(std::uint64_t& v) noexcept {
    if (pos_ != end_ && *pos_ < 0x80) [[likely]] {
      v = *pos_++;
      return true;
    }
    return read_varint_slow(v);
  }

  // A key: checks its range, its wire type and that the field number is not 0.
  bool read_key(std::uint32_t& field, WireType& wt) noexcept {
    std::uint64_t key;
    if (pos_ != end_ && *pos_ < 0x80) [[likely]] {
      key = *pos_++;
    } else if (!read_varint_slow(key)) {
      return false;
    }
    return split_key(key, field, wt);
  }

  bool read_fixed32(std::uint32_t& v) noexcept { return read_little_endian(v); }
  bool read_fixed64(std::uint64_t& v) noexcept { return read_little_endian(v); }

  // A length varint that must fit in the rest of the input.
  bool read_length(std::size_t& n) noexcept {
    std::uint64_t len;
    if (!read_varint(len)) return false;
    if (len > remaining()) return fail(DecodeFailure::BufferUnderflow);
    n = static_cast<std::size_t>(len);
    return true;
  }

  // Length-delimited content; the held content is replaced. A string that is not UTF-8 is left empty.
  bool read_bytes(std::vector<std::uint8_t>& out);
  bool read_string(std::string& out);

  // Skips a field that the message does not declare, groups included.
  bool skip(std::uint32_t field, WireType wt, int budget) noexcept;

  // Ends a body that was meant to stop at limit.
  bool finish_body(const std::uint8_t* limit) noexcept {
    return pos_ == limit ? true : fail(DecodeFailure::DelimitedLengthExceeded);
  }

  // Records a failure; always returns false so callers can `return r.fail(...)`.
  bool fail(DecodeFailure kind, std::uint64_t detail = 0) noexcept {
    failure_ = kind;
    detail_ = detail;
    return false;
  }
  bool fail_wire_type(WireType found, WireType expected) noexcept {
    found_ = found;
    expected_ = expected;
    return fail(DecodeFailure::WireTypeMismatch);
  }
  // Called by a message level whose declared field failed; returns false.
  bool add_frame() noexcept {
    ++frames_;
    return false;
  }

  [[nodiscard]] DecodeFailure failure() const noexcept { return failure_; }
  // The recorded failure as the error that callers see.
  [[nodiscard]] ProtocolDecodeError error() const;

 private:
  bool read_varint_slow(std::uint64_t& v) noexcept;
  bool split_key(std::uint64_t key, std::uint32_t& field, WireType& wt) noexcept {
    if (key > 0xFFFFFFFFULL) return fail(DecodeFailure::InvalidKeyValue, key);
    const auto w = static_cast<std::uint32_t>(key & 7);
    if (w > 5) return fail(DecodeFailure::InvalidWireTypeValue, w);
    if (key < 8) return fail(DecodeFailure::InvalidTagValue);
    field = static_cast<std::uint32_t>(key >> 3);
    wt = static_cast<WireType>(w);
    return true;
  }
  template <class U>
  bool read_little_endian(U& v) noexcept {
    if (remaining() < sizeof v) return fail(DecodeFailure::BufferUnderflow);
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(&v, pos_, sizeof v);
    } else {
      v = 0;
      for (std::size_t i = 0; i < sizeof v; ++i) v |= static_cast<U>(pos_[i]) << (8 * i);
    }
    pos_ += sizeof v;
    return true;
  }

  const std::uint8_t* pos_;
  const std::uint8_t* end_;
  DecodeFailure failure_ = DecodeFailure::None;
  WireType found_ = WireType::Varint;
  WireType expected_ = WireType::Varint;
  std::uint64_t detail_ = 0;
  std::uint32_t frames_ = 0;
};

}  // namespace tarvelin::pb

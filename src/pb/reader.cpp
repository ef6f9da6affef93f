/*
 * Reads the longer parts of the protobuf wire format: multi-byte varints, byte and string content,
 * and fields to be skipped. A step that fails records its kind and returns false, which the
 * callers pass on up. error() later turns that recorded state into text, so it is meant to be
 * called after a read has failed.
 */
#include "pb/reader.hpp"

#include "pb/utf8.hpp"

namespace tarvelin::pb {

bool Reader::read_varint_slow(std::uint64_t& v) noexcept {
  // Works on a copy of the position: pos_ moves only once the last byte is found, so a failed
  // varint leaves it at the first byte.
  const std::uint8_t* p = pos_;
  std::uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (p == end_) return fail(DecodeFailure::InvalidVarint);
    const std::uint8_t b = *p++;
    // The tenth byte holds only bit 63; anything more would not fit in 64 bits.
    if (i == 9 && b > 1) return fail(DecodeFailure::InvalidVarint);
    // Seven bits per byte, lowest group first: AC 02 gives 0x2C + (2 << 7) = 44 + 256 = 300.
    value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (b < 0x80) {
      pos_ = p;
      v = value;
      return true;
    }
  }
  return fail(DecodeFailure::InvalidVarint);
}

bool Reader::read_bytes(std::vector<std::uint8_t>& out) {
  std::size_t n;
  if (!read_length(n)) return false;
  out.assign(pos_, pos_ + n);
  pos_ += n;
  return true;
}

bool Reader::read_string(std::string& out) {
  std::size_t n;
  if (!read_length(n)) return false;
  if (!is_valid_utf8(pos_, n)) {
    out.clear();
    return fail(DecodeFailure::InvalidUtf8);
  }
  out.assign(reinterpret_cast<const char*>(pos_), n);
  pos_ += n;
  return true;
}

bool Reader::skip(std::uint32_t field, WireType wt, int budget) noexcept {
  // The budget bounds the recursion that nested groups cause. With a budget of 2, a group may hold
  // plain fields, but a group inside it fails at its first field, which is reached with 0.
  if (budget == 0) return fail(DecodeFailure::RecursionLimitReached);
  std::uint64_t len = 0;
  switch (wt) {
    case WireType::Varint:
      return read_varint(len);
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::LengthDelimited:
      if (!read_varint(len)) return false;
      break;
    case WireType::StartGroup:
      for (;;) {
        std::uint32_t inner_field;
        WireType inner_wt;
        if (!read_key(inner_field, inner_wt)) return false;
        // A group ends only at an end tag with its own field number, and that tag is consumed
        // here.
        if (inner_wt == WireType::EndGroup) {
          if (inner_field != field) return fail(DecodeFailure::UnexpectedEndGroupTag);
          return true;
        }
        if (!skip(inner_field, inner_wt, budget - 1)) return false;
      }
    case WireType::EndGroup:
      return fail(DecodeFailure::UnexpectedEndGroupTag);
  }
  // One check serves both fixed widths and the length-delimited case. It compares before adding,
  // so a huge length cannot carry pos_ past the end.
  if (len > remaining()) return fail(DecodeFailure::BufferUnderflow);
  pos_ += len;
  return true;
}

ProtocolDecodeError Reader::error() const {
  std::string text;
  switch (failure_) {
    case DecodeFailure::None:
      break;
    case DecodeFailure::InvalidVarint:
      text = "invalid varint";
      break;
    case DecodeFailure::InvalidKeyValue:
      text = "invalid key value: " + std::to_string(detail_);
      break;
    case DecodeFailure::InvalidWireTypeValue:
      text = "invalid wire type value: " + std::to_string(detail_);
      break;
    case DecodeFailure::InvalidTagValue:
      text = "invalid tag value: 0";
      break;
    case DecodeFailure::WireTypeMismatch:
      text = "invalid wire type: ";
      text += wire_type_name(found_);
      text += " (expected ";
      text += wire_type_name(expected_);
      text += ")";
      break;
    case DecodeFailure::BufferUnderflow:
      text = "buffer underflow";
      break;
    case DecodeFailure::DelimitedLengthExceeded:
      text = "delimited length exceeded";
      break;
    case DecodeFailure::UnexpectedEndGroupTag:
      text = "unexpected end group tag";
      break;
    case DecodeFailure::RecursionLimitReached:
      text = "recursion limit reached";
      break;
    case DecodeFailure::InvalidUtf8:
      text = "invalid string value: data is not UTF-8 encoded";
      break;
  }
  // Creates one value-initialised frame for each add_frame() call.
  return ProtocolDecodeError(std::move(text), std::vector<ContextFrame>(frames_));
}

}  // namespace tarvelin::pb

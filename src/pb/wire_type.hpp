#pragma once
// The six wire types of the protobuf encoding and their display names.

#include <cstdint>
#include <string_view>

namespace tarvelin::pb {

enum class WireType : std::uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The name used in decode error texts, e.g. "LengthDelimited".
constexpr std::string_view wire_type_name(WireType wt) noexcept {
  switch (wt) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "";
}

// The key of a field: field number times 8 plus the wire type.
constexpr std::uint32_t field_key(std::uint32_t field, WireType wt) noexcept {
  return (field << 3) | static_cast<std::uint32_t>(wt);
}

}  // namespace tarvelin::pb

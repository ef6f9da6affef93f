// One pass over every generated message type, driven by the generator's type list: defaults,
// one sample of every declared field, wrong wire types, packed input and unknown fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "hex.hpp"
#include "message_type_util.hpp"
#include "pb/codec.hpp"
#include "pb/protocol/watch_types.pb.hpp"

namespace tarvelin::pb {
namespace {

using types::FieldInfo;
using types::Kind;
using types::Label;
using types::MessageType;

Bytes key_bytes(std::uint32_t number, WireType wt) {
  Bytes out;
  std::uint64_t key = field_key(number, wt);
  while (key >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(key | 0x80));
    key >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(key));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One value in the field's own wire form, never equal to a default.
Bytes sample_value(const FieldInfo& f) {
  switch (f.wire) {
    case WireType::Varint:
      return {0x02};
    case WireType::ThirtyTwoBit:
      return {0x01, 0x02, 0x03, 0x04};
    case WireType::SixtyFourBit:
      return {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    default:
      break;
  }
  switch (f.kind) {
    case Kind::String:
      return {0x02, 'a', 'b'};
    case Kind::Bytes:
      return {0x02, 0x00, 0xFF};
    default:
      return {0x00};  // an empty nested body
  }
}

Bytes sample_field(const FieldInfo& f) { return key_bytes(f.number, f.wire) + sample_value(f); }

// The re-encoding of input; a test failure and no bytes if it does not decode.
Bytes reencoded(const MessageType& t, const Bytes& input) {
  auto r = test::reencode_checked(t, input);
  if (r.ok()) return std::move(r).value();
  ADD_FAILURE() << "decode of " << test::to_hex(input) << " failed: " << r.error().display_text();
  return {};
}

void check_field(const MessageType& t, const FieldInfo& f) {
  const Bytes once = reencoded(t, sample_field(f));
  // The value was kept, unless it is a required message whose empty body equals its defaults.
  if (!(f.kind == Kind::Message && f.label == Label::Required)) {
    EXPECT_NE(once, t.encode_new());
  }

  const bool varint = f.wire == WireType::Varint;
  const WireType wrong = varint ? WireType::ThirtyTwoBit : WireType::Varint;
  const auto r = t.reencode(key_bytes(f.number, wrong) + (varint ? Bytes{0, 0, 0, 0} : Bytes{0}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display_text(),
            "failed to decode Protobuf message: .: invalid wire type: " + std::string(wire_type_name(wrong)) +
                " (expected " + std::string(wire_type_name(f.wire)) + ")");

  if (f.packable) {
    const Bytes run = sample_value(f) + sample_value(f);
    const Bytes packed =
        key_bytes(f.number, WireType::LengthDelimited) + Bytes{static_cast<std::uint8_t>(run.size())} + run;
    EXPECT_EQ(reencoded(t, packed), reencoded(t, sample_field(f) + sample_field(f)));
  }
}

std::size_t messages_in_schema() {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/src/pb/protocol/watch.proto");
  const std::regex message_line(R"(^\s*message\s+\w+)");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_search(line, message_line) ? 1 : 0;
  return n;
}

TEST(AllTypes, EveryMessageOfTheSchemaIsListed) {
  EXPECT_EQ(types::all_message_types().size(), messages_in_schema());
}

TEST(AllTypes, EveryFieldOfEveryMessageDecodesAndEncodesAgain) {
  for (const MessageType& t : types::all_message_types()) {
    SCOPED_TRACE(std::string(t.name));
    EXPECT_EQ(reencoded(t, {}), t.encode_new());
    std::uint32_t unused = 1;
    for (const FieldInfo& f : t.fields) {
      SCOPED_TRACE("field " + std::to_string(f.number));
      check_field(t, f);
      unused = std::max(unused, f.number + 1);
    }
    EXPECT_EQ(reencoded(t, key_bytes(unused, WireType::Varint) + Bytes{0x05}), t.encode_new());
  }
}

}  // namespace
}  // namespace tarvelin::pb

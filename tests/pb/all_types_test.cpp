// One pass over every generated message type, driven by the generator's type list: defaults,
// one sample of every declared field, wrong wire types, packed input and unknown fields.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "hex.hpp"
#include "pb/protocol/watch_types.pb.hpp"

namespace tarvelin::pb {
namespace {

using types::FieldInfo;
using types::Kind;
using types::Label;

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

template <class M>
Bytes encode_checked(const M& m) {
  Bytes out = m.encode_to_vec();
  EXPECT_EQ(out.size(), m.encoded_len());
  EXPECT_EQ(out.capacity(), out.size());
  return out;
}

template <class M>
M decode_ok(const Bytes& in) {
  auto r = M::decode(in);
  if (!r.ok()) {
    ADD_FAILURE() << "decode of " << test::to_hex(in) << " failed: " << r.error().display_text();
    return M{};
  }
  return std::move(r).value();
}

template <class M>
void check_defaults() {
  const M decoded = decode_ok<M>({});
  EXPECT_TRUE(decoded == M{});
  EXPECT_EQ(encode_checked(decoded), encode_checked(M{}));
}

template <class M>
void check_sample(const FieldInfo& f) {
  const M decoded = decode_ok<M>(sample_field(f));
  const Bytes once = encode_checked(decoded);
  const M again = decode_ok<M>(once);
  EXPECT_TRUE(again == decoded);
  EXPECT_EQ(encode_checked(again), once);
  // The value was kept, unless it is a required message whose empty body equals its defaults.
  if (!(f.kind == Kind::Message && f.label == Label::Required)) {
    EXPECT_NE(once, encode_checked(M{}));
  }
}

template <class M>
void check_wrong_wire_type(const FieldInfo& f) {
  const bool varint = f.wire == WireType::Varint;
  const WireType wrong = varint ? WireType::ThirtyTwoBit : WireType::Varint;
  const Bytes value = varint ? Bytes{0, 0, 0, 0} : Bytes{0};
  const auto r = M::decode(key_bytes(f.number, wrong) + value);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display_text(),
            "failed to decode Protobuf message: .: invalid wire type: " + std::string(wire_type_name(wrong)) +
                " (expected " + std::string(wire_type_name(f.wire)) + ")");
}

template <class M>
void check_packed(const FieldInfo& f) {
  const Bytes one = sample_value(f);
  const Bytes run = one + one;
  const Bytes packed =
      key_bytes(f.number, WireType::LengthDelimited) + Bytes{static_cast<std::uint8_t>(run.size())} + run;
  const Bytes unpacked = sample_field(f) + sample_field(f);
  const M from_packed = decode_ok<M>(packed);
  EXPECT_TRUE(from_packed == decode_ok<M>(unpacked));
  EXPECT_EQ(encode_checked(from_packed), encode_checked(decode_ok<M>(unpacked)));
}

template <class M>
void check_unknown_skipped(std::span<const FieldInfo> fields) {
  std::uint32_t unused = 1;
  for (const auto& f : fields) unused = std::max(unused, f.number + 1);
  EXPECT_TRUE(decode_ok<M>(key_bytes(unused, WireType::Varint) + Bytes{0x05}) == M{});
}

std::size_t messages_in_schema() {
  std::ifstream in(std::string(TARVELIN_SOURCE_DIR) + "/src/pb/protocol/watch.proto");
  const std::regex message_line(R"(^\s*message\s+\w+)");
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += std::regex_search(line, message_line) ? 1 : 0;
  return n;
}

TEST(AllTypes, EveryFieldOfEveryMessageDecodesAndEncodesAgain) {
  std::size_t visited = 0;
  types::for_each_message(
      [&]<class M>(std::type_identity<M>, std::string_view name, std::span<const FieldInfo> fields) {
        SCOPED_TRACE(std::string(name));
        ++visited;
        check_defaults<M>();
        for (const auto& f : fields) {
          SCOPED_TRACE("field " + std::to_string(f.number));
          check_sample<M>(f);
          check_wrong_wire_type<M>(f);
          if (f.packable) check_packed<M>(f);
        }
        check_unknown_skipped<M>(fields);
      });
  EXPECT_EQ(visited, messages_in_schema());
}

}  // namespace
}  // namespace tarvelin::pb

// Oneof and Boxed as value types: copies are deep and independent, comparison compares members,
// assignment and moves between different members, and a boxed service reached like any other.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "codec_test_util.hpp"
#include "pb/protocol/watch.pb.hpp"
#include "pb/protocol/watch_service_tag10.pb.hpp"

namespace tarvelin::pb {
namespace {

using test::decode_packet;
using test::encoded_hex;

WatchPacket with_boxed_member(std::uint32_t bytes_member_value) {
  WatchPacket p;
  auto& service = emplace<10>(p.payload);
  emplace<5>(service.packet).f1 = bytes_member_value;
  return p;
}

TEST(Oneof, CopiesAreDeepAndIndependent) {
  const WatchPacket original = with_boxed_member(7);
  WatchPacket copy = original;
  EXPECT_EQ(copy, original);
  get_if<5>(get_if<10>(copy.payload)->packet)->f1 = 8;
  EXPECT_NE(copy, original);
  EXPECT_EQ(get_if<5>(get_if<10>(original.payload)->packet)->f1, 7u);
  EXPECT_EQ(encoded_hex(original), "08 00 10 00 52 04 2A 02 08 07");
}

TEST(Oneof, ComparesMemberAndValue) {
  WatchPacket a;
  WatchPacket b;
  EXPECT_EQ(a, b);
  emplace<100>(a.payload, 5);
  EXPECT_NE(a, b);
  emplace<100>(b.payload, 5);
  EXPECT_EQ(a, b);
  // Same value, other member.
  emplace<4>(b.payload);
  emplace<3>(a.payload);
  EXPECT_NE(a, b);
  EXPECT_NE(with_boxed_member(1), with_boxed_member(2));
  EXPECT_EQ(with_boxed_member(1), with_boxed_member(1));
}

TEST(Oneof, AssignmentAndMovesReplaceTheHeldMember) {
  WatchPacket target = decode_packet("1A 00");
  const WatchPacket boxed = with_boxed_member(3);
  target = boxed;
  EXPECT_EQ(member_field(target.payload), 10u);
  EXPECT_EQ(target, boxed);

  WatchPacket moved = std::move(target);
  EXPECT_EQ(moved, boxed);
  target = decode_packet("A0 06 09");
  EXPECT_EQ(member_field(target.payload), 100u);

  moved = std::move(target);
  EXPECT_EQ(*get_if<100>(moved.payload), 9);
  moved = WatchPacket{};
  EXPECT_EQ(member_field(moved.payload), 0u);
}

TEST(Oneof, ABoxedServiceDecodesIntoItsBox) {
  const WatchPacket p = decode_packet("52 04 2A 02 08 07 52 00");
  const ServiceTag10* service = get_if<10>(p.payload);
  ASSERT_NE(service, nullptr);
  // The second, empty member 10 merged into the first.
  ASSERT_NE(get_if<5>(service->packet), nullptr);
  EXPECT_EQ(get_if<5>(service->packet)->f1, 7u);
  EXPECT_EQ(get_if<3>(p.payload), nullptr);
}

TEST(Boxed, ValueLikeBox) {
  Boxed<ServiceTag10> a;
  EXPECT_EQ(member_field(a->packet), 0u);
  emplace<2>(a->packet, Bytes{1, 2});
  Boxed<ServiceTag10> b = a;
  EXPECT_EQ(a, b);
  emplace<3>(b->packet);
  EXPECT_NE(a, b);
  a = b;
  EXPECT_EQ(member_field(a->packet), 3u);
  Boxed<ServiceTag10> c(std::move(a));
  EXPECT_EQ(c, b);
  // A moved-from box may be assigned to again.
  a = c;
  EXPECT_EQ(a, c);
}

}  // namespace
}  // namespace tarvelin::pb

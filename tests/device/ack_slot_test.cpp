// AckSlot: the single waiter that takes any Ack, and numbered waiters matched by sequence number.

#include "miwear/command_pool/ack_slot.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvelin::miwear {
namespace {

// What a waiter's receiver holds: "acked", "out of order", "closed" or "" (nothing yet).
template <class T>
std::string state_of(async::OneshotReceiver<T>& rx) {
  // Receiving takes the value out, so ask each receiver once: a second call after "acked" would
  // report "closed".
  auto r = rx.try_receive();
  if (r.is(async::AsyncErrc::channel_empty)) return "";
  if (r.is(async::AsyncErrc::channel_closed)) return "closed";
  // For another T there is no outcome to compare, and arrival alone counts as acked.
  if constexpr (std::is_same_v<T, AckOutcome>)
    return *r.value == AckOutcome::Acked ? "acked" : "out of order";
  return "acked";
}

TEST(AckSlot, NumberedWaitersAreMatchedBySequenceNumberInWriteOrder) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> acks;
    std::vector<std::string> numbered;  // for seqs 10, 11, 12
    std::string single;                 // the any-Ack waiter registered beside them
  };
  // An Ack that is not for the oldest numbered waiter settles that waiter and all older ones as
  // out of order. In "swapped", 11 settles both 10 and 11 this way and leaves 12 waiting; the
  // later 10 then finds no numbered waiter and goes to the single one.
  const std::vector<Row> rows = {
      {"in order", {10, 11, 12}, {"acked", "acked", "acked"}, ""},
      {"only the oldest", {10}, {"acked", "", ""}, ""},
      {"one skipped", {10, 12}, {"acked", "out of order", "out of order"}, ""},
      {"swapped", {11, 10}, {"out of order", "out of order", ""}, "acked"},
      {"an unknown number goes to the single waiter", {99}, {"", "", ""}, "acked"},
      {"a repeated Ack", {10, 10}, {"acked", "", ""}, "acked"},
  };
  for (const Row& row : rows) {
    AckSlot slot;
    std::vector<async::OneshotReceiver<AckOutcome>> rx;
    // The order of registration stands for the write order that decides which waiter is oldest.
    for (std::uint8_t seq : {10, 11, 12}) rx.push_back(slot.register_numbered(seq));
    auto single = slot.register_waiter();
    for (std::uint8_t seq : row.acks) slot.complete(seq);
    std::vector<std::string> got;
    for (auto& r : rx) got.push_back(state_of(r));
    EXPECT_EQ(got, row.numbered) << row.name;
    EXPECT_EQ(state_of(single), row.single) << row.name;
  }
}

TEST(AckSlot, WaitersWhoseReceiverIsGoneAreForgotten) {
  AckSlot slot;
  {
    auto abandoned = slot.register_numbered(5);  // a transfer that gave up
  }
  auto next = slot.register_numbered(6);
  // If the abandoned 5 still counted as the oldest, this Ack would settle 6 as out of order.
  EXPECT_TRUE(slot.complete(6));
  EXPECT_EQ(state_of(next), "acked");
  EXPECT_FALSE(slot.has_waiter());
}

TEST(AckSlot, DroppingNumberedWaitersClosesThemAndLeavesTheSingleOne) {
  AckSlot slot;
  auto a = slot.register_numbered(1);
  auto single = slot.register_waiter();
  slot.drop_numbered();
  EXPECT_EQ(state_of(a), "closed");
  // Number 1 has no waiter of its own any more, so its Ack falls to the single waiter.
  EXPECT_TRUE(slot.complete(1));
  EXPECT_EQ(state_of(single), "acked");
}

}  // namespace
}  // namespace tarvelin::miwear

// ReceiveQueue: events out in push order, each taken once, into a deque the loop keeps between takes.

#include "miwear/receive/receive_queue.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace tarvelin::miwear {
namespace {

std::vector<std::string> texts(const std::deque<LinkEvent>& events) {
  std::vector<std::string> out;
  for (const LinkEvent& e : events) {
    out.push_back(e.is_error() ? "error: " + e.error->full_text()
                               : std::string(e.data.begin(), e.data.end()));
  }
  return out;
}

LinkEvent chunk(const std::string& text) { return LinkEvent::chunk({text.begin(), text.end()}); }

TEST(ReceiveQueue, EachTakeHandsOverOnlyWhatWasPushedSinceTheLastInPushOrder) {
  ReceiveQueue queue;
  std::deque<LinkEvent> events;
  queue.push(chunk("a"));
  queue.push(LinkEvent::failure(CoreError::message("Connection closed")));
  queue.push(chunk("b"));
  queue.take(events);
  EXPECT_EQ(texts(events), (std::vector<std::string>{"a", "error: Connection closed", "b"}));

  // The events still held from the last take are replaced, not added to.
  queue.push(chunk("c"));
  queue.take(events);
  EXPECT_EQ(texts(events), (std::vector<std::string>{"c"}));
  queue.take(events);
  EXPECT_TRUE(events.empty());

  // Four events handled of the four pushed.
  EXPECT_FALSE(queue.drained());
  for (int i = 0; i < 4; ++i) queue.finished_one();
  EXPECT_TRUE(queue.drained());
}

TEST(ReceiveQueue, ClosingDropsWhatIsQueuedAndEverythingPushedAfter) {
  ReceiveQueue queue;
  std::deque<LinkEvent> events;
  queue.push(chunk("a"));
  queue.close();
  queue.push(chunk("b"));
  queue.take(events);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(queue.closed());
  EXPECT_TRUE(queue.drained());
}

}  // namespace
}  // namespace tarvelin::miwear

// ReceiveQueue: events out in push order, each taken once, into a deque the loop keeps between takes.

#include "miwear/receive/receive_queue.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <deque>
#include <string>
#include <vector>

namespace tarvelin::miwear {
namespace {

// Checks the queue between a transport that pushes link events and the loop that takes them.
// Events are turned into short strings, an error as "error: " plus its text, so that one list
// comparison covers both content and order. The last test runs a taker and a pusher on one strand
// to tell whether an event is handled during the push or after it.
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
  // Taking is not finishing: all four events were taken above, yet the queue counts as drained
  // only once finished_one() has been called for them.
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
  // No finished_one() is needed for a dropped event; it no longer counts as outstanding.
  EXPECT_TRUE(queue.drained());
}

// A loop's one step: waits for the wake, takes what came and notes it.
asio::awaitable<void> take_when_woken(ReceiveQueue* queue, std::vector<std::string>* log) {
  co_await queue->wake().notified();
  std::deque<LinkEvent> events;
  queue->take(events);
  for (const std::string& t : texts(events)) log->push_back("handled " + t);
}

asio::awaitable<void> push_then_log(ReceiveQueue* queue, LinkEvent event, std::vector<std::string>* log) {
  queue->push(std::move(event));
  // Logged once push returns, so whatever was handled inside the push stands before it in the log.
  log->push_back("pushed");
  co_return;
}

TEST(ReceiveQueue, OnlyAnEventATransportMarksInlineIsHandledInsideThePush) {
  for (const bool inline_ok : {false, true}) {
    asio::io_context io;
    const auto strand = asio::make_strand(io);
    ReceiveQueue queue;
    std::vector<std::string> log;
    asio::co_spawn(strand, take_when_woken(&queue, &log), asio::detached);
    // Runs the taker up to its wait; otherwise the push would have nobody to wake inline.
    io.poll();
    asio::co_spawn(strand, push_then_log(&queue, LinkEvent::chunk({'a'}, inline_ok), &log), asio::detached);
    // poll() stops a context that runs out of work, and a stopped one runs nothing until it is
    // restarted.
    io.restart();
    io.poll();
    const std::vector<std::string> expected = inline_ok ? std::vector<std::string>{"handled a", "pushed"}
                                                        : std::vector<std::string>{"pushed", "handled a"};
    EXPECT_EQ(log, expected) << (inline_ok ? "inline" : "posted");
  }
}

}  // namespace
}  // namespace tarvelin::miwear

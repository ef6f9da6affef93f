// Semantics of Oneshot, Notify and Broadcast: delivery, closing, timeouts, permits, lag, cancellation,
// inline hand-offs.

#include <gtest/gtest.h>

#include <asio/strand.hpp>
#include <functional>
#include <string>
#include <vector>

#include "async_test_util.hpp"
#include "lib/async/broadcast.hpp"
#include "lib/async/disconnect.hpp"
#include "lib/async/notify.hpp"
#include "lib/async/oneshot.hpp"
#include "lib/async/timeout.hpp"

namespace tarvelin::async {
namespace {

using namespace std::chrono_literals;
using test_util::run_ready;
using test_util::run_until_done;

TEST(Oneshot, DeliversAValueSentBeforeOrAfterTheWaitBegins) {
  asio::io_context io;
  auto [early_tx, early_rx] = make_oneshot<std::string>();
  // No one is waiting yet, so the channel has to hold the value until receive() asks for it.
  EXPECT_TRUE(early_tx.send("early"));
  auto early = run_until_done(io, early_rx.receive());
  EXPECT_EQ(early.value, "early");

  auto [tx, rx] = make_oneshot<std::string>();
  test_util::TaskOutcome<Received<std::string>> late;
  asio::co_spawn(io, test_util::capture_into(rx.receive(), &late), asio::detached);
  // Runs the coroutine up to its wait, so that the send below meets a suspended receiver.
  run_ready(io);
  EXPECT_FALSE(late.done);
  EXPECT_TRUE(tx.send("late"));
  // The send came from outside the io_context, so the receiver finishes only when the context runs
  // again.
  run_ready(io);
  ASSERT_TRUE(late.done);
  EXPECT_EQ(late.value->value, "late");
}

TEST(Oneshot, EndsOfTheChannelReportEachOthersDeparture) {
  asio::io_context io;
  {
    // Moving an end into an inner block destroys it at the closing brace, which is how that side
    // leaves the channel.
    auto [tx, rx] = make_oneshot<int>();
    { auto gone = std::move(tx); }
    auto r = run_until_done(io, rx.receive());
    EXPECT_TRUE(r.is(AsyncErrc::channel_closed));
    EXPECT_EQ(std::move(r).into_result().error().plain_text(), "channel closed");
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_FALSE(tx.is_closed());
    { auto gone = std::move(rx); }
    EXPECT_TRUE(tx.is_closed());
    // The result tells the sender that its value reached no one.
    EXPECT_FALSE(tx.send(1));
  }
  {
    auto [tx, rx] = make_oneshot<int>();
    EXPECT_TRUE(rx.try_receive().is(AsyncErrc::channel_empty));
    tx.send(7);
    EXPECT_EQ(rx.try_receive().value, 7);
    // The one value has been taken; nothing more will come.
    EXPECT_TRUE(rx.try_receive().is(AsyncErrc::channel_closed));
  }
}

TEST(Oneshot, TimedReceiveEndsWithTheElapsedErrorAndKeepsALaterValue) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  // No one sends during these 20 ms, so the wait must end by its own timer.
  auto r = run_until_done(io, rx.receive_for(20ms));
  EXPECT_TRUE(r.is(AsyncErrc::deadline_elapsed));
  EXPECT_EQ(std::move(r).into_result().error().plain_text(), "deadline has elapsed");
  // The timed-out wait left the channel usable.
  tx.send(5);
  EXPECT_EQ(run_until_done(io, rx.receive_for(1s)).value, 5);
}

TEST(Oneshot, TimedReceiveGetsAValueThatComesInTime) {
  asio::io_context io;
  auto [tx, rx] = make_oneshot<int>();
  asio::steady_timer later(io, 10ms);
  // The binding tx is captured through an initializer, which gives the lambda an ordinary
  // reference even where a compiler cannot capture structured bindings. The timer is a local that
  // lives until the run below ends; destroying it earlier would cancel the wait.
  later.async_wait([&tx = tx](std::error_code) { tx.send(3); });
  EXPECT_EQ(run_until_done(io, rx.receive_for(2s)).value, 3);
}

// The name is taken by value because the coroutine runs after the spawning statement has ended,
// when a reference to the temporary string would dangle. The Notify and the log are pointers and
// must outlive the coroutine.
asio::awaitable<void> wait_notified(Notify* n, std::vector<std::string>* log, std::string name) {
  co_await n->notified();
  log->push_back(name);
}

TEST(Notify, StoresOnePermitWhenNobodyWaits) {
  asio::io_context io;
  Notify n;
  std::vector<std::string> log;
  n.notify_one();
  n.notify_one();
  asio::co_spawn(io, wait_notified(&n, &log, "first"), asio::detached);
  asio::co_spawn(io, wait_notified(&n, &log, "second"), asio::detached);
  run_ready(io);
  // Two notifications without a waiter leave a single permit.
  EXPECT_EQ(log, std::vector<std::string>{"first"});
  // The second waiter is already suspended, so this notification wakes it instead of being stored
  // as a permit.
  n.notify_one();
  run_ready(io);
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));
}

TEST(Notify, WakesWaitersOneAtATimeInArrivalOrder) {
  asio::io_context io;
  Notify n;
  std::vector<std::string> log;
  for (const char* name : {"a", "b", "c"}) asio::co_spawn(io, wait_notified(&n, &log, name), asio::detached);
  run_ready(io);
  n.notify_one();
  run_ready(io);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  // With two waiters queued, two notifications in a row wake both; they merge only when nobody
  // waits.
  n.notify_one();
  n.notify_one();
  run_ready(io);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

asio::awaitable<bool> notified_within(Notify* n, std::chrono::milliseconds d) {
  // The index names the branch that ended first: 0 for the notification, 1 for the deadline. The
  // losing branch is cancelled.
  auto r = co_await first_of(n->notified(), deadline(d));
  co_return r.index() == 0;
}

TEST(Notify, CancelledWaitConsumesNothing) {
  asio::io_context io;
  Notify n;
  EXPECT_FALSE(run_until_done(io, notified_within(&n, 10ms)));
  // The wait that timed out must have left the queue. If it were still there, this notification
  // would go to it and the next wait would run into its deadline.
  n.notify_one();
  EXPECT_TRUE(run_until_done(io, notified_within(&n, 1s)));
}

// Inline hand-offs: who runs first, the woken waiter or the rest of the code that woke it.
asio::awaitable<void> log_value(OneshotReceiver<int>* rx, std::vector<std::string>* log) {
  auto r = co_await rx->receive();
  // A -1 in the log would mean that the wait ended without a value.
  log->push_back("resumed " + std::to_string(r.value.value_or(-1)));
}

asio::awaitable<void> log_notified(Notify* n, std::vector<std::string>* log) {
  co_await n->notified();
  log->push_back("resumed");
}

// The body does not suspend; being a coroutine lets it be spawned on the waiter's strand. Where
// "resumed" stands relative to "woke" shows whether the waiter ran inside the wake() call or after
// it.
asio::awaitable<void> wake_then_log(std::function<void()> wake, std::vector<std::string>* log) {
  wake();
  log->push_back("woke");
  co_return;
}

TEST(InlineHandOff, AWaiterOnTheWakersOwnStrandRunsBeforeTheWakeReturnsOnlyWhenAskedFor) {
  struct Case {
    const char* name;
    bool inline_wake;
    bool notify;
    std::vector<std::string> expected;
  };
  // A plain wake queues the waiter, which gets its turn once the waking coroutine is done, so
  // "woke" comes first. An inline wake runs the waiter within the call, so its entry comes first.
  const std::vector<Case> cases = {
      {"oneshot send", false, false, {"woke", "resumed 7"}},
      {"oneshot send_inline", true, false, {"resumed 7", "woke"}},
      {"notify_one", false, true, {"woke", "resumed"}},
      {"notify_one_inline", true, true, {"resumed", "woke"}},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    // Waiter and waker share this strand, which the inline cases depend on.
    const auto strand = asio::make_strand(io);
    std::vector<std::string> log;
    auto ends = make_oneshot<int>();
    auto& tx = ends.first;
    auto& rx = ends.second;
    Notify n;
    if (c.notify) {
      asio::co_spawn(strand, log_notified(&n, &log), asio::detached);
    } else {
      asio::co_spawn(strand, log_value(&rx, &log), asio::detached);
    }
    // Brings the waiter to its suspension point. Without this the wake could come first and merely
    // store the value or permit, and the log order would say nothing about the hand-off.
    run_ready(io);
    ASSERT_TRUE(log.empty()) << c.name;
    std::function<void()> wake = [&] {
      if (c.notify) {
        c.inline_wake ? n.notify_one_inline() : n.notify_one();
      } else {
        c.inline_wake ? tx.send_inline(7) : tx.send(7);
      }
    };
    asio::co_spawn(strand, wake_then_log(wake, &log), asio::detached);
    run_ready(io);
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

TEST(InlineHandOff, AWakeFromAThreadThatDoesNotRunTheWaitersPoolIsPosted) {
  asio::io_context io;
  std::vector<std::string> log;
  auto [tx, rx] = make_oneshot<int>();
  asio::co_spawn(io, log_value(&rx, &log), asio::detached);
  run_ready(io);
  // This thread is not inside io.run() now: the waiter must not run on it, in the middle of the call.
  EXPECT_TRUE(tx.send_inline(3));
  // The send has succeeded, yet the waiter is only queued until the context runs.
  EXPECT_TRUE(log.empty());
  run_ready(io);
  EXPECT_EQ(log, std::vector<std::string>{"resumed 3"});
}

// One link of a chain: waits for its value, notes how many inline sends are under it on the stack,
// then hands on to the next link inline.
struct Chain {
  // The same index in tx and rx belongs to the two ends of one channel.
  std::vector<OneshotSender<int>> tx;
  std::vector<OneshotReceiver<int>> rx;
  // A plain int is enough, since the links and the starter all run on one strand. A link that
  // reads 1 was resumed inside a send; one that reads 0 came from the queue.
  int sends_under_way = 0;
  std::vector<int> resumed;  // link index, in the order the links resumed
  std::vector<int> nesting;  // inline sends under way when each link resumed
};

// The count covers exactly the time the call is on the stack: it drops as soon as send_inline
// returns, whether the link has run or was just posted.
void send_inline_counted(Chain* chain, std::size_t link) {
  ++chain->sends_under_way;
  chain->tx[link].send_inline(static_cast<int>(link));
  --chain->sends_under_way;
}

asio::awaitable<void> chain_link(Chain* chain, std::size_t link) {
  auto r = co_await chain->rx[link].receive();
  chain->resumed.push_back(r.value.value_or(-1));
  // Recorded before this link wakes the next one, so its own send is not counted.
  chain->nesting.push_back(chain->sends_under_way);
  if (link + 1 < chain->tx.size()) send_inline_counted(chain, link + 1);
}

// Running the first send in a coroutine on the strand is what allows link 0 to resume inline.
asio::awaitable<void> start_chain(Chain* chain) {
  send_inline_counted(chain, 0);
  co_return;
}

TEST(InlineHandOff, AWaiterResumedInlineThatWakesAnotherGetsItPostedSoHandOffsNeverStackUp) {
  constexpr std::size_t kLinks = 8;
  asio::io_context io;
  const auto strand = asio::make_strand(io);
  Chain chain;
  for (std::size_t i = 0; i < kLinks; ++i) {
    auto [tx, rx] = make_oneshot<int>();
    chain.tx.push_back(std::move(tx));
    chain.rx.push_back(std::move(rx));
  }
  for (std::size_t i = 0; i < kLinks; ++i) asio::co_spawn(strand, chain_link(&chain, i), asio::detached);
  // All links have to be suspended before the chain starts; a link not yet waiting would find its
  // value stored and skip the hand-off being measured.
  run_ready(io);
  // Link 0 resumes inside the first send and notes 1. Its own send to link 1 raises the count to 2
  // but only posts that link, and both sends return. Link 1 then runs from the queue, notes 0, and
  // may again resume link 2 inline.
  asio::co_spawn(strand, start_chain(&chain), asio::detached);
  run_ready(io);
  std::vector<int> in_order(kLinks);
  for (std::size_t i = 0; i < kLinks; ++i) in_order[i] = static_cast<int>(i);
  EXPECT_EQ(chain.resumed, in_order);
  // Every other link runs inline, under exactly one send; the ones between are posted and run with
  // none under them. Never two inline sends on the stack at once.
  std::vector<int> expected_nesting(kLinks);
  for (std::size_t i = 0; i < kLinks; ++i) expected_nesting[i] = i % 2 == 0 ? 1 : 0;
  EXPECT_EQ(chain.nesting, expected_nesting);
}

// Maps each outcome to a number: the message itself, -1 for a lag notice, -2 for any other end,
// such as a closed channel. A lag notice uses up one of the count receives.
asio::awaitable<std::vector<int>> collect(BroadcastReceiver<int>* rx, int count) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) {
    auto r = co_await rx->recv();
    out.push_back(r.ok() ? *r.value : (r.is(AsyncErrc::lagged) ? -1 : -2));
  }
  co_return out;
}

TEST(Broadcast, EverySubscriberSeesEveryLaterMessageInOrder) {
  asio::io_context io;
  BroadcastSender<int> tx(16);
  EXPECT_EQ(tx.send(0), 0u);  // nobody listens: dropped
  auto a = tx.subscribe();
  auto b = tx.subscribe();
  // The return value is the number of subscribers the message was sent to, here a and b.
  EXPECT_EQ(tx.send(1), 2u);
  auto late = tx.subscribe();
  // The third subscriber joined after message 1, so this is the first one it may see.
  tx.send(2);
  EXPECT_EQ(run_until_done(io, collect(&a, 2)), (std::vector<int>{1, 2}));
  EXPECT_EQ(run_until_done(io, collect(&b, 2)), (std::vector<int>{1, 2}));
  EXPECT_EQ(run_until_done(io, collect(&late, 1)), std::vector<int>{2});
  EXPECT_TRUE(late.try_recv().is(AsyncErrc::channel_empty));
}

TEST(Broadcast, ALaggingReceiverIsToldAndResumesWithTheOldestKeptMessage) {
  asio::io_context io;
  BroadcastSender<int> tx(16);
  auto rx = tx.subscribe();
  // Twenty messages meet a capacity of 16, so 0 to 3 are lost. The receiver gets one lag notice
  // and then 4 to 19, which makes the 17 outcomes collected below.
  for (int i = 0; i < 20; ++i) tx.send(i);
  std::vector<int> expected{-1};
  for (int i = 4; i < 20; ++i) expected.push_back(i);
  EXPECT_EQ(run_until_done(io, collect(&rx, 17)), expected);
  EXPECT_TRUE(rx.try_recv().is(AsyncErrc::channel_empty));
}

TEST(Broadcast, ClosingDeliversWhatIsLeftThenReportsClosed) {
  asio::io_context io;
  // Held by pointer so that the sender can be destroyed in the middle of the test.
  auto tx = std::make_unique<BroadcastSender<int>>(4);
  auto rx = tx->subscribe();
  test_util::TaskOutcome<std::vector<int>> waiting;
  auto rx2 = tx->subscribe();
  asio::co_spawn(io, test_util::capture_into(collect(&rx2, 1), &waiting), asio::detached);
  // Leaves rx2 suspended in a wait while rx has not begun one, so both situations meet the
  // closing.
  run_ready(io);
  tx->send(9);
  // The sender goes before the context runs again. The suspended receiver therefore resumes with
  // the sender already gone and must still get the 9.
  tx.reset();
  EXPECT_EQ(run_until_done(io, collect(&rx, 2)), (std::vector<int>{9, -2}));
  run_ready(io);
  EXPECT_EQ(waiting.value, std::vector<int>{9});
}

asio::awaitable<std::string> work_until_disconnect(BroadcastReceiver<DisconnectNotice>* rx) {
  // The ten-second deadline stands in for the work and is branch 0. Any outcome of recv(), a
  // message or an error, counts as a disconnect.
  auto r = co_await first_of(deadline(10s), rx->recv());
  co_return r.index() == 0 ? "work finished" : "stopped by disconnect";
}

TEST(Broadcast, ADisconnectMessageCancelsTheWorkOfEverySubscriber) {
  asio::io_context io;
  auto& disconnect = DISCONNECT_BROADCAST();
  EXPECT_EQ(disconnect.capacity(), 16u);
  // Both subscriptions are made before the send, as a broadcast does not reach later subscribers.
  auto first = disconnect.subscribe();
  auto second = disconnect.subscribe();
  test_util::TaskOutcome<std::string> a, b;
  asio::co_spawn(io, test_util::capture_into(work_until_disconnect(&first), &a), asio::detached);
  asio::co_spawn(io, test_util::capture_into(work_until_disconnect(&second), &b), asio::detached);
  run_ready(io);
  disconnect.send({});
  // Two seconds are far less than the ten of the work, so a missed cancellation fails the checks
  // below instead of passing late. From here on the name hides the deadline() function.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!(a.done && b.done) && std::chrono::steady_clock::now() < deadline) io.run_one_for(10ms);
  EXPECT_EQ(a.value, "stopped by disconnect");
  EXPECT_EQ(b.value, "stopped by disconnect");
  // A task that subscribes after the broadcast does not see it.
  auto later = disconnect.subscribe();
  EXPECT_TRUE(later.try_recv().is(AsyncErrc::channel_empty));
  // Two broadcasts in a row reach a live subscriber twice.
  disconnect.send({});
  // Nothing receives between the two sends, so both must be queued; they do not merge as Notify
  // permits do.
  disconnect.send({});
  EXPECT_TRUE(later.try_recv().ok());
  EXPECT_TRUE(later.try_recv().ok());
}

}  // namespace
}  // namespace tarvelin::async

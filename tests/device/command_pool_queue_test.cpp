// Command pool queue: channel priorities, insertion order, the push log line, the debug table.

#include <gtest/gtest.h>

#include "async_test_util.hpp"
#include "core/helpers_log_capture.hpp"
#include "miwear/command_pool/channel_priority.hpp"
#include "miwear/command_pool/command_pool.hpp"

namespace tarvelin::miwear {
namespace {

using namespace std::chrono_literals;
using test_util::run_until_done;

// Uses the tag's bytes as the command's data, so tags_of can read a queue back as text.
// make_pooled_command gives a pair and just the command is kept. The other half is destroyed here,
// so the tests in this file look at the queue and do not wait for replies.
PooledCommand command(DataChannel channel, std::string tag,
                      std::optional<std::chrono::nanoseconds> timeout = {},
                      PooledCommandStage stage = PooledCommandStage::Send,
                      DataEncryption encryption = DataEncryption::Plain) {
  return make_pooled_command(Bytes(tag.begin(), tag.end()), channel, encryption, stage, timeout).first;
}

// Joins the tags with no separator, so an expected string such as "cadb" is clear only while the
// tags are one character long.
std::string tags_of(const std::deque<PooledCommand>& queue) {
  std::string out;
  for (const auto& c : queue) out += std::string(c.data.begin(), c.data.end());
  return out;
}

TEST(ChannelPriority, MassThenPbThenNetWorkThenEverythingElse) {
  struct Row {
    DataChannel channel;
    std::size_t priority;
  };
  // 200 is cast to a channel that has no rank of its own. It has to share priority 3 with
  // FileResearch and OTA rather than fail.
  for (const Row& row : std::vector<Row>{{DataChannel::Mass, 0},
                                         {DataChannel::Pb, 1},
                                         {DataChannel::NetWork, 2},
                                         {DataChannel::FileResearch, 3},
                                         {DataChannel::OTA, 3},
                                         {static_cast<DataChannel>(200), 3}}) {
    EXPECT_EQ(channel_priority(row.channel), row.priority) << int(row.channel);
  }
  // The priorities above match the positions in this list: byte 2 (Mass) is at index 0, byte 1
  // (Pb) at 1 and byte 7 (NetWork) at 2. The last priority, 3, equals the list's length.
  EXPECT_EQ(CHANNEL_PRIORITY().snapshot(), (std::vector<std::uint8_t>{2, 1, 7}));
}

TEST(CommandPoolFindSlot, KeepsTheQueueSortedAndEqualPrioritiesInPushOrder) {
  struct Step {
    DataChannel channel;
    const char* tag;
    const char* queue_after;
  };
  // Starting from [Pb a, NetWork b].
  const std::vector<Step> steps = {
      {DataChannel::Mass, "c", "cab"},
      {DataChannel::Pb, "d", "cadb"},
      {DataChannel::NetWork, "e", "cadbe"},
      {DataChannel::FileResearch, "x", "cadbex"},
      {DataChannel::FileResearch, "y", "cadbexy"},
      {DataChannel::OTA, "z", "cadbexyz"},
      {DataChannel::Mass, "m", "cmadbexyz"},
  };
  // The steps share one queue, so each expected string builds on the one before. With a at
  // priority 1 and b at 2, d (1) goes behind a but before b, and m (0) goes behind c, the earlier
  // Mass command, but before a.
  std::deque<PooledCommand> queue;
  queue.push_back(command(DataChannel::Pb, "a"));
  queue.push_back(command(DataChannel::NetWork, "b"));
  for (const Step& step : steps) {
    // The slot is an index from 0 up to the queue's size, and insert puts the new command in front
    // of whatever stands there. For x on "cadbe" it is 5, the end, so x is appended.
    const std::size_t at = command_pool_find_slot(queue, step.channel);
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), command(step.channel, step.tag));
    EXPECT_EQ(tags_of(queue), step.queue_after) << "after pushing " << step.tag;
  }
  // Slot 0 is also the end of an empty queue, so inserting there is valid.
  EXPECT_EQ(command_pool_find_slot({}, DataChannel::NetWork), 0u);
}

// Awaits one push before starting the next, so the vector's order is the push order. The pool
// comes in as a plain pointer and has to outlive the run.
asio::awaitable<std::vector<nlohmann::ordered_json>> push_all_and_list(CommandPool* pool,
                                                                       std::vector<PooledCommand> commands) {
  for (auto& c : commands) co_await pool->push(std::move(c));
  co_return co_await pool->to_json_table();
}

TEST(CommandPoolTable, ListsWaitingCommandsInQueueOrder) {
  asio::io_context io;
  {
    CommandPool empty;
    EXPECT_TRUE(run_until_done(io, push_all_and_list(&empty, {})).empty());
  }
  CommandPool pool;  // no worker: everything stays queued
  std::vector<PooledCommand> commands;
  commands.push_back(command(DataChannel::NetWork, "n", {}, PooledCommandStage::Send, DataEncryption::Plain));
  commands.push_back(
      command(DataChannel::Pb, "p", 1500ms, PooledCommandStage::WaitAck, DataEncryption::Encrypted));
  // Pb was pushed second but outranks NetWork, so it becomes row 0. Its label "CMD #1" shows that
  // the number is the place in the queue and not the order of pushing. The JSON is ordered, so the
  // order of the keys is checked too.
  const auto rows = run_until_done(io, push_all_and_list(&pool, std::move(commands)));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].dump(),
            R"({"Packet":{"label":"Pb Encrypted"},"Info":{"label":"CMD #1","status":"WaitAck"},)"
            R"("Timeout":{"label":"Timeout: 1500ms"},"Status":{"label":"Pending"}})");
  EXPECT_EQ(rows[1].dump(),
            R"({"Packet":{"label":"NetWork Plain"},"Info":{"label":"CMD #2","status":"Send"},)"
            R"("Timeout":{"label":"No timeout"},"Status":{"label":"Pending"}})");
}

TEST(PooledCommandStage, TextsAndByteValues) {
  struct Row {
    PooledCommandStage stage;
    std::uint8_t byte;
    const char* text;
    bool takes_write_lock;
  };
  // The "true" in "RegisterAck(true)" belongs to the unlocked stage, which is easy to read the
  // wrong way round. It is the one stage that does without the write lock, so the worker can run
  // it while a sender holds that lock.
  for (const Row& row :
       std::vector<Row>{{PooledCommandStage::RegisterAckLocked, 0, "RegisterAck(false)", true},
                        {PooledCommandStage::RegisterAckUnlocked, 1, "RegisterAck(true)", false},
                        {PooledCommandStage::Send, 2, "Send", true},
                        {PooledCommandStage::WaitAck, 3, "WaitAck", true}}) {
    EXPECT_EQ(static_cast<std::uint8_t>(row.stage), row.byte);
    EXPECT_EQ(pooled_command_stage_text(row.stage), row.text);
    EXPECT_EQ(stage_takes_write_lock(row.stage), row.takes_write_lock) << row.text;
  }
}

TEST(CommandPoolPush, LogsTheChannelAndTheTimeoutInMillisecondsThroughTheProgramLogger) {
  testing::LogCapture log;
  asio::io_context io;
  CommandPool pool;
  std::vector<PooledCommand> commands;
  // With no timeout the log line shows 99999000 in its place, while the debug table says "No
  // timeout" for the same case.
  commands.push_back(command(DataChannel::Mass, "a"));
  commands.push_back(command(DataChannel::Pb, "b", 1500ms));
  // This is one nanosecond short of 2001 ms and is logged as 2000: the rest is cut off, not
  // rounded.
  commands.push_back(command(DataChannel::NetWork, "c", 2s + 999999ns));
  run_until_done(io, push_all_and_list(&pool, std::move(commands)));
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    // The capture may hold lines from other parts of the program, so they are filtered out by
    // target. The listing call logs under the same target, which is why "to_json_table" ends the
    // expected list.
    if (line.target != "app_lib::miwear::command_pool") continue;
    texts.push_back(line.text);
    EXPECT_EQ(line.level, log::Level::Info);
    EXPECT_EQ(line.file, "src/miwear/command_pool/command_pool.cpp");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"[CommandPool] Push new command: channel=2 timeout=99999000",
                                             "[CommandPool] Push new command: channel=1 timeout=1500",
                                             "[CommandPool] Push new command: channel=7 timeout=2000",
                                             "to_json_table"}));
}

}  // namespace
}  // namespace tarvelin::miwear

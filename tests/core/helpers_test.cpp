/*
 * Checks four helpers against literal inputs and results: a 16-bit checksum, query filters over
 * lists, the search for an insertion point in a priority queue, and a per-thread value holder.
 * Plain structs stand in as list elements, and names_of and push_all turn results into vectors
 * that compare directly. The slot tests run on short-lived threads or in a death test process, so
 * no slot value carries over between them.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/checksum.hpp"
#include "tools/command_slot.hpp"
#include "tools/search_filter.hpp"
#include "tools/thread_slot.hpp"

namespace tarvelin {
namespace {

using Bytes = std::vector<std::uint8_t>;

// An odd last byte counts as the high half of a word whose low half is zero: 00 01 F2 gives 0x0001
// + 0xF200 = 0xF201, and its complement is 0x0DFE.
TEST(InternetChecksum, Table) {
  const std::pair<Bytes, std::uint16_t> cases[] = {
      {{}, 0xFFFF},
      {{0x00, 0x01}, 0xFFFE},
      {{0x01}, 0xFEFF},
      {{0xFF, 0xFF}, 0x0000},
      {{0x00, 0x01, 0xF2}, 0x0DFE},
      // An IPv4 header with its checksum field zeroed; the classic worked example.
      {{0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
        0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7},
       0xB861},
  };
  for (const auto& [bytes, sum] : cases) EXPECT_EQ(internet_checksum(bytes), sum) << bytes.size();
}

// A header that already holds its checksum sums to 0xFFFF, whose complement is 0. The long input
// adds up to 6553500000, more than 32 bits hold; a 32-bit total folded only at the end would lose
// a carry and yield 1.
TEST(InternetChecksum, HeaderWithItsChecksumSumsToZero) {
  Bytes header = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                  0xb8, 0x61, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ(internet_checksum(header), 0);
  // Long inputs fold correctly: 100000 words of 0xFFFF sum to 0xFFFF, complemented 0.
  EXPECT_EQ(internet_checksum(Bytes(200000, 0xFF)), 0);
}

struct Item {
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> devices;
};

std::vector<std::string> names_of(auto&& view) {
  std::vector<std::string> out;
  for (const auto& i : view) out.push_back(i.name);
  return out;
}

// The query is a case-blind substring test on name or tags, while a device must equal a whole
// entry, case included: O66 finds nothing and o66 misses o66n66. The pieces of x;n66 are
// alternatives, so one match is enough. With both given, both must hold, which drops Calculator
// from the last case.
TEST(FilterItemsByQuery, TextAndDeviceTests) {
  const std::vector<Item> items = {
      {"Smart watch face", {"clock"}, {"o66", "n66"}},
      {"Calculator", {"WATCH tools"}, {"o66"}},
      {"Games", {"fun"}, {"o66n66"}},
      {"Blank", {}, {""}},
  };
  using Q = std::optional<std::string>;
  struct Case {
    Q query;
    Q device;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {"Smart watch face", "Calculator", "Games", "Blank"}},
      {"WATCH", std::nullopt, {"Smart watch face", "Calculator"}},
      {"game", std::nullopt, {"Games"}},
      {"", std::nullopt, {"Smart watch face", "Calculator", "Games", "Blank"}},
      {std::nullopt, "x;n66", {"Smart watch face"}},
      {std::nullopt, "O66", {}},
      {std::nullopt, "o66", {"Smart watch face", "Calculator"}},
      // Present but empty: one empty piece, matching only an empty device entry.
      {std::nullopt, "", {"Blank"}},
      {"watch", "n66", {"Smart watch face"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_of(filter_items_by_query(items, c.query, c.device)), c.expected)
        << c.query.value_or("<none>") << " / " << c.device.value_or("<none>");
  }
}

struct Manifest {
  std::string name;
};
struct StoreEntry {
  Manifest manifest;
  std::string id;
};

TEST(FilterStoreByQuery, NameFoldedAndOrderKept) {
  const std::vector<Manifest> store = {{"Weather"}, {"Notes"}, {"weather radar"}};
  EXPECT_EQ(names_of(filter_store_by_query(store, std::string("WEATHER"))),
            (std::vector<std::string>{"Weather", "weather radar"}));
  EXPECT_EQ(names_of(filter_store_by_query(store, std::nullopt)).size(), 3u);
  EXPECT_TRUE(names_of(filter_store_by_query(store, std::string("mail"))).empty());

  // Here the name sits one level down, so the member pointer leads the filter to the manifest,
  // while the loop still gets the whole entry with its id.
  const std::vector<StoreEntry> entries = {{{"Alpha"}, "1"}, {{"Beta"}, "2"}};
  std::vector<std::string> ids;
  for (const auto& e : filter_store_by_query(entries, std::string("bet"), &StoreEntry::manifest))
    ids.push_back(e.id);
  EXPECT_EQ(ids, std::vector<std::string>{"2"});
}

struct Command {
  int priority;
  int arrival;
};

// The queue stays sorted because each command goes in at the index found for the queue as it
// stands at that moment.
std::vector<int> push_all(const std::vector<Command>& incoming) {
  std::deque<Command> queue;
  for (const auto& c : incoming) {
    const auto at = command_pool_find_slot(queue, static_cast<std::size_t>(c.priority), &Command::priority);
    queue.insert(queue.begin() + static_cast<std::ptrdiff_t>(at), c);
  }
  std::vector<int> order;
  for (const auto& c : queue) order.push_back(c.arrival);
  return order;
}

// Lower numbers go first, and a newcomer lands behind its equals. In the last case the arrivals
// line up as 1; 2 1; 2 1 3; 2 4 1 3; 2 5 4 1 3; 2 5 4 1 3 6.
TEST(CommandPoolFindSlot, PriorityOrderWithArrivalOrderWithinAPriority) {
  EXPECT_EQ(command_pool_find_slot(std::deque<Command>{}, 1, &Command::priority), 0u);
  EXPECT_EQ(push_all({{1, 1}, {1, 2}, {1, 3}}), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(push_all({{3, 1}, {0, 2}}), (std::vector<int>{2, 1}));
  EXPECT_EQ(push_all({{0, 1}, {3, 2}}), (std::vector<int>{1, 2}));
  EXPECT_EQ(push_all({{2, 1}, {0, 2}, {2, 3}, {1, 4}, {0, 5}, {3, 6}}), (std::vector<int>{2, 5, 4, 1, 3, 6}));
}

struct Manager {
  int loaded = 0;
};

TEST(ThreadSlot, OneValuePerThreadLentOutOnce) {
  using Slot = ThreadSlot<Manager>;
  // On a thread of its own, so that the slot starts empty.
  std::thread([] {
    EXPECT_FALSE(Slot::with([](Manager& m) { return m.loaded; }).has_value());
    Slot::put(Manager{3});
    EXPECT_EQ(Slot::with([](Manager& m) { return ++m.loaded; }), std::optional<int>(4));
    // The callback returns nothing, so the result only tells whether it ran.
    EXPECT_TRUE(Slot::with([](Manager& m) { m.loaded = 10; }));
    EXPECT_EQ(Slot::with([](Manager& m) { return m.loaded; }), std::optional<int>(10));
    bool other_thread_empty = false;
    std::thread([&] { other_thread_empty = !Slot::is_set(); }).join();
    EXPECT_TRUE(other_thread_empty);
  }).join();
}

TEST(ThreadSlot, NestedBorrowLendsTheSameValue) {
  using Slot = ThreadSlot<std::string>;
  std::thread([] {
    Slot::put("outer");
    auto inner = Slot::with([](std::string& outer) {
      // Equal addresses show that the inner call lends the object itself and no copy. Each call
      // wraps its callback's result in an optional, hence the doubled one below.
      auto seen = Slot::with([&](std::string& again) { return &again == &outer; });
      outer += "+changed";
      return seen;
    });
    EXPECT_EQ(inner, std::optional<std::optional<bool>>(std::optional<bool>(true)));
    EXPECT_EQ(Slot::with([](std::string& v) { return v; }), std::optional<std::string>("outer+changed"));
  }).join();
}

TEST(ThreadSlotDeathTest, PutWhileBorrowedIsFatal) {
  // The threadsafe style runs the statement in a freshly started copy of the program instead of a
  // bare fork, which matters once threads have been used.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Slot = ThreadSlot<std::string>;
  EXPECT_DEATH(
      {
        Slot::put("x");
        Slot::with([](std::string&) { Slot::put("y"); });
      },
      "put while borrowed");
}

}  // namespace
}  // namespace tarvelin

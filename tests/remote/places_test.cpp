// The place rules on plain records: what they look at, and how often, when
// a flood of new connections meets a server at its cap.
#include "remote/places.h"

#include <gtest/gtest.h>

#include <list>
#include <map>
#include <optional>
#include <string>

namespace qv::remote::detail {
namespace {

using namespace std::chrono_literals;
using boost::asio::ip::make_address;

struct World {
  std::size_t looks = 0;
  std::size_t closed = 0;
  // What each answer's client has not taken yet, by its address; an
  // address absent is taken whole, one mapped to none is closed.
  std::map<std::string, std::optional<std::size_t>> unread;

  PlaceHooks hooks() {
    return PlaceHooks{
        .trusted = [](const boost::asio::ip::address&) { return false; },
        .unread = [this](ConnectionRecord& c) -> std::optional<std::size_t> {
          ++looks;
          const auto it = unread.find(c.client.to_string());
          return it == unread.end() ? std::optional<std::size_t>(0) : it->second;
        },
        .close = [this](ConnectionRecord&) { ++closed; },
    };
  }
};

// `count` answers from addresses of their own, begun `age` before `now`,
// each with 1 MB handed to the system.
std::list<ConnectionRecord> answers(std::size_t count, PlaceClock::time_point now,
                                    PlaceClock::duration age) {
  std::list<ConnectionRecord> records;
  for (std::size_t i = 0; i < count; ++i) {
    records.push_back(ConnectionRecord{
        .client = make_address("10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250)),
        .waiting = false,
        .answer_since = now - age,
        .answer_handed = 1024 * 1024});
  }
  return records;
}

boost::asio::ip::address newcomer(std::size_t i) {
  return make_address("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250));
}

// At the cap, with every place answering a client that keeps pace, each
// newcomer is refused; judging the answers costs one look at each socket
// per interval, however many newcomers come in it.
TEST(Places, UnderAFloodAtTheCapEachAnswerIsLookedAtOncePerInterval) {
  const ServerLimits limits;
  const auto start = PlaceClock::now();
  std::list<ConnectionRecord> records = answers(limits.max_connections, start, 5s);
  World world;
  const PlaceHooks hooks = world.hooks();
  for (std::size_t i = 0; i < 2000; ++i) {
    const auto now = start + std::chrono::microseconds(40 * i);  // 2,000 in 80 ms
    ASSERT_FALSE(make_room(records, limits, hooks, newcomer(i), now)) << i;
  }
  EXPECT_EQ(world.looks, limits.max_connections);
  EXPECT_FALSE(make_room(records, limits, hooks, newcomer(2000), start + 150ms));
  EXPECT_EQ(world.looks, 2 * limits.max_connections);
  EXPECT_EQ(world.closed, 0u);
}

// The first answer judged slow, or found closed (reset by its client, or
// given up on by the system), gives way; until its answer is looked at
// again, its last verdict stands.
TEST(Places, ASlowOrClosedAnswerGivesWayAndAVerdictStandsForItsInterval) {
  ServerLimits limits;
  limits.max_connections = 8;
  const auto start = PlaceClock::now();
  struct Case {
    const char* what;
    std::optional<std::size_t> unread;  // of the fourth answer's 1 MB
  };
  for (const Case& k : {Case{"slow", 1000 * 1024}, Case{"closed", std::nullopt}}) {
    SCOPED_TRACE(k.what);
    std::list<ConnectionRecord> records = answers(8, start, 5s);
    World world;
    const PlaceHooks hooks = world.hooks();
    EXPECT_FALSE(make_room(records, limits, hooks, newcomer(0), start));
    // The fourth falls behind (or goes) now; its last verdict stands a while.
    world.unread["10.0.0.3"] = k.unread;
    EXPECT_FALSE(make_room(records, limits, hooks, newcomer(1), start + 50ms));
    EXPECT_TRUE(make_room(records, limits, hooks, newcomer(2), start + 120ms));
    EXPECT_EQ(world.closed, 1u);
    EXPECT_TRUE(std::next(records.begin(), 3)->cut);
  }
}

TEST(Places, TheServerIsCrowdedFromHalfItsCap) {
  ServerLimits limits;
  limits.max_connections = 8;
  const auto now = PlaceClock::now();
  for (const auto& [held, crowded_then] :
       {std::pair{0u, false}, {3u, false}, {4u, true}, {8u, true}}) {
    EXPECT_EQ(crowded(answers(held, now, 0s), limits), crowded_then) << held;
  }
}

}  // namespace
}  // namespace qv::remote::detail

#include <gtest/gtest.h>

#include "zevaved_host/events.h"

namespace zevaved_host::events {
namespace {

namespace json = zevaved_contracts::json;
using namespace std::chrono_literals;

std::uint64_t cursor_of(const json::Value& frame) { return *frame.find("cursor")->as_number().as_u64(); }
std::string name_of(const json::Value& frame) { return frame.find("event")->as_string(); }

json::Value data(int i) {
  json::Value d = json::Value::object();
  d.add("i", i);
  return d;
}

TEST(EventBus, ResumePointDecidesResync) {
  EventBus bus("s-1");
  bus.emit("status.changed", data(1));
  bus.emit("status.changed", data(2));
  struct Case {
    std::optional<ResumePoint> since;
    bool resync;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {ResumePoint{"s-1", 2}, false},
      {ResumePoint{"s-1", 1}, true},
      {ResumePoint{"s-1", 3}, true},
      {ResumePoint{"other", 2}, true},
  };
  for (const auto& c : cases) {
    auto sub = bus.subscribe(c.since);
    EXPECT_EQ(sub.cursor, 2u);
    EXPECT_EQ(sub.resync, c.resync) << (c.since ? c.since->session + ":" + std::to_string(c.since->cursor) : "none");
    bus.unsubscribe(sub.subscriber);
  }
}

TEST(EventBus, SubscribersReceiveEventsInCursorOrder) {
  EventBus bus("s");
  bus.emit("status.changed", data(0));  // before anyone listens: the cursor still moves
  auto a = bus.subscribe(std::nullopt);
  auto b = bus.subscribe(std::nullopt);
  EXPECT_EQ(a.cursor, 1u);
  bus.emit("status.changed", data(1));
  bus.emit("auth.changed", data(2));
  for (auto* sub : {&a, &b}) {
    auto frames = sub->subscriber->next(0ms);
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 2u);
    EXPECT_EQ(json::write((*frames)[0]), R"({"cursor":2,"data":{"i":1},"event":"status.changed"})");
    EXPECT_EQ(cursor_of((*frames)[1]), 3u);
    EXPECT_EQ(name_of((*frames)[1]), "auth.changed");
  }
}

TEST(EventBus, OverflowLeavesOneResyncUntilDrained) {
  EventBus bus("s");
  auto sub = bus.subscribe(std::nullopt);
  for (int i = 1; i <= 256; ++i) bus.emit("status.changed", data(i));
  bus.emit("status.changed", data(257));   // the 257th does not fit
  bus.emit("status.changed", data(258));   // nothing queues behind the resync
  auto frames = sub.subscriber->next(0ms);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(json::write((*frames)[0]), R"({"cursor":257,"data":{},"event":"resync"})");

  bus.emit("status.changed", data(259));  // drained: events queue again
  frames = sub.subscriber->next(0ms);
  ASSERT_EQ(frames->size(), 1u);
  EXPECT_EQ(cursor_of((*frames)[0]), 259u);
}

TEST(EventBus, FullQueueHoldsExactly256) {
  EventBus bus("s");
  auto sub = bus.subscribe(std::nullopt);
  for (int i = 1; i <= 256; ++i) bus.emit("status.changed", data(i));
  auto frames = sub.subscriber->next(0ms);
  ASSERT_EQ(frames->size(), 256u);
  EXPECT_EQ(cursor_of(frames->front()), 1u);
  EXPECT_EQ(cursor_of(frames->back()), 256u);
}

TEST(EventBus, NextTimesOutEmptyAndEndsWhenClosed) {
  EventBus bus("s");
  auto sub = bus.subscribe(std::nullopt);
  const auto start = std::chrono::steady_clock::now();
  auto frames = sub.subscriber->next(50ms);
  ASSERT_TRUE(frames);
  EXPECT_TRUE(frames->empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  bus.unsubscribe(sub.subscriber);
  EXPECT_FALSE(sub.subscriber->next(1s));
}

TEST(EventBus, AbandonedSubscriberIsDroppedAtNextEmit) {
  EventBus bus("s");
  std::weak_ptr<Subscriber> abandoned;
  {
    auto sub = bus.subscribe(std::nullopt);
    abandoned = sub.subscriber;
  }
  EXPECT_FALSE(abandoned.expired());  // the bus still holds it
  bus.emit("status.changed", data(1));
  EXPECT_TRUE(abandoned.expired());
}

}  // namespace
}  // namespace zevaved_host::events

// Rollout reports: when one is due, what it states, when a finished one
// stands for an unchanged state, and how the service's answer is checked.
#include <gtest/gtest.h>

#include <string>

#include "sync_accounts.h"
#include "sync_offline.h"
#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/group_writes.h"

namespace zevaved_core::testing {
namespace {

namespace json = zevaved_contracts::json;
namespace groups = sync::groups;
using groups::CollectionKey;
using groups::GroupOperation;
using groups::LocalCollection;

const std::string kDesired = "77777777-7777-4777-8777-777777777777";
const std::string kApplied = "88888888-8888-4888-8888-888888888888";

json::Value json_of(std::string_view text) { return json::parse(text).value(); }

class Rollouts : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = Engine::open(dir_.path() / "state");
    ASSERT_TRUE(engine) << engine.error().text();
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    ASSERT_TRUE(sync->attach(kMe));
  }
  groups::GroupState& state() { return sync->partition()->groups; }
  LocalCollection& collection() {
    LocalCollection& c = state().collections[kKey.map_key()];
    c.key = kKey;
    c.subscription.desiredReleaseId = kDesired;
    return c;
  }
  // The body of the report queued now, or "none".
  std::string queued() {
    const std::size_t before = state().queue.size();
    auto r = groups::queue_rollout_report(*sync, kKey.map_key());
    EXPECT_TRUE(r) << r.error().text();
    if (state().queue.size() == before) return "none";
    return json::write(state().queue.back().body);
  }
  // Finishes the newest queued operation for `reason`.
  void finish(std::string_view reason) { groups::take_group_operation(state(), state().queue.back().id, reason); }

  TempDir dir_;
  std::optional<sync::SyncEngine> sync;
};

TEST_F(Rollouts, TheStatusAReportStates) {
  struct Case {
    bool approved;
    std::string status;
    bool applied;
    std::optional<std::string> failure;
    std::string expected;  // the body, or "none"
  };
  const std::string head = R"({"appliedReleaseId":)";
  const std::string desired = R"(,"desiredReleaseId":")" + kDesired + R"(","expectedVersion":3,"failureCode":)";
  const Case cases[] = {
      {false, "", false, std::nullopt, head + "null" + desired + R"(null,"status":"pending"})"},
      {false, "updated", true, std::nullopt, head + "\"" + kApplied + "\"" + desired + R"(null,"status":"pending"})"},
      {true, "updated", true, std::nullopt, head + "\"" + kApplied + "\"" + desired + R"(null,"status":"updated"})"},
      {true, "failed", false, "download_failed", head + "null" + desired + R"("download_failed","status":"failed"})"},
      {true, "conflict", true, std::nullopt, head + "\"" + kApplied + "\"" + desired + R"(null,"status":"conflict"})"},
      {true, "pending", false, std::nullopt, head + "null" + desired + R"(null,"status":"pending"})"},
      {true, "", false, std::nullopt, "none"},
      {true, "applying", false, std::nullopt, "none"},
      {true, "stopped", true, std::nullopt, "none"},
      {false, "stopped", true, std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.approved) + " " + c.status);
    state().queue.clear();
    state().retained.clear();
    LocalCollection& col = collection();
    col.approved = c.approved;
    col.status = c.status;
    col.rolloutVersion = 3;
    col.failureCode = c.failure;
    col.appliedReleaseId = c.applied ? std::optional(kApplied) : std::nullopt;
    EXPECT_EQ(queued(), c.expected);
  }
  // An unknown collection reports nothing.
  EXPECT_TRUE(groups::queue_rollout_report(*sync, "unknown/key"));
}

TEST_F(Rollouts, AFinishedReportStandsUntilWhatItStatesChanges) {
  LocalCollection& col = collection();
  col.approved = true;
  col.status = "updated";
  col.appliedReleaseId = kApplied;

  // A waiting write of the collection goes first.
  ASSERT_TRUE(sync->queue_group_operation(kKey, "subscribe", nullptr));
  EXPECT_EQ(queued(), "none");
  finish("completed");

  // Two quiet passes queue one report.
  ASSERT_NE(queued(), "none");
  finish("completed");
  collection().rolloutVersion = 1;  // the service's answer
  EXPECT_EQ(queued(), "none");

  // Any reason but a stale version keeps an unchanged report from going out
  // again: refused, or held for review after its receipt proved nothing.
  for (std::string_view reason : {"forbidden", "receipt_requires_review", "not_found"}) {
    SCOPED_TRACE(reason);
    collection().status = collection().status == "updated" ? "conflict" : "updated";
    ASSERT_NE(queued(), "none");
    finish(reason);
    EXPECT_EQ(queued(), "none");
  }

  // A stale version is followed by a fresh report with the refreshed one,
  // although nothing else changed.
  collection().status = "failed";
  ASSERT_NE(queued(), "none");
  finish("base_mismatch");
  collection().rolloutVersion = 7;
  const std::string again = queued();
  EXPECT_NE(again.find(R"("expectedVersion":7)"), std::string::npos) << again;
  EXPECT_NE(again.find(R"("status":"failed")"), std::string::npos) << again;

  // Only the newest retained report counts.
  finish("completed");
  collection().status = "updated";
  ASSERT_NE(queued(), "none");
  finish("completed");
  EXPECT_EQ(queued(), "none");
}

TEST_F(Rollouts, TheReplyMustAnswerTheReportWithTheNextVersion) {
  LocalCollection& col = collection();
  col.rolloutVersion = 4;
  const json::Value body = json_of(R"({"appliedReleaseId":null,"desiredReleaseId":")" + kDesired +
                                 R"(","expectedVersion":4,"failureCode":null,"status":"pending"})");
  const GroupOperation op{"99999999-9999-4999-8999-999999999999", kKey, "rollout", body, true, std::nullopt};
  const std::string good = R"({"deviceId":")" + kMe.deviceID + R"(","collectionId":")" + kKey.collectionId +
                           R"(","version":5,"desiredReleaseId":")" + kDesired + R"(","status":"pending"})";
  auto with = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string reply;
    std::string expected;  // the error text, or "" for accepted
  };
  const std::string mismatch = "the service response could not be verified: rollout reply";
  const Case cases[] = {
      {good, ""},
      // The array form of the same record.
      {"[\"" + kMe.deviceID + "\",\"" + kKey.collectionId + "\",5,\"" + kDesired + "\",null,\"pending\",null]", ""},
      {with("\"version\":5", "\"version\":6"), mismatch},
      {with("\"version\":5", "\"version\":4"), mismatch},
      {with(kMe.deviceID, "33333333-3333-4333-8333-333333333333"), mismatch},
      {with(kKey.collectionId, "44444444-4444-4444-8444-444444444444"), mismatch},
      {with("\"status\":\"pending\"", "\"status\":\"updated\""), mismatch},
      {with("\"status\":\"pending\"", "\"status\":\"pending\",\"failureCode\":\"x\""), mismatch},
      {with("\"version\":5,", "\"version\":5,\"appliedReleaseId\":\"" + kApplied + "\","), mismatch},
      {with("\"version\":5", "\"version\":\"5\""), "the service response could not be verified: response shape: "},
      {good + " {}", "the service response could not be verified: trailing data after JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    collection().rolloutVersion = 4;
    auto checked = groups::check_rollout_reply(*sync, c.reply, op);
    if (c.expected.empty()) {
      ASSERT_TRUE(checked) << checked.error().text();
      EXPECT_EQ(collection().rolloutVersion, 5);
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().text().starts_with(c.expected)) << checked.error().text();
    EXPECT_EQ(collection().rolloutVersion, 4);
  }
}

}  // namespace
}  // namespace zevaved_core::testing

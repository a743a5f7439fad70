// Sending queued group writes against the cloud stand-in: receipts of
// uncertain operations, the service's refusals and what each leaves, reply
// checks, batches, kills at the moments around a request, and a pause
// while a request is in flight.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "group_fixture.h"

namespace zevaved_host::testing {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

class GroupSend : public GroupSync {
 public:
  std::string send() { return outcome(groups::send_group_operations(engine())); }
  // Where the operation is now: "queued", "queued uncertain", "retained <reason>" or "gone".
  std::string place(const std::string& id) {
    if (auto op = queued(id)) return op->uncertain ? "queued uncertain" : "queued";
    if (auto op = retained(id)) return "retained " + op->blocked.value_or("");
    return "gone";
  }
  // The writes that reached the stand-in with this key.
  std::size_t sent_with_key(const std::string& id) {
    std::size_t n = 0;
    for (const auto& r : standin->requests())
      if (r.method != "GET" && r.header("Idempotency-Key") == id) ++n;
    return n;
  }
};

TEST_F(GroupSend, EachOutcomeOfARequestLeavesTheOperationWhereItBelongs) {
  struct Case {
    const char* name;
    std::string group;
    // Seeds the service and the queue for collection `c`; returns the
    // operation's id.
    std::function<std::string(GroupSend&, const std::string& c)> setup;
    std::string outcome;  // of the call, "ok" or the start of the error's code and text
    std::string place;
    bool stopped = false;
    bool next_sent = false;
    // A second call and where it leaves the operation; empty: none.
    std::string again_place = {};
  };
  const std::string unverified = "protocol_violation the service response could not be verified: ";
  const Case cases[] = {
      {"a subscribe is accepted", kGroupA,
       [](GroupSend& t, const std::string& c) { return t.queue(kGroupA, c, "subscribe", subscribe_body(0)); }, "ok",
       "retained completed", false, true},
      {"the reply is lost after the service applied it", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->add_fault("PUT", path_of(kGroupA, c, "subscription"), 1, Fault::drop(true));
         return t.queue(kGroupA, c, "subscribe", subscribe_body(0));
       },
       "transport_unavailable", "queued uncertain", false, false, "retained completed"},
      {"the receipt names another path", kGroupA,
       [](GroupSend& t, const std::string& c) {
         const std::string other = collection_id(900);
         const std::string id = t.queue(kGroupA, other, "subscribe", subscribe_body(0));
         EXPECT_EQ(t.send(), "ok");
         t.state().queue.push_back({id, {kGroupA, c}, "subscribe", json::parse(subscribe_body(0)).value(), true,
                                    std::nullopt});
         EXPECT_TRUE(t.engine().persist());
         return id;
       },
       "recovery_required recovery required: group operation receipt", "retained receipt_requires_review"},
      {"the receipt has no reply to replay", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->add_fault("PUT", path_of(kGroupA, c, "subscription"), 1, Fault::drop(true));
         const std::string id = t.queue(kGroupA, c, "subscribe", subscribe_body(0));
         EXPECT_NE(t.send(), "ok");
         EXPECT_TRUE(t.standin->set_response_available(id, false));
         return id;
       },
       "recovery_required recovery required: group operation receipt", "retained receipt_requires_review"},
      {"not_found stops the collection", kGroupA,
       [](GroupSend& t, const std::string& c) { return t.queue(kGroupA, c, "rollout", rollout_body(0)); }, "ok",
       "retained not_found", true, true},
      {"membership_revoked stops the collection", kGroupB,
       [](GroupSend& t, const std::string& c) {
         t.standin->revoke_membership(kGroupB);
         return t.queue(kGroupB, c, "subscribe", subscribe_body(0));
       },
       "ok", "retained membership_revoked", true, true},
      {"forbidden", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->add_fault("PUT", path_of(kGroupA, c, "subscription"), 1,
                              Fault::answer(CloudStandIn::refusal(403, "forbidden", "no")));
         return t.queue(kGroupA, c, "subscribe", subscribe_body(0));
       },
       "ok", "retained forbidden", false, true},
      {"another refusal ends the call", kGroupA,
       [](GroupSend& t, const std::string& c) { return t.queue(kGroupA, c, "subscribe", subscribe_body(4)); },
       "base_mismatch", "retained base_mismatch"},
      {"a retryable 503", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->add_fault("PUT", path_of(kGroupA, c, "subscription"), 1, Fault::retry_after(503, 30));
         return t.queue(kGroupA, c, "subscribe", subscribe_body(0));
       },
       "rate_limited", "queued uncertain", false, false, "retained completed"},
      {"an unsubscribe answered with a member", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->put_subscription(t.me.accountID, kGroupA, c, kRelease1, 1);
         t.standin->add_fault("POST", path_of(kGroupA, c, "unsubscribe"), 1,
                              Fault::answer(Reply{200, "application/json", {}, R"({"a":1})"}));
         return t.queue(kGroupA, c, "unsubscribe", R"({"expectedVersion":1})");
       },
       unverified + "unsubscribe reply", "queued uncertain", false, false, "retained completed"},
      {"a subscribe answered for another release", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->add_fault(
             "PUT", path_of(kGroupA, c, "subscription"), 1,
             Fault::answer(Reply{200, "application/json", {},
                                 R"({"collectionId":")" + c + R"(","groupId":")" + kGroupA + R"(","accountId":")" +
                                     t.me.accountID + R"(","version":1,"policy":"automatic_published",)" +
                                     R"("desiredReleaseId":")" + kRelease2 + R"(","acceptedAt":"now"})"}));
         return t.queue(kGroupA, c, "subscribe", subscribe_body(0));
       },
       unverified + "subscription reply", "queued uncertain"},
      {"a rollout answered two versions on", kGroupA,
       [](GroupSend& t, const std::string& c) {
         t.standin->put_subscription(t.me.accountID, kGroupA, c, kRelease1, 1);
         t.standin->add_fault(
             "PUT", path_of(kGroupA, c, "rollout"), 1,
             Fault::answer(Reply{200, "application/json", {},
                                 R"({"deviceId":")" + t.me.deviceID + R"(","collectionId":")" + c +
                                     R"(","version":2,"desiredReleaseId":")" + kRelease1 +
                                     R"(","appliedReleaseId":null,"status":"pending","failureCode":null})"}));
         return t.queue(kGroupA, c, "rollout", rollout_body(0));
       },
       unverified + "rollout reply", "queued uncertain", false, false, "retained completed"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string collection = collection_id(++n);
    const std::string next = collection_id(100 + n);
    state().queue.clear();
    local(c.group, collection);
    const std::string id = c.setup(*this, collection);
    queue(kGroupA, next, "subscribe", subscribe_body(0));
    const std::string got = send();
    EXPECT_TRUE(got.starts_with(c.outcome)) << got;
    EXPECT_EQ(place(id), c.place);
    EXPECT_EQ(state().collections.at(c.group + "/" + collection).status == "stopped", c.stopped);
    EXPECT_EQ(standin->group_writes(kGroupA, next), c.next_sent ? 1u : 0u);
    // What the call left is what is stored.
    const auto in_memory = state();
    ASSERT_TRUE(engine().begin());
    EXPECT_EQ(state(), in_memory);
    if (c.again_place.empty()) continue;
    EXPECT_EQ(send(), "ok");
    EXPECT_EQ(place(id), c.again_place);
    EXPECT_EQ(standin->group_writes(c.group, collection), 1u) << "applied once";
    EXPECT_EQ(standin->group_writes(kGroupA, next), 1u);
  }
}

TEST_F(GroupSend, ALostReplyIsSentAgainWithTheSameKey) {
  const std::string c = collection_id(1);
  standin->add_fault("PUT", path_of(kGroupA, c, "subscription"), 1, Fault::drop(true));
  const std::string id = queue(kGroupA, c, "subscribe", subscribe_body(0));
  EXPECT_NE(send(), "ok");
  standin->clear_log();
  EXPECT_EQ(send(), "ok");
  std::vector<std::string> seen;
  for (const auto& r : standin->requests()) seen.push_back(r.method + " " + r.path);
  EXPECT_EQ(seen, (std::vector<std::string>{"GET " + kGroupApi + "/operations/" + id,
                                            "PUT " + path_of(kGroupA, c, "subscription")}));
  EXPECT_EQ(sent_with_key(id), 1u);
  EXPECT_EQ(standin->group_writes(kGroupA, c), 1u);
  EXPECT_TRUE(standin->subscription(kGroupA, c));
}

TEST_F(GroupSend, AStaleRolloutVersionIsRefreshedAndReportedAgain) {
  const std::string c = collection_id(1);
  standin->put_subscription(me.accountID, kGroupA, c, kRelease1, 1);
  standin->put_rollout(me.accountID, me.deviceID, c, 5, kRelease1);
  local(kGroupA, c).rolloutVersion = 2;
  ASSERT_TRUE(groups::queue_rollout_report(engine(), kGroupA + "/" + c));
  const std::string first = state().queue.back().id;
  EXPECT_EQ(send(), "ok");
  EXPECT_EQ(place(first), "retained base_mismatch");
  EXPECT_EQ(state().collections.at(kGroupA + "/" + c).rolloutVersion, 5);
  EXPECT_EQ(state().collections.at(kGroupA + "/" + c).status, "pending") << "the refresh kept it";

  ASSERT_TRUE(groups::queue_rollout_report(engine(), kGroupA + "/" + c));
  ASSERT_EQ(state().queue.size(), 1u);
  EXPECT_EQ(send(), "ok");
  EXPECT_TRUE(state().queue.empty());
  EXPECT_EQ(state().collections.at(kGroupA + "/" + c).rolloutVersion, 6);
  EXPECT_NE(standin->rollout(me.deviceID, c).value_or("").find(R"("version":6)"), std::string::npos);
}

TEST_F(GroupSend, OneCallSendsAHundredOperationsInQueueOrder) {
  for (std::size_t i = 0; i < 150; ++i) queue(kGroupA, collection_id(i), "subscribe", subscribe_body(0));
  // A finished entry still in the queue is skipped and not counted.
  state().queue.insert(state().queue.begin(), {"f0f0f0f0-0000-4000-8000-000000000000", {kGroupB, collection_id(1)},
                                               "subscribe", nullptr, false, std::string("forbidden")});
  EXPECT_EQ(send(), "ok");
  ASSERT_EQ(state().queue.size(), 51u);
  EXPECT_EQ(state().queue[1].key.collectionId, collection_id(100));
  for (std::size_t i = 0; i < 150; ++i) EXPECT_EQ(standin->group_writes(kGroupA, collection_id(i)), i < 100 ? 1u : 0u);
  EXPECT_EQ(send(), "ok");
  EXPECT_EQ(state().queue.size(), 1u);
  EXPECT_EQ(state().retained.size(), 150u);
}

TEST_F(GroupSend, WithoutAnAccountNothingIsSent) {
  queue(kGroupA, collection_id(1), "rollout", rollout_body(0));
  auto loaded = std::move(engine().partition());
  engine().sign_out();
  engine().partition() = std::move(loaded);
  standin->clear_log();
  EXPECT_EQ(send(), "account_required sign in to use sync");
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_EQ(state().queue.size(), 1u);
}

TEST_F(GroupSend, APauseWhileARequestIsInFlightRecordsNothingMore) {
  const std::string c = collection_id(1);
  const std::string id = queue(kGroupA, c, "subscribe", subscribe_body(0));
  queue(kGroupA, collection_id(2), "subscribe", subscribe_body(0));
  standin->during("PUT", path_of(kGroupA, c, "subscription"), [this] { ++*generation; });
  EXPECT_EQ(send(), "paused sync is paused");
  EXPECT_EQ(place(id), "queued uncertain");
  EXPECT_TRUE(state().retained.empty());
  EXPECT_EQ(standin->group_writes(kGroupA, collection_id(2)), 0u);
  const auto in_memory = state();
  ASSERT_TRUE(engine().begin());
  EXPECT_EQ(state(), in_memory);
}

// --- Crashes ------------------------------------------------------------------------

struct CrashCase {
  std::string kind;
  std::string point;
};

class CrashedGroupSend : public GroupSend, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashedGroupSend, AFreshEngineCompletesTheWriteOnce) {
  const CrashCase& c = GetParam();
  const std::string col = collection_id(1);
  standin->put_subscription(me.accountID, kGroupA, col, kRelease1, 1);
  local(kGroupA, col);
  const std::string body = c.kind == "subscribe"     ? subscribe_body(1, kRelease2)
                           : c.kind == "unsubscribe" ? std::string(R"({"expectedVersion":1})")
                                                     : rollout_body(0);
  const std::string id = queue(kGroupA, col, c.kind, body);
  engine_.reset();

  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", c.point.c_str(), 1);
    open_engine();
    (void)engine_->begin();
    (void)groups::send_group_operations(*engine_);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point << " not reached";

  open_engine();
  ASSERT_TRUE(engine_->begin());
  EXPECT_EQ(place(id), "queued uncertain");
  EXPECT_EQ(send(), "ok");
  EXPECT_TRUE(state().queue.empty());
  EXPECT_EQ(place(id), "retained completed");
  EXPECT_EQ(standin->group_writes(kGroupA, col), 1u);
}

INSTANTIATE_TEST_SUITE_P(GroupSend, CrashedGroupSend,
                         ::testing::Values(CrashCase{"subscribe", "group-op-marked"},
                                           CrashCase{"subscribe", "group-op-replied"},
                                           CrashCase{"unsubscribe", "group-op-marked"},
                                           CrashCase{"unsubscribe", "group-op-replied"},
                                           CrashCase{"rollout", "group-op-marked"},
                                           CrashCase{"rollout", "group-op-replied"}),
                         [](const auto& info) {
                           std::string name = info.param.kind;
                           for (char ch : info.param.point)
                             if (ch != '-') name += ch;
                           return name;
                         });

}  // namespace
}  // namespace zevaved_host::testing

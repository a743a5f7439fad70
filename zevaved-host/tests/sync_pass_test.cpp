// One whole sync pass against the cloud stand-in, on a clock the test moves:
// which guards hold a pass back, how a failure lands in the partition and in
// the engine's schedule, and the retry ladder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>

#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_host/status.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_pass_test {
namespace {

namespace sync = zevaved_core::sync;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using sync::SyncError;
using sync::Trigger;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;

constexpr std::int64_t T0 = 1'800'000'000'000;
constexpr std::string_view kApi = "/api/native/v1";
const std::string kSnapshot = "/api/native/v1/sync/snapshot";
const std::string kChanges = "/api/native/v1/sync/changes";

struct Times {
  std::int64_t now = T0;
  double jitter = 0.5;
};

struct ManualClock final : sync::Clock {
  explicit ManualClock(std::shared_ptr<Times> t) : times(std::move(t)) {}
  std::int64_t now_ms() override { return times->now; }
  double jitter() override { return times->jitter; }
  std::shared_ptr<Times> times;
};

using testing::HookedTransport;

Fault refusal(int status, std::string_view code) {
  return Fault::answer({status, "application/json", {}, CloudStandIn::error_envelope(code, "refused")});
}

class Pass : public testing::SignedInSync {
 public:
  using SignedInSync::generation;
  using SignedInSync::standin;

  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    open_engine(std::make_unique<ManualClock>(times), [this](std::unique_ptr<sync::net::Transport> inner) {
      return std::make_unique<HookedTransport>(std::move(inner), &hook);
    });
  }

  sync::SyncEngine& engine() { return *engine_; }
  std::string outcome(const std::expected<void, SyncError>& r) { return r ? "ok" : r.error().code(); }
  std::string run(Trigger trigger = Trigger::Manual) { return outcome(engine_->synchronize(trigger)); }
  // A successful pass, after which the log is empty.
  void succeed() {
    ASSERT_EQ(run(), "ok");
    standin->clear_log();
  }
  // The stored partition document; empty while none is stored.
  std::string document() {
    return sync::partition::read_document(engine_->engine().db(), me.accountID).value().value_or("");
  }
  // The stored partition, or the loaded one while none is stored.
  sync::partition::Partition stored() {
    const std::string doc = document();
    if (doc.empty()) return *engine_->partition();
    return sync::partition::Partition::deserialize(doc).value();
  }
  // Changes the stored partition as the engine would.
  void edit(const std::function<void(sync::partition::Partition&)>& change) {
    ASSERT_TRUE(engine_->begin());
    change(*engine_->partition());
    ASSERT_TRUE(engine_->persist());
  }
  // "METHOD path" below the API prefix of every request since the log was cleared.
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests()) {
      std::string path = r.path.starts_with(kApi) ? r.path.substr(kApi.size()) : r.path;
      out.push_back(r.method + " " + path);
    }
    return out;
  }

  std::shared_ptr<Times> times = std::make_shared<Times>();
  std::function<void(const sync::net::HttpRequest&)> hook;
};

constexpr std::optional<std::int64_t> kNone = std::nullopt;

struct Case {
  std::string name;
  std::function<void(Pass&)> prepare;
  Trigger trigger;
  std::string want;  // "ok" or the failure's code
  std::vector<std::string> want_sent;
  // Stored partition after the pass; retry times relative to the clock.
  std::uint32_t retry_count;
  std::optional<std::int64_t> retry_after_ms;
  bool completed;  // lastCompletedAt is the clock
  // The engine's memory after the pass.
  std::optional<std::string> failure_code;
  std::optional<std::int64_t> next_attempt_in_ms;
  bool stopped;
  std::string next_pass = "";  // the outcome of a manual pass right after, when given
};

class PassCases : public Pass, public ::testing::WithParamInterface<Case> {};

TEST_P(PassCases, OnePassAndWhatItLeaves) {
  const Case& c = GetParam();
  if (c.prepare) c.prepare(*this);
  ASSERT_FALSE(HasFatalFailure());
  standin->clear_log();
  const std::string before = document();

  EXPECT_EQ(run(c.trigger), c.want);
  EXPECT_EQ(sent(), c.want_sent);
  if (c.want_sent.empty()) {
    EXPECT_EQ(document(), before) << "a pass that sent nothing changed nothing";
  }
  const auto p = stored();
  const std::int64_t now = times->now;
  EXPECT_EQ(p.retryCount, c.retry_count);
  EXPECT_EQ(p.retryNotBefore, c.retry_after_ms ? std::optional(now + *c.retry_after_ms) : kNone);
  if (c.completed) {
    EXPECT_EQ(p.lastCompletedAt, now);
  }
  const auto status = engine().status();
  EXPECT_EQ(status.failure_code, c.failure_code);
  EXPECT_EQ(status.next_attempt_at, c.next_attempt_in_ms ? std::optional(now + *c.next_attempt_in_ms) : kNone);
  EXPECT_EQ(engine().sync_stopped(), c.stopped);
  if (!c.next_pass.empty()) {
    EXPECT_EQ(run(), c.next_pass);
  }
}

const std::vector<std::string> kFirstPass = {"GET /sync/snapshot", "GET /sync/changes", "POST /sync/ack"};
const std::vector<std::string> kLaterPass = {"GET /sync/changes", "POST /sync/ack"};

// After a successful pass, a minute and a second later.
void after_success(Pass& t) {
  t.succeed();
  t.times->now += 61'000;
}

INSTANTIATE_TEST_SUITE_P(
    Sync, PassCases,
    ::testing::Values(
        Case{"FirstPassTakesASnapshotAndAcknowledgesIt", nullptr, Trigger::Manual, "ok", kFirstPass, 0, kNone, true,
             std::nullopt, 60'000, false},
        Case{"LaterPassesReadTheFeed", after_success, Trigger::Scheduled, "ok", kLaterPass, 0, kNone, true,
             std::nullopt, 60'000, false},
        Case{"AManualPassInsideTheRetryWindowDoesNothing",
             [](Pass& t) { t.edit([](auto& p) { p.retryNotBefore = T0 + 5'000; p.retryCount = 2; }); },
             Trigger::Manual, "ok", {}, 2, 5'000, false, std::nullopt, kNone, false},
        Case{"AScheduledPassInsideTheRetryWindowDoesNothing",
             [](Pass& t) { t.edit([](auto& p) { p.retryNotBefore = T0 + 5'000; p.retryCount = 2; }); },
             Trigger::Scheduled, "ok", {}, 2, 5'000, false, std::nullopt, kNone, false},
        Case{"AScheduledPassWithinAMinuteOfSuccessDoesNothing",
             [](Pass& t) {
               t.succeed();
               t.times->now += 30'000;
             },
             Trigger::Scheduled, "ok", {}, 0, kNone, false, std::nullopt, 30'000, false},
        Case{"AManualPassWithinAMinuteOfSuccessRuns",
             [](Pass& t) {
               t.succeed();
               t.times->now += 30'000;
             },
             Trigger::Manual, "ok", kLaterPass, 0, kNone, true, std::nullopt, 60'000, false},
        Case{"TheServicesRetryAfterOutweighsTheBackoff",
             [](Pass& t) {
               t.standin->add_fault("GET", kSnapshot, 1, Fault::retry_after(503, 30));
               t.times->jitter = 0.5;
             },
             Trigger::Manual, "rate_limited", {"GET /sync/snapshot"}, 1, 30'000, false, "rate_limited", 30'000,
             false, "ok"},
        Case{"NoJitterWaitsATenthOfASecond",
             [](Pass& t) {
               t.standin->add_fault("GET", kSnapshot, 1, Fault::drop());
               t.times->jitter = 0;
             },
             Trigger::Manual, "transport_unavailable", {"GET /sync/snapshot"}, 1, 100, false, "transport_unavailable", 100, false},
        Case{"ForbiddenFromThePullLeavesTheRetryFieldsAndDelaysOnlyScheduledPasses",
             [](Pass& t) {
               after_success(t);
               t.edit([](auto& p) { p.retryCount = 3; });
               t.standin->add_fault("GET", kChanges, 1, refusal(403, "forbidden"));
             },
             Trigger::Manual, "forbidden", {"GET /sync/changes"}, 3, kNone, false, "forbidden", 60'000, false, "ok"},
        Case{"MembershipRevokedStopsTheAccount",
             [](Pass& t) {
               after_success(t);
               t.standin->add_fault("GET", kChanges, 1, refusal(403, "membership_revoked"));
             },
             Trigger::Manual, "membership_revoked", {"GET /sync/changes"}, 0, kNone, false, "membership_revoked",
             kNone, true, "paused"},
        Case{"AStoppedAuthorizationFailsAsSignInRequired",
             [](Pass& t) { t.edit([](auto& p) { p.authorizationStopped = true; }); }, Trigger::Manual,
             "sign_in_required", {}, 0, kNone, false, "sign_in_required", kNone, true, "paused"},
        Case{"AnUnverifiableReplyStopsSync",
             [](Pass& t) {
               t.standin->add_fault("GET", kSnapshot, 1, Fault::answer({200, "application/json", {}, "{}"}));
             },
             Trigger::Manual, "protocol_violation", {"GET /sync/snapshot"}, 0, kNone, false, "protocol_violation",
             kNone, true, "paused"},
        Case{"AMovedGenerationEndsThePassAndRecordsNothing",
             [](Pass& t) {
               t.hook = [&t](const sync::net::HttpRequest& r) {
                 if (r.path == "/sync/snapshot") t.generation->fetch_add(1);
               };
             },
             Trigger::Manual, "paused", {"GET /sync/snapshot"}, 0, kNone, false, std::nullopt, kNone, false},
        Case{"InterruptedLibraryWorkKeepsTheFailureOutOfTheStore",
             [](Pass& t) {
               t.standin->add_fault("GET", kSnapshot, 1, Fault::drop());
               t.hook = [&t](const sync::net::HttpRequest& r) {
                 if (r.path != "/sync/snapshot") return;
                 ASSERT_TRUE(t.engine().engine().db().exec(
                     "INSERT INTO snapshots VALUES ('hash', x'7b7d', 1);"
                     "INSERT INTO reviews (review_id, bundle_hash, root_path, root_identity, name, created_at, "
                     "expires_at, state) VALUES ('review', 'hash', '/lib', 'id', 'skill', 1, 2, 'open');"
                     "INSERT INTO operations VALUES ('op', 'review', '/lib', 'id', 'skill', 'hash', NULL, NULL, "
                     "'txn', 'recovery_required', NULL, 1, 1, NULL);"));
               };
             },
             Trigger::Manual, "transport_unavailable", {"GET /sync/snapshot"}, 0, kNone, false, "transport_unavailable", 500, false},
        Case{"AnExpiredCursorBecomesASnapshotInTheSamePass",
             [](Pass& t) {
               after_success(t);
               t.standin->expire_cursors();
             },
             Trigger::Manual, "ok",
             {"GET /sync/changes", "GET /sync/snapshot", "GET /sync/changes", "POST /sync/ack"}, 0, kNone, true,
             std::nullopt, 60'000, false},
        Case{"APausedEngineSendsNothing", [](Pass& t) { t.engine().set_sync_stopped(true); }, Trigger::Manual,
             "paused", {}, 0, kNone, false, std::nullopt, kNone, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(Pass, ConsecutiveFailuresClimbTheLadderToAMinute) {
  times->jitter = 1.0;
  const std::vector<std::int64_t> ladder = {1'000, 2'000, 4'000, 8'000, 16'000, 32'000, 60'000, 60'000};
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    standin->add_fault("GET", kSnapshot, 1, Fault::drop());
    ASSERT_EQ(run(Trigger::Scheduled), "transport_unavailable") << i;
    const auto p = stored();
    EXPECT_EQ(p.retryNotBefore, times->now + ladder[i]) << i;
    EXPECT_EQ(p.retryCount, std::min<std::uint32_t>(i + 1, 7)) << i;
    times->now = *p.retryNotBefore;
  }
  ASSERT_EQ(run(Trigger::Scheduled), "ok");
  EXPECT_EQ(stored().retryCount, 0u);
  EXPECT_FALSE(stored().retryNotBefore);
}

TEST_F(Pass, OneAcknowledgementIsQueuedPerCursor) {
  succeed();
  ASSERT_TRUE(engine().begin());
  ASSERT_TRUE(engine().queue_acknowledgement());
  ASSERT_TRUE(engine().queue_acknowledgement());
  const auto p = stored();
  ASSERT_EQ(p.queue.size(), 1u);
  EXPECT_EQ(p.queue[0].kind, sync::partition::PendingOperationKind::Ack);
  EXPECT_EQ(p.queue[0].referenceID, p.cursor);
  EXPECT_EQ(p.queue[0].keys, std::vector<std::string>{p.queue[0].id});
  EXPECT_TRUE(sent().empty());
}

// --- A pass killed half way ------------------------------------------------

using Files = std::map<std::string, std::string>;

Files files_of(const std::string& tag) {
  return {{"SKILL.md", "---\nname: notes\ndescription: Notes\n---\n# " + tag + "\n"}, {"run.sh", "echo " + tag + "\n"}};
}

// Skill "a" is synced here and another device made its revision 2; skill
// "b" is enrolled here and its upload is queued. One pass reads the feed,
// pushes b's upload and writes a's new revision.
class KilledPass : public Pass, public ::testing::WithParamInterface<std::string> {
 public:
  void SetUp() override {
    Pass::SetUp();
    if (HasFatalFailure()) return;
    lib = root / "lib";
    fs::create_directories(lib);
    ASSERT_TRUE(engine().engine().add_root(lib));
    a = enroll("a", files_of("one"));
    ASSERT_EQ(run(), "ok");
    // Revision 2 of a, from another device of the account.
    const fs::path seed = root / "seed";
    for (const auto& [path, bytes] : files_of("two")) {
      fs::create_directories((seed / path).parent_path());
      testing::write_file(seed / path, bytes);
    }
    ASSERT_TRUE(standin->seed_revision(a, kRevision2, me.accountID, seed));
    standin->put_cloud_skill(a, CloudStandIn::cloud_skill_json(a, me.accountID, kRevision2, 2));
    standin->add_event("skill.changed", a, std::nullopt, 2);
    b = enroll("b", files_of("bee"));
    times->now += 61'000;
  }

  std::string enroll(const std::string& name, const Files& files) {
    for (const auto& [path, bytes] : files) {
      fs::create_directories((lib / name / path).parent_path());
      testing::write_file(lib / name / path, bytes);
    }
    auto adopted = engine().engine().adopt(lib, name);
    EXPECT_TRUE(adopted && adopted->local_id);
    if (!adopted || !adopted->local_id) return {};
    auto review = engine().review_enrollment(*adopted->local_id, {"Notes " + name, "Notes", {}});
    EXPECT_TRUE(review) << (review ? "" : review.error().text());
    if (!review) return {};
    auto id = engine().enroll(*review);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    return id.value_or("");
  }
  Files on_disk(const std::string& name) {
    Files out;
    for (const auto& e : fs::recursive_directory_iterator(lib / name))
      if (e.is_regular_file()) out[fs::relative(e.path(), lib / name).string()] = testing::read_file(e.path());
    return out;
  }

  static constexpr const char* kRevision2 = "cccccccc-2222-4222-8222-222222222222";
  fs::path lib;
  std::string a, b;
};

TEST_P(KilledPass, TheNextPassConvergesWithEachChangeOnce) {
  engine_.reset();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", GetParam().c_str(), 1);
    open_engine(std::make_unique<ManualClock>(times));
    (void)engine_->synchronize(Trigger::Manual);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << GetParam() << " not reached";

  open_engine(std::make_unique<ManualClock>(times));
  ASSERT_EQ(run(), "ok");
  const auto p = stored();
  EXPECT_TRUE(p.queue.empty());
  EXPECT_EQ(standin->revision_records(b).size(), 1u) << "b's upload landed once";
  EXPECT_EQ(standin->revision_records(a).size(), 2u);
  EXPECT_EQ(on_disk("a"), files_of("two"));
  EXPECT_EQ(on_disk("b"), files_of("bee"));
  EXPECT_EQ(p.mappings.at(a).status, sync::partition::SkillStatus::Installed);
  EXPECT_EQ(p.mappings.at(a).installedRevisionID, kRevision2);
  EXPECT_EQ(p.mappings.at(b).status, sync::partition::SkillStatus::Installed);
  EXPECT_FALSE(p.mappings.at(a).failureCode);
  // A further pass only reads and acknowledges: nothing is written twice.
  standin->clear_log();
  times->now += 61'000;
  ASSERT_EQ(run(), "ok");
  for (const auto& request : sent())
    EXPECT_TRUE(request.starts_with("GET /sync/changes") || request.starts_with("GET /skills/") ||
                request == "POST /sync/ack")
        << request;
  EXPECT_EQ(standin->revision_records(b).size(), 1u);
  EXPECT_EQ(on_disk("a"), files_of("two"));
}

INSTANTIATE_TEST_SUITE_P(Sync, KilledPass,
                         ::testing::Values("feed-page-stored", "push-uncertain-stored", "push-replied",
                                           "push-recorded", "install-pending-stored", "install-applied"),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param) if (c != '-') name += c;
                           return name;
                         });

// --- Cycles of the host ----------------------------------------------------

class HostCycles : public testing::SignedInHost {
 protected:
  json::Value snapshot() {
    auto state = shared->lock_state();
    return status_snapshot(*shared, *state);
  }
  json::Value sync_status() { return *snapshot().find("sync"); }
  std::string last_outcome() { return str(*snapshot().find("scheduler"), "lastOutcome"); }
};

TEST_F(HostCycles, ACycleRunsThePassAndTheSnapshotShowsItsOutcome) {
  const auto done = call("sync.once", "{}");
  ASSERT_TRUE(done) << outcome(done);
  const json::Value* sync = done->find("sync");
  ASSERT_TRUE(sync->find("lastCompletedAt")->is_number()) << json::write(*sync);
  const std::int64_t completed = *sync->find("lastCompletedAt")->as_number().as_i64();
  EXPECT_EQ(*sync->find("nextAttemptAt")->as_number().as_i64(), completed + 60'000);
  EXPECT_TRUE(sync->find("failureCode")->is_null());
  EXPECT_EQ(last_outcome(), "ok");
  EXPECT_EQ(published().front(), R"(sync.cycle {"phase":"started","trigger":"manual"})");

  // A refusal that proves a retry: the cycle fails with the service's code,
  // and the engine's schedule follows the service's wait.
  standin->add_fault("GET", std::string(kChanges), 1, Fault::retry_after(503, 30));
  const auto before = std::chrono::system_clock::now();
  const auto failed = call("sync.once", "{}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "rate_limited");
  const json::Value status = sync_status();
  EXPECT_EQ(str(status, "failureCode"), "rate_limited");
  const std::int64_t wait_from =
      std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count() + 30'000;
  const std::int64_t next = *status.find("nextAttemptAt")->as_number().as_i64();
  EXPECT_GE(next, wait_from);
  EXPECT_LT(next, wait_from + 10'000);
  EXPECT_EQ(last_outcome(), "rate_limited");
  const auto events = published();
  EXPECT_NE(std::ranges::find(events, R"(sync.cycle {"failureCode":"rate_limited","phase":"finished","trigger":"manual"})"),
            events.end());

  // Inside the retry window a manual cycle does nothing and succeeds.
  standin->clear_log();
  const auto held = call("sync.once", "{}");
  ASSERT_TRUE(held) << outcome(held);
  EXPECT_TRUE(standin->requests().empty());
  EXPECT_EQ(str(*held->find("sync"), "failureCode"), "rate_limited");
}

}  // namespace
}  // namespace zevaved_host::service::sync_pass_test

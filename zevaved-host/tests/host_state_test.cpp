// The host's shared state in one process: attaching the account, sync cycles,
// the scheduler's requests and JSON, the status snapshot and the router, over
// a stand-in sync engine and credentials whose answers each test chooses.
#include <fcntl.h>
#include <sys/file.h>

#include <functional>
#include <future>
#include <thread>

#include "host_fixture.h"
#include "test_support.h"
#include "zevaved_core/clock.h"
#include "zevaved_host/host.h"
#include "zevaved_host/io.h"
#include "zevaved_host/protocol.h"
#include "zevaved_host/router.h"
#include "zevaved_host/scheduler.h"
#include "zevaved_host/status.h"

namespace zevaved_host::service::host_state_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
using namespace std::chrono_literals;

using namespace testing_host;

class HostState : public HostFixture {};

const std::string kAccountChanged = R"(status.changed {"domains":["sync","auth"],"reason":"account"})";

TEST_F(HostState, AttachFollowsTheSignedInAccount) {
  auto state = shared->lock_state();
  attach_account(*shared, *state);  // signed out, nothing attached
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(shared->auth_generation.load(), 0u);

  creds->signed_in = kAlice;
  StoredReview review;
  review.account = kAlice;
  review.expires = MonoClock::now() + 600s;
  state->reviews["token"] = std::move(review);
  attach_account(*shared, *state);
  EXPECT_EQ(sync_->attached(), kAlice);
  EXPECT_EQ(published(), (std::vector<std::string>{kAccountChanged, R"(auth.changed {"state":"signedIn"})"}));
  EXPECT_EQ(shared->auth_generation.load(), 1u);
  EXPECT_TRUE(state->reviews.empty());

  attach_account(*shared, *state);  // unchanged: nothing happens
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(sync_->attach_calls, 1);

  creds->signed_in.reset();
  attach_account(*shared, *state);
  EXPECT_FALSE(sync_->attached());
  EXPECT_EQ(published(), (std::vector<std::string>{kAccountChanged, R"(auth.changed {"state":"signedOut"})"}));
}

TEST_F(HostState, AnAccountMismatchAsksForDeviceRecoveryOnce) {
  auto state = shared->lock_state();
  creds->signed_in = kAlice;
  sync_->refuse_with = sync::SyncError::account_mismatch();
  attach_account(*shared, *state);
  EXPECT_TRUE(state->device_recovery_required);
  EXPECT_TRUE(shared->device_recovery_mirror.load());
  EXPECT_EQ(published(),
            (std::vector<std::string>{kAccountChanged, R"(auth.changed {"state":"deviceRecoveryRequired"})"}));

  attach_account(*shared, *state);  // the refused account is not retried
  EXPECT_EQ(sync_->attach_calls, 1);
  EXPECT_TRUE(published().empty());

  creds->signed_in = kBob;  // another account is
  sync_->refuse_with.reset();
  attach_account(*shared, *state);
  EXPECT_FALSE(state->device_recovery_required);
  EXPECT_FALSE(shared->device_recovery_mirror.load());
  EXPECT_EQ(sync_->attached(), kBob);
}

TEST_F(HostState, CyclesRecordTheirOutcomeAndFollowTheEnginesRetryTime) {
  const auto wall_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  struct Case {
    std::optional<sync::SyncError> failure;
    std::optional<std::int64_t> next_attempt_in_ms;
    std::chrono::seconds expected_delay;
    std::string outcome;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 60s, "ok"},
      {sync::SyncError::transport("down"), 10 * 60 * 1000, 600s, "transport_unavailable"},
      {sync::SyncError::transport("down"), 60 * 60 * 1000, 600s, "transport_unavailable"},
      {sync::SyncError::busy(), -5000, 1s, "busy"},
      {sync::SyncError::busy(), 300, 1s, "busy"},
      {std::nullopt, 20 * 1000, 20s, "ok"},
  };
  auto state = shared->lock_state();
  for (const auto& c : cases) {
    sync_->cycle_fails_with = c.failure;
    sync_->status_.next_attempt_at =
        c.next_attempt_in_ms ? std::optional(wall_ms() + *c.next_attempt_in_ms) : std::nullopt;
    const auto before = MonoClock::now();
    auto result = run_sync_cycle(*shared, *state, Trigger::Scheduled);
    EXPECT_EQ(result.has_value(), !c.failure);
    std::lock_guard lock(shared->scheduler_mutex);
    EXPECT_EQ(shared->scheduler.last_outcome, c.outcome);
    ASSERT_TRUE(shared->scheduler.next_run);
    const auto delay = *shared->scheduler.next_run - before;
    EXPECT_GE(delay, c.expected_delay - 1500ms) << c.outcome;
    EXPECT_LE(delay, c.expected_delay + 1500ms) << c.outcome;
  }
  (void)published();

  sync_->cycle_fails_with = sync::SyncError::sign_in_required();
  (void)run_sync_cycle(*shared, *state, Trigger::Manual);
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"(sync.cycle {"phase":"started","trigger":"manual"})",
                             R"(sync.cycle {"failureCode":"sign_in_required","phase":"finished","trigger":"manual"})",
                             R"(status.changed {"domains":["sync","groups","hosted","library"],"reason":"sync.cycle"})",
                             R"(auth.changed {"state":"signedOut"})",
                         }));
}

TEST_F(HostState, SchedulerRequestsCountEachConnectionOnce) {
  const auto requested = [&] { return *scheduler_json(*shared).find("requested")->as_number().as_u64(); };
  EXPECT_EQ(json::write(scheduler_json(*shared)),
            R"({"enabled":false,"intervalSeconds":60,"lastOutcome":null,"nextRunAt":null,"paused":false,)"
            R"("persistent":false,"requested":0})");
  bool a = false, b = false;
  set_scheduler_request(*shared, a, true);
  set_scheduler_request(*shared, a, true);
  EXPECT_EQ(requested(), 1u);
  json::Value js = scheduler_json(*shared);
  EXPECT_TRUE(js.find("enabled")->as_bool());
  // Enabling makes the next run due now.
  const auto next = *js.find("nextRunAt")->as_number().as_u64();
  EXPECT_LE(next, zevaved_core::unix_seconds());
  EXPECT_GE(next + 2, zevaved_core::unix_seconds());

  set_scheduler_request(*shared, b, false);  // never enabled: no change
  EXPECT_EQ(requested(), 1u);
  set_scheduler_request(*shared, b, true);
  EXPECT_EQ(requested(), 2u);
  set_scheduler_request(*shared, a, false);
  set_scheduler_request(*shared, b, false);
  set_scheduler_request(*shared, b, false);
  EXPECT_EQ(requested(), 0u);
  EXPECT_FALSE(a || b);
  // Every call publishes, changed or not.
  const auto seen = published();
  EXPECT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[0], R"(status.changed {"domains":["scheduler"],"reason":"scheduler.set"})");
}

TEST_F(HostState, SnapshotWritesTheEngineStatus) {
  using sync::partition::SkillState;
  using sync::partition::SkillStatus;
  SkillState checkout;
  checkout.cloudID = "c-1";
  checkout.status = SkillStatus::Failed;
  checkout.failureCode = "git_checkout";
  checkout.failureDetail = "a git checkout";
  checkout.local = sync::partition::LocalBinding{"l-1", "/lib", "one"};
  checkout.base.version = 3;
  SkillState conflict = checkout;
  conflict.cloudID = "c-2";
  conflict.status = SkillStatus::Conflict;
  conflict.failureCode = "conflict";
  conflict.local.reset();
  sync_->status_.skills = {checkout, conflict};
  sync::partition::PendingOperation ack;
  ack.id = "op-1";
  ack.kind = sync::partition::PendingOperationKind::Ack;
  ack.keys = {"k1", "k2"};
  ack.step = 1;
  sync_->status_.queue = {ack};
  sync_->status_.failure_code = "transport_unavailable";
  shared->user_paused = true;

  auto state = shared->lock_state();
  const json::Value snap = status_snapshot(*shared, *state);
  const json::Value& s = *snap.find("sync");
  EXPECT_EQ(json::write(s.find("skills")->as_array()[0]),
            R"({"desiredRevisionId":null,"enabled":false,"failureCode":"git_checkout","failureDetail":"a git checkout",)"
            R"("installedRevisionId":null,"local":{"localId":"l-1","name":"one","root":"/lib"},"skillId":"c-1",)"
            R"("status":"failed","version":3})");
  EXPECT_TRUE(s.find("skills")->as_array()[1].find("failureDetail")->is_null());
  EXPECT_EQ(json::write(s.find("pending")->as_array()[0]),
            R"({"blocked":null,"bundleHash":null,"expectedBase":{"revisionId":null,"version":0},"kind":"ack",)"
            R"("metadata":null,"operationId":"op-1","skillId":null,"step":1,"steps":2,"uncertain":false})");
  EXPECT_TRUE(snap.find("offline")->as_bool());
  EXPECT_TRUE(s.find("paused")->as_bool());
  EXPECT_TRUE(s.find("userPaused")->as_bool());
  EXPECT_TRUE(s.find("attached")->is_null());
  EXPECT_FALSE(snap.find("running")->as_bool());
  EXPECT_EQ(json::write(*snap.find("account")),
            R"({"account":null,"cleanupUnconfirmed":false,"deviceId":null,"scopes":[],"signInRequired":false,)"
            R"("signedIn":false,"vault":"unavailable","vaultEmpty":null,"vaultError":null,"vaultInitialized":true})");
  EXPECT_EQ(json::write(*snap.find("host")),
            R"({"issuer":"https://zevaved.example","libraryHome":")" + home.string() + R"(","pid":4242,)"
            R"("profile":"default","state":")" + (root / "state").string() + R"(","temporary":true,"version":"0.1.1"})");
  EXPECT_EQ(snap.find("session")->as_string(), "session-1");
}

// Holds the shared-state lock on another thread until released.
class LockHolder {
 public:
  explicit LockHolder(Shared& shared) {
    thread_ = std::thread([&shared, this] {
      auto state = shared.lock_state();
      held_.set_value();
      release_.get_future().wait();
    });
    held_.get_future().wait();
  }
  void release() {
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
  }
  ~LockHolder() { release(); }

 private:
  std::promise<void> held_, release_;
  std::thread thread_;
};

TEST_F(HostState, SnapshotDuringEngineWorkIsTheLastOneMarkedRunning) {
  {
    // No snapshot built yet: the first one waits for the lock and is fresh.
    LockHolder holder(*shared);
    auto answer = std::async(std::launch::async, [&] { return answer_status_snapshot(*shared); });
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    holder.release();
    EXPECT_FALSE(answer.get().find("running")->as_bool());
  }
  shared->bus.emit("status.changed", json::Value::object());  // moves the cursor after the snapshot
  LockHolder holder(*shared);
  const json::Value stale = answer_status_snapshot(*shared);
  EXPECT_TRUE(stale.find("running")->as_bool());
  EXPECT_EQ(*stale.find("eventCursor")->as_number().as_u64(), 0u);
}

TEST_F(HostState, RouterChecksTheTableThenTheLegacyGate) {
  struct Case {
    std::string method;
    bool legacy_held;
    std::string code;  // empty: answered
  };
  const Case cases[] = {
      {"nope", false, "unknown_method"},
      {"", false, "unknown_method"},
      {"events.subscribe", false, "unknown_method"},
      {"library.nope", true, "unknown_method"},  // the table comes before the gate
      {"review.update", true, "legacy_app_running"},
      {"plugins.preview", true, "legacy_app_running"},
      {"sync.once", true, "legacy_app_running"},
      {"status.snapshot", true, ""},
      {"agents.executables", true, ""},  // the agent-tool methods are not gated
      {"auth.status", true, "unsupported"},
      {"library.list", false, ""},
      {"recovery.list", false, ""},
      {"sync.retain", false, "unavailable"},  // this host's sync engine is a fake
      {"review.groupPlacement", false, "invalid_input"},  // answered by its own reader
      {"service.stop", true, ""},
      {"updates.status", false, ""},
  };
  const fs::path lock = home / "Library/Application Support/Ruroz/.identity-lock";
  fs::create_directories(lock.parent_path());
  testing::write_file(lock, "");
  for (const auto& c : cases) {
    Fd held;
    if (c.legacy_held) {
      held = Fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
    }
    auto answer = route(*shared, c.method, json::Value::object());
    if (c.code.empty()) {
      EXPECT_TRUE(answer) << c.method << ": " << answer.error().message;
    } else {
      ASSERT_FALSE(answer) << c.method;
      EXPECT_EQ(answer.error().code, c.code) << c.method;
    }
  }
  EXPECT_EQ(route(*shared, "events.subscribe", json::Value()).error().message, "unknown method events.subscribe");
  EXPECT_EQ(route(*shared, "review.groupPlacement", json::Value()).error().message, "groupId is required");
}

// "c-0042" for prefix "c" and 42: ids that sort as they are numbered.
std::string numbered(std::string_view prefix, int i) {
  std::string digits = std::to_string(i);
  return std::string(prefix) + "-" + std::string(4 - digits.size(), '0') + digits;
}

// The texts of member `key` of the items of the list at `path`, page after page.
std::vector<std::string> listed(const std::vector<json::Value>& pages, std::initializer_list<std::string_view> path,
                                std::string_view key) {
  std::vector<std::string> out;
  for (const auto& page : pages) {
    const json::Value* at = &page;
    for (const auto step : path) at = at->find(step);
    for (const auto& item : at->as_array()) out.push_back(item.find(key)->as_string());
  }
  return out;
}

TEST_F(HostState, TheSnapshotComesInPagesOfSkillsThatEachFitAFrame) {
  // 400 skills with long descriptions: about 1.2 MB in one reply.
  std::vector<std::string> ids;
  for (int i = 0; i < 400; ++i) {
    ids.push_back(numbered("c", i));
    sync::partition::SkillState skill;
    skill.cloudID = ids.back();
    sync::wire::CloudSkill cloud;
    cloud.skillId = ids.back();
    cloud.metadata.displayName = ids.back();
    cloud.metadata.description = std::string(3000, 'd');
    sync_->status_.skills.push_back(skill);
    sync_->status_.cloud.push_back(cloud);
  }
  sync::partition::PendingOperation op;
  op.id = "op-1";
  sync_->status_.queue = {op};
  const json::Value whole = answer_status_snapshot(*shared);
  ASSERT_GT(json::write(whole).size(), protocol::MAX_FRAME_BYTES);

  const auto pages = every_page(*shared, "status.snapshot");
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(listed(pages, {"sync", "skills"}, "skillId"), ids);
  EXPECT_EQ(listed(pages, {"sync", "cloud"}, "skillId"), ids);
  EXPECT_TRUE(pages.back().find("next")->is_null());
  // Every member but the skills is the snapshot's, on the first page; the
  // queue is not repeated on later pages.
  EXPECT_EQ(listed({pages.front()}, {"sync", "pending"}, "operationId"), std::vector<std::string>{"op-1"});
  EXPECT_EQ(listed({pages.back()}, {"sync", "pending"}, "operationId"), std::vector<std::string>{});
  for (const char* key : {"account", "host", "scheduler", "session", "eventCursor"})
    EXPECT_EQ(*pages.front().find(key), *whole.find(key)) << key;

  // A small account is one page, as before. The engine changes only while
  // the shared state is taken.
  {
    auto state = shared->lock_state();
    sync_->status_.skills.resize(3);
    sync_->status_.cloud.resize(3);
  }
  const auto small = every_page(*shared, "status.snapshot");
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(listed(small, {"sync", "cloud"}, "skillId"), (std::vector<std::string>{"c-0000", "c-0001", "c-0002"}));
}

// A snapshot asked for again and again is written once while nothing it shows
// changes; a change of any kind of state it shows is in the next one, which
// is the snapshot a fresh build gives.
TEST_F(HostState, EveryChangeOfWhatTheSnapshotShowsIsInTheNextOne) {
  const auto first_page = [&](std::string_view params = "{}") {
    auto page = ::zevaved_host::testing::as_read(route(*shared, "status.snapshot", *json::parse(params)));
    EXPECT_TRUE(page) << page.error().message;
    return page ? json::write(*page) : std::string();
  };
  const auto built = [&] {
    auto state = shared->lock_state();
    return json::write(*snapshot_page(status_snapshot(*shared, *state), PageRequest{}));
  };
  const auto skill = [](std::string id) {
    sync::partition::SkillState s;
    s.cloudID = std::move(id);
    return s;
  };
  // The engine and the host state change only while the state is taken.
  const auto taken = [&](std::function<void()> change) {
    return [this, change] {
      auto state = shared->lock_state();
      change();
    };
  };
  const std::vector<std::pair<std::string_view, std::function<void()>>> changes = {
      {"a skill the engine syncs", taken([&] { sync_->status_.skills.push_back(skill("c-2")); })},
      {"the engine's failure", taken([&] { sync_->status_.failure_code = "transport_unavailable"; })},
      {"the engine's stop", taken([&] { sync_->status_.stopped = true; })},
      {"leaving a group needs a recovery", taken([&] { sync_->group_detach = true; })},
      {"the device needs a recovery", [&] { shared->lock_state()->device_recovery_required = true; }},
      {"a method through the router", [&] { ASSERT_TRUE(route(*shared, "sync.pause", json::Value::object())); }},
      {"the user's pause alone", [&] { shared->user_paused = !shared->user_paused; }},
      {"the credential store",
       [&] {
         std::lock_guard lock(creds->mutex);
         creds->vault = "passphrase";
       }},
      {"the scheduler's last outcome",
       [&] {
         std::lock_guard lock(shared->scheduler_mutex);
         shared->scheduler.last_outcome = "ok";
       }},
      {"the scheduler's requests",
       [&] {
         std::lock_guard lock(shared->scheduler_mutex);
         ++shared->scheduler.requested;
       }},
      {"an event", [&] { shared->bus.emit("status.changed", json::Value::object()); }},
  };
  taken([&] { sync_->status_.skills = {skill("c-1")}; })();
  std::string before = first_page();
  EXPECT_EQ(first_page(), before);
  for (const auto& [what, change] : changes) {
    change();
    const std::string after = first_page();
    EXPECT_NE(after, before) << what;
    EXPECT_EQ(after, built()) << what;
    EXPECT_EQ(first_page(), after) << what;
    before = after;
  }

  // A page of another size is cut afresh.
  const json::Value limited = *json::parse(first_page(R"({"limit":1})"));
  EXPECT_TRUE(limited.find("next")->is_string());
  EXPECT_TRUE(json::parse(first_page())->find("next")->is_null());

  // While the state is held, the last snapshot comes back marked running.
  const std::string fresh = first_page();
  LockHolder holder(*shared);
  json::Value running = *json::parse(first_page());
  EXPECT_TRUE(running.find("running")->as_bool());
  for (auto& m : running.as_object())
    if (m.key == "running") m.value = false;
  EXPECT_EQ(json::write(running), fresh);
}

TEST_F(HostState, PagedRepliesRefuseAnUnknownAfterAndALimitOutOfRange) {
  const std::string bad_limit = "limit must be a whole number from 1 to 5000";
  struct Case {
    std::string method;
    std::string params;
    std::string expected;  // empty: answered
  };
  const Case cases[] = {
      {"status.snapshot", R"({"after":"nope"})", "after: no skill nope; list again from the start"},
      {"status.snapshot", R"({"limit":0})", bad_limit},
      {"status.snapshot", R"({"limit":5001})", bad_limit},
      {"status.snapshot", R"({"limit":5000})", ""},
      {"updates.status", R"({"after":"nope"})", "after: no skill nope; list again from the start"},
      {"updates.status", R"({"limit":0})", bad_limit},
      {"updates.status", R"({"limit":5001})", bad_limit},
      {"updates.status", R"({"limit":1})", ""},
      {"updates.check", R"({"limit":0})", bad_limit},
      {"groups.status", R"({"limit":5001})", bad_limit},
  };
  for (const auto& c : cases) {
    auto answer = route(*shared, c.method, *json::parse(c.params));
    if (c.expected.empty()) {
      EXPECT_TRUE(answer) << c.method << " " << c.params;
    } else {
      ASSERT_FALSE(answer) << c.method << " " << c.params;
      EXPECT_EQ(answer.error().code, "invalid_input") << c.method << " " << c.params;
      EXPECT_EQ(answer.error().message, c.expected) << c.method << " " << c.params;
    }
  }
}

TEST_F(HostState, UpdatesStatusAnswersTheStoredCheck) {
  EXPECT_TRUE(route(*shared, "updates.status", json::Value::object())->is_null());
  json::Value stored = json::Value::object();
  stored.add("checkedAt", 5);
  {
    auto state = shared->lock_state();
    ASSERT_TRUE(state->sync->engine().set_setting("updates.snapshot", stored));
  }
  json::Value small = stored;
  small.add("next", json::Value());
  EXPECT_EQ(*route(*shared, "updates.status", json::Value::object()), small);

  // A check of 400 skills with long names passes a frame: it comes in pages,
  // the errors with the first.
  json::Value results = json::Value::array();
  std::vector<std::string> ids;
  for (int i = 0; i < 400; ++i) {
    ids.push_back(numbered("l", i));
    json::Value result = json::Value::object();
    result.add("id", ids.back()).add("name", std::string(3000, 'n'));
    results.push(std::move(result));
  }
  json::Value errors = json::Value::array();
  errors.push("one error");
  json::Value large = json::Value::object();
  large.add("checkedAt", 5).add("errors", std::move(errors)).add("skills", std::move(results));
  {
    auto state = shared->lock_state();
    ASSERT_TRUE(state->sync->engine().set_setting("updates.snapshot", large));
  }
  const auto pages = every_page(*shared, "updates.status");
  ASSERT_GE(pages.size(), 2u);
  EXPECT_EQ(listed(pages, {"skills"}, "id"), ids);
  EXPECT_EQ(pages.front().find("errors")->as_array().size(), 1u);
  EXPECT_TRUE(pages.back().find("errors")->as_array().empty());
  EXPECT_EQ(*pages.back().find("checkedAt"), json::Value(5));
}

TEST_F(HostState, TheSchedulerThreadRunsCyclesOnlyWhileAsked) {
  creds->signed_in = kAlice;
  std::thread scheduler(sync_scheduler, shared);
  const auto cycle_started = [&](std::chrono::milliseconds within) {
    const auto deadline = MonoClock::now() + within;
    while (MonoClock::now() < deadline) {
      for (const auto& line : published())
        if (line.starts_with("sync.cycle {\"phase\":\"started\",\"trigger\":\"scheduled\"")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  // A temporary host that no client asked syncs nothing.
  EXPECT_FALSE(cycle_started(1500ms));
  bool asked = false;
  set_scheduler_request(*shared, asked, true);
  EXPECT_TRUE(cycle_started(30s));
  {
    std::lock_guard lock(shared->scheduler_mutex);
    EXPECT_EQ(shared->scheduler.last_outcome, "ok");
  }
  request_stop();
  shared->scheduler_wake.notify_all();
  scheduler.join();
  STOP_REQUESTED = false;  // the flag is process-wide; later tests need it clear
}

// Freed memory goes back once per quiet spell: not while requests keep
// coming, not again while the host stays idle, and on a later turn when the
// first could not give it back.
TEST(FreedMemory, GoesBackOnceAQuietSpellFollowsRequests) {
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(QUIET_BEFORE_GIVING_BACK);
  struct Turn {
    std::chrono::milliseconds idle;
    bool given_back;  // what giving back answers, when it is asked
    bool asked;
  };
  const std::vector<Turn> turns = {
      {quiet + 500ms, true, false},  // idle from the start: no request freed anything
      {20ms, true, false},           // a request
      {quiet / 2, true, false},      // the next is still to come
      {quiet, true, true},           // quiet: the memory goes back
      {3 * quiet, true, false},      // and stays back
      {0ms, true, false},            // another request
      {quiet + 1ms, false, true},    // a request still holds the state
      {quiet + 100ms, true, true},   // tried again
      {quiet + 200ms, true, false},
  };
  FreedMemory memory;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    SCOPED_TRACE(i);
    bool asked = false;
    memory.turn(turns[i].idle, [&] {
      asked = true;
      return turns[i].given_back;
    });
    EXPECT_EQ(asked, turns[i].asked);
  }
}

TEST(RequiredStr, MissingEmptyOrNotAStringIsRequired) {
  const auto params = [](std::string_view text) { return *json::parse(text); };
  EXPECT_EQ(*required_str(params(R"({"name":"x"})"), "name"), "x");
  for (const char* text : {R"({})", R"({"name":""})", R"({"name":5})", "[]", "null", R"(["name"])"}) {
    auto r = required_str(params(text), "name");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().code, "invalid_input");
    EXPECT_EQ(r.error().message, "name is required");
  }
}

}  // namespace
}  // namespace zevaved_host::service::host_state_test

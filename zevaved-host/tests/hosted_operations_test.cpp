// Hosted publication operations against the cloud stand-in: verified
// sources, sending logged operations and what each outcome leaves in the
// log, settling operations from the service's evidence, and operations cut
// short by a crash.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_platform/root.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::hosted_operations_test {
namespace {

namespace sync = zevaved_core::sync;
namespace hosted = zevaved_core::sync::hosted;
namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using hosted::HostedOperation;
using sync::SyncError;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

constexpr const char* kSkill = "a1a1a1a1-1111-4111-8111-111111111111";
constexpr const char* kRevision = "b2b2b2b2-2222-4222-8222-222222222222";
const std::string kApi = "/api/native/v1";

std::string publication(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "c3c3c3c3-0000-4000-8000-%012d", n);
  return id;
}

using shared_helpers::outcome;
using shared_helpers::parse;

Reply invalid_title() {
  return CloudStandIn::refusal(400, "invalid_request", "the title is not valid", false, std::nullopt,
                               R"({"fields":["title",7,"summary"]})");
}

class Hosted : public testing::SignedInSync {
 public:
  using SignedInSync::generation;
  using SignedInSync::me;
  using SignedInSync::standin;

  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    seed = root / "seed";
    testing::seed_notes_skill(*standin, seed, kSkill, {kRevision}, me.accountID);
    if (HasFatalFailure()) return;
    standin->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, me.accountID, kRevision));
    reopen();
  }
  void reopen() {
    open_engine(nullptr, [this](std::unique_ptr<sync::net::Transport> inner) {
      return std::make_unique<testing::HookedTransport>(std::move(inner), &hook);
    });
  }
  sync::SyncEngine& engine() { return *engine_; }

  hosted::HostedSource source() {
    auto s = engine_->hosted_source(kSkill, kRevision);
    EXPECT_TRUE(s) << outcome(s);
    return std::move(*s);
  }
  static json::Value save_body(const std::string& pub, std::int64_t expected, const std::string& title = "Notes") {
    return parse(R"({"publicationId":")" + pub + R"(","expectedVersion":)" + std::to_string(expected) +
                 R"(,"skillId":")" + kSkill + R"(","revisionId":")" + kRevision + R"(","title":")" + title +
                 R"(","summary":"","license":"MIT","sourceCredit":null,"slug":"notes"})");
  }
  // Records a draft save on the publication and returns its id.
  std::string record_save(const std::string& pub, std::int64_t expected, const std::string& title = "Notes") {
    auto src = source();
    auto id = engine_->record_hosted_operation("draft", pub, save_body(pub, expected, title), &src, std::nullopt);
    EXPECT_TRUE(id) << outcome(id);
    return id.value_or("");
  }
  // Records and sends a draft save that must succeed.
  std::string saved(const std::string& pub, std::int64_t expected, const std::string& title = "Notes") {
    const std::string id = record_save(pub, expected, title);
    auto sent = engine_->send_hosted_operation(id);
    EXPECT_TRUE(sent) << outcome(sent);
    return id;
  }
  // A first save whose connection closes before (or after) the service
  // handled it: left in doubt.
  std::string lost_save(const std::string& pub, bool handled) {
    const std::string id = record_save(pub, 0);
    standin->add_fault("PUT", full(pub, "draft"), 1, Fault::drop(handled));
    EXPECT_FALSE(engine_->send_hosted_operation(id));
    return id;
  }
  json::Value current(const std::string& pub) {
    auto d = engine_->fetch_current_draft(pub);
    EXPECT_TRUE(d) << outcome(d);
    return d.value_or(json::Value());
  }
  // A completed review of the current draft; returns its review id.
  std::string reviewed(const std::string& pub) {
    const json::Value draft = current(pub);
    auto src = source();
    const json::Value body = parse(R"({"acknowledgedWarnings":[],"confirmRedistributionRights":true,"expectedVersion":)" +
                                   json::write(*draft.find("version")) + "}");
    auto id = engine_->record_hosted_operation("review", pub, body, &src, draft);
    EXPECT_TRUE(id) << outcome(id);
    auto sent = engine_->send_hosted_operation(id.value_or(""));
    EXPECT_TRUE(sent) << outcome(sent);
    return sent ? sent->reply.find("reviewId")->as_string() : "";
  }
  // Records the publish of a completed review.
  std::string record_publish(const std::string& pub, const std::string& review_id) {
    const json::Value draft = current(pub);
    auto src = source();
    const json::Value body = parse(R"({"expectedVersion":)" + json::write(*draft.find("version")) +
                                   R"(,"releaseId":")" + sync::wire::new_id().value() + R"(","reviewId":")" +
                                   review_id + "\"}");
    auto id = engine_->record_hosted_operation("publish", pub, body, &src, draft);
    EXPECT_TRUE(id) << outcome(id);
    return id.value_or("");
  }
  HostedOperation logged(const std::string& id) {
    EXPECT_TRUE(engine_->begin());
    auto op = engine_->find_hosted_operation(id);
    EXPECT_TRUE(op) << outcome(op);
    return op.value_or(HostedOperation{});
  }
  std::string full(const std::string& pub, std::string_view segment) {
    return kApi + "/publications/" + pub + "/" + std::string(segment);
  }
  // The publication requests since the log was cleared, as "METHOD segment".
  std::vector<std::string> publication_requests() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.path.starts_with(kApi + "/publications/")) out.push_back(r.method + " " + r.path.substr(r.path.rfind('/') + 1));
    return out;
  }

  fs::path seed;
  testing::HookedTransport::Hook hook;
};

// --- Sources ------------------------------------------------------------------------

TEST_F(Hosted, SourcesAreVerifiedEndToEnd) {
  const std::string revision_path = "/skills/" + std::string(kSkill) + "/revisions/" + kRevision;
  const std::string manifest = zevaved_platform::read_bundle_dir(seed).value().manifest().canonical_bytes();
  struct Case {
    std::string name;
    std::function<void(Hosted&)> prepare;
    std::string skill;
    std::string want;
  };
  const Case cases[] = {
      {"an accepted revision of an active skill", nullptr, kSkill, "ok"},
      {"an upper-case skill id", nullptr, "A1A1A1A1-1111-4111-8111-111111111111",
       "protocol_violation the service response could not be verified: identifiers"},
      {"a rejected revision",
       [](Hosted& t) { t.standin->set_revision_fault(kSkill, kRevision, CloudStandIn::RevisionFault::Rejected); },
       kSkill, "protocol_violation the service response could not be verified: revision"},
      {"a revision of another account",
       [](Hosted& t) { t.standin->set_revision_fault(kSkill, kRevision, CloudStandIn::RevisionFault::OtherAccount); },
       kSkill, "protocol_violation the service response could not be verified: revision"},
      {"a deleted skill",
       [](Hosted& t) {
         std::string record = CloudStandIn::cloud_skill_json(kSkill, t.me.accountID, kRevision);
         const std::string live = R"("state":"active","deletedAt":null,"restoreUntil":null)";
         record.replace(record.find(live), live.size(),
                        R"("state":"deleted","deletedAt":"2026-12-01T00:00:00Z","restoreUntil":"2027-01-01T00:00:00Z")");
         t.standin->put_cloud_skill(kSkill, record);
       },
       kSkill, "local_conflict local conflict: the skill is not active"},
      {"a manifest reply without its bundle hash",
       [&](Hosted& t) {
         CloudStandIn* standin = t.standin.get();
         t.hook = [standin, revision_path, manifest](const sync::net::HttpRequest& r) {
           if (r.path == revision_path + "/files/0")
             standin->add_fault("GET", kApi + revision_path + "/manifest", 1,
                                Fault::answer({200, "application/json", {}, R"({"manifest":)" + manifest + "}"}));
         };
       },
       kSkill, "protocol_violation the service response could not be verified: manifest"},
      {"a pause while the revision is read",
       [&](Hosted& t) {
         auto moved = t.generation;
         t.hook = [moved, revision_path](const sync::net::HttpRequest& r) {
           if (r.path == revision_path) ++*moved;
         };
       },
       kSkill, "paused " + SyncError::paused().text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_revision_fault(kSkill, kRevision, CloudStandIn::RevisionFault::None);
    standin->put_cloud_skill(kSkill, CloudStandIn::cloud_skill_json(kSkill, me.accountID, kRevision));
    hook = nullptr;
    if (c.prepare) c.prepare(*this);
    standin->clear_log();
    const std::uint64_t before = generation->load();
    auto got = engine_->hosted_source(c.skill, kRevision);
    hook = nullptr;
    EXPECT_EQ(outcome(got), c.want);
    if (c.skill != kSkill) {
      EXPECT_TRUE(standin->requests().empty());
    }
    if (got) {
      EXPECT_EQ(got->generation, before);
      EXPECT_EQ(got->bundle.manifest().canonical_bytes(), manifest);
      EXPECT_EQ(json::write(got->validation).substr(0, 12), R"({"baseline":)");
    }
  }
}

// --- Sending ------------------------------------------------------------------------

struct SendCase {
  std::string name;
  // Leaves a logged operation of the publication and returns its id.
  std::function<std::string(Hosted&, const std::string&)> prepare;
  std::string want;  // "ok", or the failure's code and text
  bool uncertain;
  bool completed;
  std::optional<std::string> blocked;
  std::optional<std::uint16_t> status;
  bool response;
  std::size_t writes;  // accepted by the service in the end
};

TEST_F(Hosted, SendingLeavesEachOutcomeInTheLog) {
  const auto drop_put = [](bool after) {
    return [after](Hosted& t, const std::string& pub) { return t.lost_save(pub, after); };
  };
  const auto put_fault = [](Fault fault) {
    return [fault](Hosted& t, const std::string& pub) {
      t.standin->add_fault("PUT", t.full(pub, "draft"), 1, fault);
      return t.record_save(pub, 0);
    };
  };
  const std::string envelope = CloudStandIn::error_envelope("too_big", std::string(200 * 1024, 'm'));
  const std::vector<SendCase> cases = {
      {"a first save", [](Hosted& t, const std::string& pub) { return t.record_save(pub, 0); }, "ok", false, true,
       std::nullopt, 200, true, 1},
      {"a refusal naming fields",
       [](Hosted& t, const std::string& pub) {
         t.standin->refuse_next_publication_write(invalid_title());
         return t.record_save(pub, 0);
       },
       "invalid_request the title is not valid (invalid_request)", true, false, "invalid_request", 400,
       true, 0},
      {"a retryable 4xx",
       put_fault(Fault::answer(CloudStandIn::refusal(409, "try_later", "later", true))), "", true, false,
       std::nullopt, std::nullopt, false, 0},
      {"a 204 reply", put_fault(Fault::answer({204, "", {}, ""})), "protocol_violation", true, false, std::nullopt,
       std::nullopt, false, 0},
      {"a success of 131,073 bytes", put_fault(Fault::body_of_size(131073)),
       "protocol_violation the service response could not be verified: hosted response", true, false, std::nullopt,
       std::nullopt, false, 0},
      {"a 200 KiB refusal is not kept",
       put_fault(Fault::answer({409, "application/json", {}, envelope})),
       "recovery_required recovery required: rejection body", true, false, "current_authority_requires_review",
       std::nullopt, false, 0},
      {"a draft saved meanwhile on another computer",
       [](Hosted& t, const std::string& pub) {
         t.saved(pub, 0);
         EXPECT_TRUE(t.standin->change_draft_elsewhere(pub, "Elsewhere"));
         return t.record_save(pub, 1);
       },
       "local_conflict local conflict: the publication changed; review again", false, false, "current_authority_requires_review",
       std::nullopt, false, 1},
      {"an in-doubt save whose receipt keeps no reply",
       [&](Hosted& t, const std::string& pub) {
         const std::string id = drop_put(true)(t, pub);
         EXPECT_TRUE(t.standin->set_response_available(id, false));
         return id;
       },
       "recovery_required recovery required: the receipt does not establish this operation", true, false,
       "current_authority_requires_review", std::nullopt, false, 1},
      {"an in-doubt save that never arrived", drop_put(false), "not_found", true, false, "not_found", std::nullopt,
       false, 0},
      {"an in-doubt save that arrived is replayed", drop_put(true), "ok", false, true, std::nullopt, 200, true, 1},
      {"a completed save is not sent again",
       [](Hosted& t, const std::string& pub) { return t.saved(pub, 0); },
       "local_conflict local conflict: this operation already completed", false, true, std::nullopt, 200, true, 1},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pub = publication(++n);
    ASSERT_TRUE(engine_->begin());
    const std::string id = c.prepare(*this, pub);
    ASSERT_FALSE(id.empty());
    auto sent = engine_->send_hosted_operation(id);
    if (c.want == "ok") {
      EXPECT_TRUE(sent) << outcome(sent);
    } else if (!c.want.empty()) {
      EXPECT_EQ(outcome(sent).substr(0, c.want.size()), c.want);
    } else {
      EXPECT_FALSE(sent);
    }
    const HostedOperation op = logged(id);
    EXPECT_EQ(op.uncertain, c.uncertain);
    EXPECT_EQ(op.completed, c.completed);
    EXPECT_EQ(op.blocked, c.blocked);
    EXPECT_EQ(op.responseStatus, c.status);
    EXPECT_EQ(op.response.has_value(), c.response);
    EXPECT_EQ(standin->publication_writes(pub), c.writes);
  }
}

TEST_F(Hosted, AFirstSaveReadsNoDraftUnlessInDoubt) {
  const std::string pub = publication(1);
  ASSERT_TRUE(engine_->begin());
  standin->clear_log();
  const std::string id = lost_save(pub, true);
  EXPECT_EQ(publication_requests(), (std::vector<std::string>{"PUT draft"}));
  standin->clear_log();
  auto sent = engine_->send_hosted_operation(id);
  ASSERT_TRUE(sent) << outcome(sent);
  EXPECT_EQ(publication_requests(), (std::vector<std::string>{"GET draft", "PUT draft", "GET draft"}));
  EXPECT_EQ(standin->publication_writes(pub), 1u);
}

TEST_F(Hosted, APublishOfAnotherPublisherIsBlocked) {
  const std::string pub = publication(1);
  ASSERT_TRUE(engine_->begin());
  saved(pub, 0);
  const std::string review = reviewed(pub);
  standin->set_release_publisher("Somebody else");
  const std::string id = record_publish(pub, review);
  auto sent = engine_->send_hosted_operation(id);
  EXPECT_EQ(outcome(sent), "protocol_violation the service response could not be verified: publisher differs from "
                           "the reviewed attribution");
  const HostedOperation op = logged(id);
  EXPECT_EQ(op.blocked, "invalid_success_response");
  EXPECT_FALSE(op.uncertain);
  EXPECT_EQ(op.responseStatus, 201);

  // The publisher it names is the reviewed one again: a publish with its own
  // review completes.
  standin->set_release_publisher(std::nullopt);
  EXPECT_EQ(outcome(engine_->resolve_hosted(id)), "ok");
  const std::string again = record_publish(pub, reviewed(pub));
  auto published = engine_->send_hosted_operation(again);
  ASSERT_TRUE(published) << outcome(published);
  EXPECT_EQ(current(pub).find("status")->as_string(), "published");
}

// --- Settling -----------------------------------------------------------------------

struct SettleCase {
  std::string name;
  std::function<std::string(Hosted&, const std::string&)> prepare;
  std::string want;     // the resolution, or the failure's code and text
  std::string outcome;  // of `reconciled`; empty: none
  bool completed;
  std::optional<std::string> blocked;
  std::vector<std::string> rejected;
};

TEST_F(Hosted, SettlingFollowsTheServicesEvidence) {
  const auto dropped = [](bool after) {
    return [after](Hosted& t, const std::string& pub) { return t.lost_save(pub, after); };
  };
  const std::vector<SettleCase> cases = {
      {"recorded, never sent", [](Hosted& t, const std::string& pub) { return t.record_save(pub, 0); }, "notApplied",
       "not_applied", false, std::nullopt, {}},
      {"in doubt, never arrived", dropped(false), "unknown", "unknown", false, std::nullopt, {}},
      {"receipt expired",
       [&](Hosted& t, const std::string& pub) {
         const std::string id = dropped(true)(t, pub);
         t.standin->add_fault("GET", kApi + "/operations/" + id, 1,
                              Fault::answer(CloudStandIn::refusal(410, "operation_expired", "expired")));
         return id;
       },
       "unknown", "unknown", false, std::nullopt, {}},
      {"applied, reply not kept",
       [&](Hosted& t, const std::string& pub) {
         const std::string id = dropped(true)(t, pub);
         EXPECT_TRUE(t.standin->set_response_available(id, false));
         return id;
       },
       "applied", "applied", false, std::nullopt, {}},
      {"refused, reply not kept",
       [](Hosted& t, const std::string& pub) {
         t.standin->refuse_next_publication_write(invalid_title());
         const std::string id = t.record_save(pub, 0);
         EXPECT_FALSE(t.engine().send_hosted_operation(id));
         EXPECT_TRUE(t.standin->set_response_available(id, false));
         return id;
       },
       "rejected(invalid_request)", "rejected", false, "invalid_request", {"title", "summary"}},
      {"applied, reply replayed", dropped(true), "applied", "", true, std::nullopt, {}},
      {"refused, reply lost and replayed",
       [](Hosted& t, const std::string& pub) {
         t.standin->refuse_next_publication_write(invalid_title());
         const std::string id = t.record_save(pub, 0);
         t.standin->add_fault("PUT", t.full(pub, "draft"), 1, Fault::drop(true));
         EXPECT_FALSE(t.engine().send_hosted_operation(id));
         return id;
       },
       "rejected(invalid_request)", "rejected", false, "invalid_request", {"title", "summary"}},
      {"a withdraw the draft already shows",
       [](Hosted& t, const std::string& pub) {
         t.saved(pub, 0);
         auto id = t.engine().record_hosted_operation("withdraw", pub, parse(R"({"expectedVersion":1})"), nullptr,
                                                       t.current(pub));
         EXPECT_TRUE(t.engine().send_hosted_operation(*id));
         // The same request under a key the service never saw.
         HostedOperation copy = t.logged(*id);
         copy.completed = false;
         copy.response.reset();
         copy.responseStatus.reset();
         t.engine().partition()->hosted.operations.back().id = "d4d4d4d4-0000-4000-8000-000000000000";
         copy.id = "d4d4d4d4-0000-4000-8000-000000000000";
         EXPECT_TRUE(t.engine().replace_hosted_operation(copy));
         return copy.id;
       },
       "unknown", "unknown", false, std::nullopt, {}},
      {"a completed save", [](Hosted& t, const std::string& pub) { return t.saved(pub, 0); },
       "recovery_required recovery required: that operation is already settled", "", true, std::nullopt, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string pub = publication(100 + ++n);
    ASSERT_TRUE(engine_->begin());
    const std::string id = c.prepare(*this, pub);
    ASSERT_FALSE(id.empty());
    auto resolved = engine_->resolve_hosted(id);
    EXPECT_EQ(resolved ? *resolved : outcome(resolved), c.want);
    const HostedOperation op = logged(id);
    EXPECT_EQ(op.reconciled ? op.reconciled->outcome : "", c.outcome);
    EXPECT_EQ(op.completed, c.completed);
    EXPECT_EQ(op.blocked, c.blocked);
    EXPECT_FALSE(op.uncertain);
    EXPECT_EQ(op.rejected_fields(), c.rejected);
    if (resolved && op.reconciled) {
      EXPECT_EQ(op.resolution(), *resolved);
    }
    // Settled or completed: the publication takes new operations again.
    auto next = engine_->record_hosted_operation("withdraw", pub, parse(R"({"expectedVersion":1})"), nullptr,
                                                 std::nullopt);
    EXPECT_TRUE(next) << outcome(next);
  }
}

TEST_F(Hosted, SettlingTheRefusedOperationOfAnAttempt) {
  const std::string pub = publication(1);
  ASSERT_TRUE(engine_->begin());
  std::set<std::string> existing;
  auto none = engine_->settle_refused_hosted(pub, "draft", existing);
  EXPECT_EQ(outcome(none), "recovery_required recovery required: no single refused operation");

  const std::string first = saved(pub, 0);
  const std::string second = saved(pub, 1, "Second");
  auto two = engine_->settle_refused_hosted(pub, "draft", existing);
  EXPECT_EQ(outcome(two), "recovery_required recovery required: no single refused operation");
  existing = {first, second};

  // A refused publish is blocked with the service's code and settled as
  // rejected with the fields it names.
  const std::string review = reviewed(pub);
  standin->refuse_next_publication_write(
      CloudStandIn::refusal(400, "invalid_request", "the license is not valid", false, std::nullopt,
                            R"({"fields":["license"]})"));
  const std::string id = record_publish(pub, review);
  auto sent = engine_->send_hosted_operation(id);
  EXPECT_EQ(outcome(sent), "invalid_request the license is not valid (invalid_request)");
  EXPECT_EQ(logged(id).blocked, "invalid_request");
  EXPECT_EQ(logged(id).response_code(), "invalid_request");
  for (const auto& op : engine_->partition()->hosted.operations)
    if (op.kind == "review") existing.insert(op.id);
  auto settled = engine_->settle_refused_hosted(pub, "publish", existing);
  ASSERT_TRUE(settled) << outcome(settled);
  EXPECT_EQ(settled->resolution, "rejected(invalid_request)");
  EXPECT_EQ(settled->rejectedFields, std::vector<std::string>{"license"});
  EXPECT_EQ(outcome(engine_->settle_refused_hosted(pub, "publish", existing)),
            "recovery_required recovery required: that operation is already settled");
}

TEST_F(Hosted, ALostSaveReplyIsRetriedWithTheSameKeyOnce) {
  const std::string pub = publication(1);
  ASSERT_TRUE(engine_->begin());
  const std::string id = lost_save(pub, true);
  EXPECT_TRUE(logged(id).uncertain);
  standin->clear_log();

  auto retried = engine_->retry_hosted(id);
  ASSERT_TRUE(retried) << outcome(retried);
  EXPECT_EQ(*retried, "applied");
  const HostedOperation op = logged(id);
  EXPECT_TRUE(op.completed);
  EXPECT_FALSE(op.uncertain);
  EXPECT_EQ(standin->publication_writes(pub), 1u);
  std::vector<std::string> keys;
  for (const auto& r : standin->requests()) {
    if (r.method == "GET" && r.path.starts_with(kApi + "/operations/")) keys.push_back("receipt");
    if (r.method == "PUT") keys.push_back(r.header("Idempotency-Key").value_or(""));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"receipt", id}));
}

// --- Crashes ------------------------------------------------------------------------

struct CrashCase {
  std::string kind;   // "draft" or "publish"
  std::string point;  // a kill point, or "dropped": the reply is lost after the change applied
  friend std::ostream& operator<<(std::ostream& out, const CrashCase& c) { return out << c.kind << " " << c.point; }
};

class CrashedHosted : public Hosted, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashedHosted, AFreshEngineSettlesItAndTheChangeLandsAtMostOnce) {
  const CrashCase& c = GetParam();
  const std::string pub = publication(1);
  ASSERT_TRUE(engine_->begin());
  saved(pub, 0);
  std::string review;
  if (c.kind == "publish") review = reviewed(pub);
  const std::size_t writes_before = standin->publication_writes(pub);
  const std::size_t logged_before = engine_->partition()->hosted.operations.size();
  if (c.point == "dropped") standin->add_fault("POST", full(pub, "publish"), 1, Fault::drop(true));
  if (c.point == "dropped") standin->add_fault("PUT", full(pub, "draft"), 1, Fault::drop(true));
  engine_.reset();

  const pid_t pid = fork();
  if (pid == 0) {
    if (c.point != "dropped") ::setenv("ZEVAVED_TEST_CRASH_AT", c.point.c_str(), 1);
    open_engine();
    (void)engine_->begin();
    const std::string id = c.kind == "publish" ? record_publish(pub, review) : record_save(pub, 1, "Changed");
    (void)engine_->send_hosted_operation(id);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  if (c.point == "dropped") {
    ASSERT_TRUE(WIFEXITED(status));
  } else {
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << c.point << " not reached";
  }

  reopen();
  ASSERT_TRUE(engine_->begin());
  const auto& log = engine_->partition()->hosted.operations;
  ASSERT_EQ(log.size(), logged_before + 1);
  const std::string id = log.back().id;
  auto settled = engine_->retry_hosted(id);
  if (!settled) settled = engine_->resolve_hosted(id);
  ASSERT_TRUE(settled) << outcome(settled);
  const HostedOperation op = logged(id);
  EXPECT_TRUE(op.completed || op.reconciled) << *settled;
  const std::size_t applied = standin->publication_writes(pub) - writes_before;
  EXPECT_LE(applied, 1u);
  if (*settled == "applied") {
    EXPECT_EQ(applied, 1u);
  }
  if (*settled == "notApplied") {
    EXPECT_EQ(applied, 0u);
  }

  // The publication takes new operations again.
  const json::Value draft = current(pub);
  auto next = engine_->record_hosted_operation(
      "withdraw", pub, parse(R"({"expectedVersion":)" + json::write(*draft.find("version")) + "}"), nullptr, draft);
  ASSERT_TRUE(next) << outcome(next);
  auto sent = engine_->send_hosted_operation(*next);
  EXPECT_TRUE(sent) << outcome(sent);
}

INSTANTIATE_TEST_SUITE_P(Hosted, CrashedHosted,
                         ::testing::Values(CrashCase{"draft", "hosted-recorded"}, CrashCase{"draft", "hosted-marked"},
                                           CrashCase{"draft", "hosted-replied"}, CrashCase{"draft", "dropped"},
                                           CrashCase{"publish", "hosted-recorded"},
                                           CrashCase{"publish", "hosted-marked"},
                                           CrashCase{"publish", "hosted-replied"}, CrashCase{"publish", "dropped"}),
                         [](const auto& info) {
                           std::string name = info.param.kind;
                           for (char ch : info.param.point)
                             if (ch != '-') name += ch;
                           return name;
                         });

// --- Drafts ----------------------------------------------------------------------

TEST_F(Hosted, SavingADraftSendsItsBodyAndReadsTheDraftBack) {
  const std::string pub = publication(40);
  ASSERT_TRUE(engine_->begin());
  const auto src = source();
  // A first save: no draft read before it, the credit null and no slug.
  // After the write the send reads the draft to see the change applied,
  // and the save reads it once more for its result.
  standin->clear_log();
  auto first = engine_->save_hosted_draft(src, {"Notes", "", "MIT", std::nullopt, std::nullopt}, pub, 0);
  ASSERT_TRUE(first) << outcome(first);
  EXPECT_EQ(publication_requests(), (std::vector<std::string>{"PUT draft", "GET draft", "GET draft"}));
  const auto puts = [&] {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.method == "PUT") out.push_back(r.body);
    return out;
  };
  EXPECT_EQ(puts(), (std::vector<std::string>{R"({"expectedVersion":0,"license":"MIT","publicationId":")" + pub +
                                              R"(","revisionId":")" + kRevision + R"(","skillId":")" + kSkill +
                                              R"(","sourceCredit":null,"summary":"","title":"Notes"})"}));
  EXPECT_TRUE(json::equal(*first, parse(standin->publication_draft(pub).value_or("null"))));

  // The next save reads the draft first and carries the credit and slug.
  standin->clear_log();
  auto second = engine_->save_hosted_draft(src, {"Notes", "", "MIT", "Me", "my-notes"}, pub, 1);
  ASSERT_TRUE(second) << outcome(second);
  EXPECT_EQ(publication_requests(), (std::vector<std::string>{"GET draft", "PUT draft", "GET draft", "GET draft"}));
  const json::Value body = parse(puts().at(0));
  EXPECT_EQ(json::write(*body.find("slug")), R"("my-notes")");
  EXPECT_EQ(json::write(*body.find("sourceCredit")), R"("Me")");
  EXPECT_EQ(json::write(*second->find("version")), "2");

  // A draft changed at the service refuses after the draft read, before
  // anything is written.
  ASSERT_TRUE(standin->change_draft_elsewhere(pub, "Elsewhere"));
  standin->clear_log();
  auto stale = engine_->save_hosted_draft(src, {"Notes", "", "MIT", std::nullopt, std::nullopt}, pub, 2);
  EXPECT_EQ(outcome(stale), "local_conflict " + SyncError::local_conflict("the publication changed; review again").text());
  EXPECT_EQ(publication_requests(), (std::vector<std::string>{"GET draft"}));
  EXPECT_EQ(standin->publication_writes(pub), 2u);
}

TEST_F(Hosted, ASaveOutsideItsBoundsIsRefusedBeforeRecording) {
  ASSERT_TRUE(engine_->begin());
  const auto fresh = source();
  auto stale = fresh;
  stale.generation = fresh.generation + 1;
  const hosted::DraftInput good{"Notes", "", "MIT", std::nullopt, std::nullopt};
  const std::string again = "local_conflict " + SyncError::local_conflict("review the source again").text();
  struct Case {
    std::string name;
    const hosted::HostedSource* source;
    hosted::DraftInput input;
    std::string pub;
    std::uint64_t expected;
    std::string want;  // "recorded" when the save is recorded
  };
  const Case cases[] = {
      {"the highest expected version", &fresh, good, publication(50), 2147483646, "recorded"},
      {"one past it", &fresh, good, publication(51), 2147483647, again},
      {"the largest unsigned version", &fresh, good, publication(52), UINT64_MAX, again},
      {"an upper-case publication id", &fresh, good, "C3C3C3C3-0000-4000-8000-000000000053", 0, again},
      {"a source of an older generation", &stale, good, publication(54), 0, again},
      {"an input past its bounds", &fresh, {"", "", "MIT", std::nullopt, std::nullopt}, publication(55), 0,
       "local_conflict " + SyncError::local_conflict(std::string(hosted::DRAFT_INPUT_TEXT)).text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(engine_->begin());
    const std::size_t before = engine_->partition()->hosted.operations.size();
    standin->clear_log();
    auto saved = engine_->save_hosted_draft(*c.source, c.input, c.pub, c.expected);
    ASSERT_FALSE(saved);
    ASSERT_TRUE(engine_->begin());
    const auto& log = engine_->partition()->hosted.operations;
    if (c.want != "recorded") {
      EXPECT_EQ(outcome(saved), c.want);
      EXPECT_EQ(log.size(), before);
      EXPECT_TRUE(publication_requests().empty());
      continue;
    }
    // Recorded with its version; the publication has no draft to hold it.
    ASSERT_EQ(log.size(), before + 1);
    EXPECT_EQ(json::write(*parse(log.back().body).find("expectedVersion")), "2147483646");
    EXPECT_EQ(publication_requests(), (std::vector<std::string>{"GET draft"}));
  }
}

}  // namespace
}  // namespace zevaved_host::service::hosted_operations_test

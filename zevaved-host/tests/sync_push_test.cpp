// Pushing queued operations to the cloud stand-in: the requests each step
// sends, crash safety through the service's receipts, settling uncertain
// steps, refusals, reply checks and the receipts the partition keeps.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <thread>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_testsupport/cloud_standin.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_host::service::sync_push_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace partition = zevaved_core::sync::partition;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using Kind = partition::PendingOperationKind;
using Status = partition::SkillStatus;
using testing::write_file;

constexpr std::string_view kApi = "/api/native/v1";
const std::string kCursor = "AckCursor_0123456789abcdefghijklmnopqrstuvwxyz";

using shared_helpers::coded_outcome;

Reply ok(int status, std::string body) { return Reply{status, "application/json", {}, std::move(body)}; }

std::string receipt_json(const std::string& key, std::string_view method, std::string_view path, bool available) {
  json::Value out = json::Value::object();
  out.add("operationId", key)
      .add("method", std::string(method))
      .add("path", std::string(path))
      .add("status", std::int64_t{200})
      .add("completedAt", "2026-12-01T00:00:00Z")
      .add("responseAvailable", available);
  return json::write(out);
}

class SyncPush : public testing::SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    open_engine();
    library = root / "lib";
    fs::create_directories(library);
    ASSERT_TRUE(engine_->engine().add_root(library));
    metadata.displayName = "Notes";
    metadata.description = "Notes to self";
  }

  partition::Partition& part() { return *engine_->partition(); }
  partition::Partition stored() {
    EXPECT_TRUE(engine_->begin());
    return part();
  }
  std::string push(bool acks_only = false) {
    if (auto begun = engine_->begin(); !begun) return coded_outcome(begun);
    return coded_outcome(engine_->push_operations(acks_only));
  }

  // A recorded skill folder with SKILL.md and `files` more files, enrolled:
  // its content operation is queued, not pushed. Returns the cloud id.
  std::string enroll(const std::string& name, int files = 2) {
    fs::create_directories(library / name);
    write_file(library / name / "SKILL.md", "# " + name + "\n");
    for (int i = 0; i < files; ++i) write_file(library / name / ("f" + std::to_string(i) + ".txt"), "file " + std::to_string(i) + "\n");
    auto adopted = engine_->engine().adopt(library, name);
    EXPECT_TRUE(adopted && adopted->local_id) << (adopted ? "no id" : adopted.error().text());
    if (!adopted || !adopted->local_id) return {};
    auto review = engine_->review_enrollment(*adopted->local_id, metadata);
    EXPECT_TRUE(review) << coded_outcome(review);
    if (!review) return {};
    auto id = engine_->enroll(*review);
    EXPECT_TRUE(id) << coded_outcome(id);
    return id ? *id : std::string();
  }
  // Enrolled and pushed: the skill is at version 1 in the cloud.
  std::string synced(const std::string& name, int files = 2) {
    const std::string id = enroll(name, files);
    EXPECT_EQ(push(), "ok");
    return id;
  }
  partition::PendingOperation& last_op() { return part().queue.back(); }
  // Queues an operation straight into the stored partition.
  void queue(partition::PendingOperation op) {
    ASSERT_TRUE(engine_->begin());
    part().queue.push_back(std::move(op));
    ASSERT_TRUE(engine_->persist());
  }
  partition::PendingOperation ack_op() {
    partition::PendingOperation op;
    op.id = sync::wire::new_id().value();
    op.kind = Kind::Ack;
    op.referenceID = kCursor;
    op.keys = {op.id};
    return op;
  }
  // The open conflict that a stale upload of the synced skill leaves.
  std::string conflicted(const std::string& id) {
    EXPECT_TRUE(engine_->begin());
    const auto& state = part().mappings.at(id);
    auto bundle = engine_->bound_bundle(*state.local);
    EXPECT_TRUE(bundle);
    EXPECT_TRUE(engine_->queue_content_operation(id, *bundle, sync::wire::Base{0, std::nullopt}, metadata));
    EXPECT_TRUE(engine_->persist());
    EXPECT_EQ(push(), "ok");
    auto page = engine_->conflicts(id, std::nullopt);
    EXPECT_TRUE(page && !page->items.empty());
    return page->items.back().conflictId;
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& r : standin->requests()) out.push_back(r.method + " " + r.path.substr(kApi.size()));
    return out;
  }

  // Runs a push in a child process that is killed at the named point.
  void push_killed_at(const std::string& point) {
    engine_.reset();
    const pid_t pid = fork();
    if (pid == 0) {
      ::setenv("ZEVAVED_TEST_CRASH_AT", point.c_str(), 1);
      open_engine();
      if (engine_->begin()) (void)engine_->push_operations(false);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " not reached";
    open_engine();
  }

  // An operation of each kind, queued and not pushed, on a skill of its own:
  // its id, and the feed events its change adds in the cloud.
  struct Queued {
    std::string id;
    std::size_t events = 1;
  };
  Queued queue_kind(Kind kind, const std::string& name) {
    if (kind == Kind::Content) {
      enroll(name);
      return {stored().queue.back().id};
    }
    if (kind == Kind::Ack) {
      auto op = ack_op();
      queue(op);
      return {op.id, 0};
    }
    const std::string skill = synced(name);
    EXPECT_TRUE(engine_->begin());
    const std::string current = part().cloud.at(skill).currentRevisionId;
    auto renamed = metadata;
    renamed.displayName = "Renamed";
    std::expected<std::string, sync::SyncError> id = std::string();
    switch (kind) {
      case Kind::Metadata: id = engine_->rename_cloud_skill(skill, renamed); break;
      case Kind::Delete: id = engine_->delete_from_cloud(skill); break;
      case Kind::Restore: id = engine_->restore_revision(skill, current, renamed); break;
      case Kind::Resolve: id = engine_->resolve_conflict(skill, conflicted(skill), renamed); break;
      case Kind::Discard: id = engine_->discard_cloud_conflict(skill, conflicted(skill)); break;
      default: break;
    }
    EXPECT_TRUE(id) << coded_outcome(id);
    return {id.value_or(""), kind == Kind::Discard ? 0u : 1u};
  }
  // The method and full path of the operation's last step.
  static std::pair<std::string, std::string> last_target(const partition::PendingOperation& op) {
    const std::string skill = std::string(kApi) + "/skills/" + op.skillID.value_or("");
    switch (op.kind) {
      case Kind::Content: return {"POST", std::string(kApi) + "/uploads/" + *op.uploadID + "/finalize"};
      case Kind::Metadata: return {"PATCH", skill};
      case Kind::Delete: return {"POST", skill + "/delete"};
      case Kind::Restore: return {"POST", skill + "/restore"};
      case Kind::Resolve: return {"POST", skill + "/resolve"};
      case Kind::Discard: return {"POST", skill + "/conflicts/" + *op.referenceID + "/discard"};
      case Kind::Ack: return {"POST", std::string(kApi) + "/sync/ack"};
    }
    return {};
  }
  bool queued(const std::string& op_id) {
    for (const auto& op : stored().queue)
      if (op.id == op_id) return true;
    return false;
  }

  fs::path library;
  sync::wire::Metadata metadata;
};

TEST_F(SyncPush, AnInterruptedStepIsSettledThroughItsReceiptAndLandsOnce) {
  const std::vector<std::pair<Kind, std::vector<int>>> kinds = {
      {Kind::Content, {1, 3, 5}}, {Kind::Metadata, {1}}, {Kind::Delete, {1}}, {Kind::Restore, {1}},
      {Kind::Resolve, {1}},       {Kind::Discard, {1}},  {Kind::Ack, {1}},
  };
  const std::vector<std::string> points = {"push-uncertain-stored", "push-replied", "push-recorded", "dropped reply"};
  int n = 0;
  for (const auto& [kind, steps] : kinds)
    for (const int step : steps)
      for (const auto& point : points) {
        if (point == "dropped reply" && step != steps.back()) continue;
        const std::string name = "s" + std::to_string(++n);
        SCOPED_TRACE(std::string(partition::to_string(kind)) + " step " + std::to_string(step) + " at " + point);
        const Queued q = queue_kind(kind, name);
        const auto op = stored().queue.back();
        ASSERT_EQ(op.id, q.id);
        const std::size_t events = standin->event_count();
        if (point == "dropped reply") {
          const auto [method, path] = last_target(op);
          standin->add_fault(method, path, 1, Fault::drop(true));
          const std::string first = push();
          EXPECT_TRUE(first.starts_with("transport_unavailable")) << first;
        } else {
          push_killed_at(point + ":" + std::to_string(step));
        }
        ASSERT_FALSE(stored().queue.empty());
        const auto left = stored().queue.back();
        ASSERT_EQ(left.id, op.id);
        EXPECT_TRUE(left.uncertain);
        EXPECT_EQ(left.step, static_cast<std::uint64_t>(step - 1));

        standin->clear_log();
        ASSERT_EQ(push(), "ok");
        EXPECT_FALSE(queued(op.id));
        EXPECT_EQ(standin->event_count() - events, q.events);
        const auto log = standin->requests();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log[0].method + " " + log[0].path, "GET " + std::string(kApi) + "/operations/" + op.keys[step - 1]);
        if (kind == Kind::Content) {
          const auto after = stored();
          const auto& state = after.mappings.at(*op.skillID);
          EXPECT_EQ(state.status, Status::Installed);
          EXPECT_EQ(state.installedRevisionID, op.revisionID);
          EXPECT_EQ(standin->revision_records(*op.skillID).size(), 1u);
        }
      }
}

TEST_F(SyncPush, AContentOperationSendsEveryStepWithItsOwnKeyAndKeepsNoReceipts) {
  const std::string id = enroll("notes");
  const auto op = stored().queue.at(0);
  standin->clear_log();
  ASSERT_EQ(push(), "ok");

  const auto log = standin->requests();
  const std::string upload = "/uploads/" + *op.uploadID;
  EXPECT_EQ(requests(), (std::vector<std::string>{"POST /uploads", "PUT " + upload + "/files/0", "PUT " + upload + "/files/1",
                                                  "PUT " + upload + "/files/2", "POST " + upload + "/finalize"}));
  std::set<std::string> keys;
  for (const auto& r : log) keys.insert(r.header("Idempotency-Key").value_or(""));
  EXPECT_EQ(keys, std::set<std::string>(op.keys.begin(), op.keys.end()));
  EXPECT_EQ(log.at(0).query, "");

  const auto after = stored();
  EXPECT_TRUE(after.queue.empty());
  EXPECT_TRUE(after.receipts.empty());
  const auto& state = after.mappings.at(id);
  EXPECT_EQ(state.status, Status::Installed);
  EXPECT_EQ(state.installedRevisionID, op.revisionID);
  EXPECT_EQ(state.base, (sync::wire::Base{1, op.revisionID}));
  EXPECT_EQ(after.cloud.at(id).currentRevisionId, op.revisionID);
  EXPECT_EQ(standin->revision_records(id).size(), 1u);
}

// What a refused or settled step leaves behind.
struct Left {
  std::string result;  // the push's error code, or "ok"
  std::optional<std::string> blocked;
  std::optional<Status> status;  // the skill's, when it changed
  std::optional<int> receipt;    // the status kept under the step's key
  bool uncertain = false;
  bool operator==(const Left&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Left& l) {
  return out << l.result << " blocked=" << l.blocked.value_or("-")
             << " status=" << (l.status ? partition::to_string(*l.status) : "-")
             << " receipt=" << (l.receipt ? std::to_string(*l.receipt) : "-") << " uncertain=" << l.uncertain;
}

class SyncPushOutcomes : public SyncPush {
 protected:
  // Pushes the queued operation `op_id` followed by an acknowledgement and
  // reads what it left; the acknowledgement is sent only when the push went
  // on past the operation.
  Left push_and_read(const std::string& op_id, Status before) {
    const auto ack = ack_op();
    queue(ack);
    const std::string result = push();
    const auto after = stored();
    Left left{result.substr(0, result.find(':'))};
    EXPECT_EQ(queued(ack.id), result != "ok") << result;
    for (const auto& op : after.queue) {
      if (op.id != op_id) continue;
      left.blocked = op.blocked;
      left.uncertain = op.uncertain;
      if (auto kept = after.receipts.find(op.keys[op.step]); kept != after.receipts.end()) left.receipt = kept->second.status;
      const auto& state = after.mappings.at(*op.skillID);
      if (state.status != before) left.status = state.status;
    }
    if (!queued(ack.id)) return left;
    EXPECT_TRUE(engine_->begin());
    std::erase_if(part().queue, [&](const auto& op) { return op.id == ack.id; });
    EXPECT_TRUE(engine_->persist());
    return left;
  }
  // A metadata change of a synced skill, queued: its id.
  std::string renamed(const std::string& skill) {
    auto changed = metadata;
    changed.displayName = "Renamed";
    return engine_->rename_cloud_skill(skill, changed).value();
  }
  // A new revision of the synced skill's folder against `base`, queued.
  partition::PendingOperation upload(const std::string& skill, std::optional<sync::wire::Base> base = std::nullopt) {
    EXPECT_TRUE(engine_->begin());
    const auto cloud = part().cloud.at(skill);
    auto bundle = engine_->bound_bundle(*part().mappings.at(skill).local);
    EXPECT_TRUE(engine_->queue_content_operation(
        skill, *bundle, base.value_or(sync::wire::Base{cloud.version, cloud.currentRevisionId}), metadata));
    EXPECT_TRUE(engine_->persist());
    return part().queue.back();
  }
};

TEST_F(SyncPushOutcomes, AnUncertainStepIsSentAgainOnlyWhenItsReceiptProvesItSafe) {
  const std::string path_of = std::string(kApi) + "/skills/";
  struct Row {
    std::string name;
    std::function<std::optional<Reply>(const std::string& key, const std::string& skill)> receipt;
    bool base_moved;
    Left left;
  };
  const auto receipt = [&](std::string method, bool available) {
    return [=](const std::string& key, const std::string& skill) -> std::optional<Reply> {
      return ok(200, receipt_json(key, method, path_of + skill, available));
    };
  };
  const auto none = [](const std::string&, const std::string&) -> std::optional<Reply> { return std::nullopt; };
  const std::vector<Row> rows = {
      {"a receipt with its response", receipt("PATCH", true), false, {"ok"}},
      {"a receipt without its response", receipt("PATCH", false), false, {"recovery_required", std::nullopt, std::nullopt, std::nullopt, true}},
      {"a receipt of another method", receipt("POST", true), false, {"recovery_required", std::nullopt, std::nullopt, std::nullopt, true}},
      {"no receipt, the base unchanged", none, false, {"ok"}},
      {"no receipt, the base moved", none, true,
       {"ok", std::string(sync::AMBIGUOUS_OPERATION), Status::Conflict, std::nullopt, true}},
      {"a retryable receipt read",
       [](const std::string&, const std::string&) -> std::optional<Reply> {
         return CloudStandIn::refusal(503, "temporarily_unavailable", "later", true, 5);
       },
       false, {"temporarily_unavailable", std::nullopt, std::nullopt, std::nullopt, true}},
      {"a forbidden receipt read",
       [](const std::string&, const std::string&) -> std::optional<Reply> {
         return CloudStandIn::refusal(403, "forbidden", "not yours");
       },
       false, {"forbidden", std::string(sync::OPERATION_RECEIPT_REVIEW), std::nullopt, std::nullopt, true}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string skill = synced("u" + std::to_string(++n));
    ASSERT_TRUE(engine_->begin());
    const std::string op_id = renamed(skill);
    ASSERT_TRUE(engine_->begin());
    part().queue.back().uncertain = true;
    if (row.base_moved) part().cloud.at(skill).version = 7;
    ASSERT_TRUE(engine_->persist());
    const std::string key = part().queue.back().keys[0];
    if (auto reply = row.receipt(key, skill)) {
      if (reply->status == 503) reply->headers.emplace_back("Retry-After", "5");
      standin->add_fault("GET", std::string(kApi) + "/operations/" + key, 1, Fault::answer(*reply));
    }
    const std::size_t events = standin->event_count();
    EXPECT_EQ(push_and_read(op_id, Status::Installed), row.left);
    EXPECT_EQ(standin->event_count() - events, row.left.result == "ok" && !row.left.blocked ? 1u : 0u);
  }
}

TEST_F(SyncPushOutcomes, AnUploadReceiptIsAcceptedInEitherPathForm) {
  for (const bool names_device : {false, true}) {
    SCOPED_TRACE(names_device ? "with the device query" : "without a query");
    standin->set_upload_receipt_form(names_device);
    const std::string skill = enroll(names_device ? "with" : "without");
    standin->add_fault("POST", std::string(kApi) + "/uploads", 1, Fault::drop(true));
    EXPECT_TRUE(push().starts_with("transport_unavailable"));
    EXPECT_EQ(push(), "ok");
    EXPECT_EQ(stored().mappings.at(skill).status, Status::Installed);
  }
}

TEST_F(SyncPushOutcomes, ARefusalBlocksTheOperationOrEndsThePushAsItsCodeSays) {
  struct Row {
    std::string name;
    bool content;
    std::function<std::optional<Reply>(const partition::PendingOperation&)> reply;
    Left left;
  };
  const auto answer = [](Reply r) { return [r](const partition::PendingOperation&) -> std::optional<Reply> { return r; }; };
  const auto real = [](const partition::PendingOperation&) -> std::optional<Reply> { return std::nullopt; };
  const std::string valid_conflict = "c1c1c1c1-0000-4000-8000-000000000001";
  const std::vector<Row> rows = {
      {"forbidden", false, answer(CloudStandIn::refusal(403, "forbidden", "no")),
       {"ok", "forbidden", Status::Failed, 0, false}},
      {"not found", false, answer(CloudStandIn::refusal(404, "not_found", "gone")),
       {"not_found", "not_found", Status::Failed, 0, false}},
      {"a base mismatch", false, answer(CloudStandIn::conflict(CloudStandIn::Conflict::BaseMismatch)),
       {"ok", "base_mismatch", Status::Conflict, 409, false}},
      {"a base mismatch with a candidate", false,
       answer(CloudStandIn::refusal(409, "base_mismatch", "stale", false, std::nullopt,
                                    R"({"candidateRevisionId":"x","conflictId":null})")),
       {"protocol_violation", std::nullopt, std::nullopt, std::nullopt, true}},
      {"rate limited", false,
       answer(Reply{429, "application/json", {{"Retry-After", "5"}},
                    CloudStandIn::error_envelope("rate_limited", "slow down", true, 5)}),
       {"rate_limited", std::nullopt, std::nullopt, std::nullopt, true}},
      {"a revision conflict", true, real, {"ok", "revision_conflict", Status::Conflict, 409, false}},
      {"a deleted skill", true, real, {"ok", "skill_deleted", Status::CloudDeleted, 409, false}},
      {"a conflict id that is no id", true,
       [](const partition::PendingOperation& op) -> std::optional<Reply> {
         return CloudStandIn::conflict(CloudStandIn::Conflict::RevisionConflict, *op.revisionID, "nope");
       },
       {"protocol_violation", std::nullopt, std::nullopt, std::nullopt, true}},
      {"a candidate of another revision", true,
       [&](const partition::PendingOperation&) -> std::optional<Reply> {
         return CloudStandIn::conflict(CloudStandIn::Conflict::RevisionConflict, valid_conflict, valid_conflict);
       },
       {"protocol_violation", std::nullopt, std::nullopt, std::nullopt, true}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string skill = synced("r" + std::to_string(++n));
    ASSERT_TRUE(engine_->begin());
    partition::PendingOperation op;
    if (!row.content) {
      renamed(skill);
      ASSERT_TRUE(engine_->begin());
      op = part().queue.back();
    } else if (row.name == "a revision conflict") {
      op = upload(skill, sync::wire::Base{0, std::nullopt});
    } else {
      op = upload(skill);
      if (row.name == "a deleted skill") {
        auto record = sync::wire::CloudSkill::deserialize(*standin->cloud_skill(skill)).value();
        record.state = "deleted";
        record.deletedAt = "2026-12-02T00:00:00Z";
        record.restoreUntil = "2027-01-02T00:00:00Z";
        std::string text;
        record.serialize(text);
        standin->put_cloud_skill(skill, text);
      }
    }
    if (auto reply = row.reply(op)) {
      const auto [method, path] = last_target(op);
      standin->add_fault(method, path, 1, Fault::answer(*reply));
    }
    EXPECT_EQ(push_and_read(op.id, Status::Installed), row.left);
    if (row.content && row.left.blocked) {
      EXPECT_TRUE(zevaved_core::install::load_snapshot(engine_->engine(), *op.bundleHash)) << "candidate kept";
    }
  }
}

// A refused upload is kept as the conflict's candidate only when the
// service names a candidate, that candidate is this upload's revision, and
// the candidate downloaded is this upload byte for byte. Each refusal says
// which check failed, keeps nothing of the download and leaves the upload
// queued and uncertain.
TEST_F(SyncPushOutcomes, AConflictCandidateIsKeptOnlyWhenItIsThisUploadByteForByte) {
  const std::string verified = "protocol_violation: the service response could not be verified: ";
  const std::string valid_conflict = "c1c1c1c1-0000-4000-8000-000000000001";
  struct Row {
    std::string name;
    std::function<Reply(const partition::PendingOperation&)> reply;
    std::string refusal;
  };
  const std::vector<Row> rows = {
      {"no candidate named",
       [](const partition::PendingOperation& op) {
         return CloudStandIn::conflict(CloudStandIn::Conflict::RevisionConflict, *op.revisionID, "nope");
       },
       std::string(sync::CONFLICT_WITHOUT_CANDIDATE_TEXT)},
      {"a candidate of another revision",
       [&](const partition::PendingOperation&) {
         return CloudStandIn::conflict(CloudStandIn::Conflict::RevisionConflict, valid_conflict, valid_conflict);
       },
       std::string(sync::CANDIDATE_NOT_THIS_REVISION_TEXT)},
      {"this revision with other bytes",
       [&](const partition::PendingOperation& op) {
         return CloudStandIn::conflict(CloudStandIn::Conflict::RevisionConflict, *op.revisionID, valid_conflict);
       },
       std::string(sync::CANDIDATE_BYTES_DIFFER_TEXT)},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string skill = synced("c" + std::to_string(++n));
    const partition::PendingOperation op = upload(skill);
    // The service holds a revision of that id, made of other files.
    const fs::path other = root / ("other-" + std::to_string(n));
    fs::create_directories(other);
    write_file(other / "SKILL.md", "# someone else's text\n");
    auto other_hash = standin->seed_revision(skill, *op.revisionID, me.accountID, other);
    ASSERT_TRUE(other_hash) << other_hash.error();
    ASSERT_NE(*other_hash, *op.bundleHash);
    const auto [method, path] = last_target(op);
    standin->add_fault(method, path, 1, Fault::answer(row.reply(op)));

    EXPECT_EQ(push(), verified + row.refusal);
    const auto after = stored();
    const auto left = std::ranges::find(after.queue, op.id, &partition::PendingOperation::id);
    ASSERT_NE(left, after.queue.end());
    EXPECT_EQ(left->blocked, std::nullopt);
    EXPECT_TRUE(left->uncertain);
    EXPECT_EQ(after.mappings.at(skill).status, Status::Installed);
    EXPECT_FALSE(zevaved_core::install::load_snapshot(engine_->engine(), *other_hash)) << "the download is kept";
  }
}

TEST_F(SyncPush, AReplyIsBelievedOnlyWhenItAnswersItsStep) {
  const std::string skill = synced("replies");
  ASSERT_TRUE(engine_->begin());
  const sync::wire::CloudSkill cloud = part().cloud.at(skill);
  const auto bundle = engine_->bound_bundle(*part().mappings.at(skill).local).value();
  const std::string other_account = "0e0e0e0e-0e0e-4e0e-8e0e-0e0e0e0e0e0e";

  partition::PendingOperation base_op;
  base_op.skillID = skill;
  base_op.base = {cloud.version, cloud.currentRevisionId};
  base_op.metadata = cloud.metadata;
  base_op.revisionID = sync::wire::new_id().value();
  base_op.uploadID = sync::wire::new_id().value();
  base_op.referenceID = cloud.currentRevisionId;
  const auto op_of = [&](Kind kind, std::uint64_t step = 0) {
    auto op = base_op;
    op.kind = kind;
    op.step = step;
    op.keys.assign(kind == Kind::Content ? 5 : 1, "k");
    if (kind == Kind::Ack) op.referenceID = kCursor;
    if (kind == Kind::Content) op.bundleHash = bundle.hash();
    return op;
  };
  // The skill as the reply states it, one version on.
  const auto skill_after = [&](const std::function<void(sync::wire::CloudSkill&)>& change = {}) {
    auto next = cloud;
    next.version += 1;
    if (change) change(next);
    std::string out;
    next.serialize(out);
    return out;
  };
  const auto accepted = [&](const partition::PendingOperation& op, const std::function<void(json::Value&)>& change = {}) {
    json::Value revision = json::Value::object();
    revision.add("revisionId", *op.revisionID)
        .add("skillId", skill)
        .add("baseRevisionId", cloud.currentRevisionId)
        .add("bundleHash", bundle.hash())
        .add("createdAt", "2026-12-01T00:00:00Z")
        .add("createdByAccountId", me.accountID)
        .add("metadata", cloud.metadata.to_value())
        .add("state", "accepted")
        .add("restoredFromRevisionId", op.kind == Kind::Restore ? json::Value(*op.referenceID) : json::Value());
    if (change) change(revision);
    return "{\"skill\":" + skill_after([&](auto& s) { s.currentRevisionId = *op.revisionID; }) +
           ",\"revision\":" + json::write(revision) + "}";
  };
  const auto set = [](std::string key, json::Value value) {
    return [=](json::Value& v) {
      for (auto& member : v.as_object())
        if (member.key == key) member.value = value;
    };
  };
  const std::string upload_other = "{\"uploadId\":\"" + sync::wire::new_id().value() + "\",\"skillId\":\"" + skill +
                                   "\",\"revisionId\":\"" + *base_op.revisionID +
                                   "\",\"expiresAt\":\"x\",\"missingFileIndices\":[],\"status\":\"pending\"}";
  const std::string unresolved = CloudStandIn::conflict_json(skill, *base_op.referenceID, "r");

  struct Row {
    std::string name;
    partition::PendingOperation op;
    std::uint16_t status;
    std::string body;
    std::string mismatch;  // "" for a reply that passes
  };
  const std::string pass;
  const std::vector<Row> rows = {
      {"a new session answered 200", op_of(Kind::Content), 200, upload_other, "unexpected status for content step 0"},
      {"a finalised upload answered 201", op_of(Kind::Content, 4), 201, accepted(op_of(Kind::Content)),
       "unexpected status for content step 4"},
      {"a session of another upload", op_of(Kind::Content, 1), 200, upload_other, std::string(sync::UPLOAD_MISMATCH_TEXT)},
      {"a version that grew by two", op_of(Kind::Metadata), 200, skill_after([](auto& s) { s.version += 1; }),
       "unexpected skill for metadata step 0"},
      {"a deletion answered active", op_of(Kind::Delete), 200, skill_after(), "unexpected skill for delete step 0"},
      {"a revision by another account", op_of(Kind::Content, 4), 200,
       accepted(op_of(Kind::Content), set("createdByAccountId", other_account)),
       "unexpected accepted revision for content step 4"},
      {"a revision of other bytes", op_of(Kind::Content, 4), 200,
       accepted(op_of(Kind::Content), set("bundleHash", std::string(64, 'a'))),
       "unexpected accepted revision for content step 4"},
      {"a restore not restored from its source", op_of(Kind::Restore), 200,
       accepted(op_of(Kind::Restore), set("restoredFromRevisionId", json::Value())),
       "unexpected accepted revision for restore step 0"},
      {"an acknowledgement of nothing", op_of(Kind::Ack), 200, "{}", "unexpected acknowledgement for ack step 0"},
      {"a discard still unresolved", op_of(Kind::Discard), 200, unresolved, "unexpected discard for discard step 0"},
      {"an accepted metadata change", op_of(Kind::Metadata), 200, skill_after(), pass},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(engine_->begin());
    const partition::Partition before = part();
    const auto read = engine_->read_operation_reply({row.status, {}, row.body}, row.op, &bundle);
    if (row.mismatch.empty()) {
      EXPECT_EQ(coded_outcome(read), "ok");
      EXPECT_EQ(part().cloud.at(skill).version, cloud.version + 1);
      EXPECT_EQ(part().mappings.at(skill).base.version, cloud.version + 1);
    } else {
      EXPECT_EQ(coded_outcome(read), "protocol_violation: the service response could not be verified: " + row.mismatch);
      EXPECT_EQ(part(), before);
    }
  }

  // An accepted revision of the folder: tied to it as far as the folder
  // still holds the uploaded bytes and the skill still has a folder.
  struct Recorded {
    std::string name;
    std::function<void()> before;
    Status status;
    bool installed;
    std::optional<std::string> failure;
  };
  const auto content = op_of(Kind::Content, 4);
  const std::vector<Recorded> recorded = {
      {"the folder as uploaded", [] {}, Status::Installed, true, std::nullopt},
      {"a newer cloud record", [&] { part().cloud.at(skill).version = 9; }, Status::Installed, true, std::nullopt},
      {"a folder edited during the upload",
       [&] { write_file(library / "replies" / "f0.txt", "edited\n"); }, Status::Pending, false, std::nullopt},
      {"no local folder", [&] { part().mappings.at(skill).local.reset(); }, Status::RecoveryRequired, false,
       "recovery_required"},
  };
  for (const auto& row : recorded) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(engine_->begin());
    row.before();
    const auto kept = part().cloud.at(skill);
    ASSERT_EQ(coded_outcome(engine_->read_operation_reply({200, {}, accepted(content)}, content, &bundle)), "ok");
    const auto& state = part().mappings.at(skill);
    EXPECT_EQ(state.status, row.status);
    EXPECT_EQ(state.installedRevisionID == content.revisionID, row.installed);
    EXPECT_EQ(state.failureCode, row.failure);
    EXPECT_EQ(state.base, (sync::wire::Base{cloud.version + 1, content.revisionID}));
    if (kept.version == 9) {
      EXPECT_EQ(part().cloud.at(skill), kept);
    }
  }
}

// Settling a conflict at the service settles the upload that hit it: the
// skill's status follows the service, nothing of the user's is lost, and an
// edit made since stays queued and goes out.
TEST_F(SyncPush, ASettledConflictLetsGoOfTheUploadThatHitItAndKeepsANewerEdit) {
  struct Row {
    std::string name;
    bool resolve;  // Use Candidate; otherwise Keep Current (discard)
    bool edited_again;
    Status status;                  // after the settling push and the apply
    std::string folder;             // SKILL.md afterwards, after its heading
    std::optional<std::string> next;  // the newer edit after one more push: blocked reason, or "sent"
  };
  const std::vector<Row> rows = {
      {"use candidate", true, false, Status::Installed, "candidate\n", std::nullopt},
      {"keep current", false, false, Status::Installed, "", std::nullopt},
      {"use candidate, edited since", true, true, Status::Pending, "newer\n", "sent"},
      {"keep current, edited since", false, true, Status::Pending, "newer\n", "revision_conflict"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string name = "c" + std::to_string(&row - rows.data());
    const fs::path folder = library / name;
    const std::string skill = synced(name);
    // This computer's edit reaches the service after the skill moved on.
    write_file(folder / "SKILL.md", "# " + name + "\ncandidate\n");
    ASSERT_TRUE(engine_->begin());
    const auto bundle = engine_->bound_bundle(*part().mappings.at(skill).local).value();
    ASSERT_TRUE(engine_->queue_content_operation(skill, bundle, sync::wire::Base{0, std::nullopt}, metadata));
    ASSERT_TRUE(engine_->persist());
    const std::string upload_id = part().queue.back().id;
    ASSERT_EQ(push(), "ok");
    ASSERT_EQ(stored().mappings.at(skill).status, Status::Conflict);
    auto page = engine_->conflicts(skill, std::nullopt);
    ASSERT_TRUE(page && page->items.size() == 1u);
    const std::string conflict = page->items[0].conflictId;
    if (row.edited_again) {
      write_file(folder / "SKILL.md", "# " + name + "\nnewer\n");
      ASSERT_TRUE(engine_->begin());
      engine_->detect_local_edits();
      ASSERT_TRUE(engine_->persist());
      ASSERT_EQ(part().queue.size(), 2u);
      ASSERT_EQ(part().queue.back().blocked, std::string(sync::UNRESOLVED_LOCAL_DECISION));
    }

    ASSERT_TRUE(engine_->begin());
    const auto settled = row.resolve ? engine_->resolve_conflict(skill, conflict, metadata)
                                     : engine_->discard_cloud_conflict(skill, conflict);
    ASSERT_TRUE(settled) << coded_outcome(settled);
    ASSERT_EQ(push(), "ok");
    ASSERT_TRUE(engine_->begin());
    ASSERT_TRUE(engine_->apply_cloud_revisions());

    const auto after = stored();
    const auto& state = after.mappings.at(skill);
    const auto& cloud = after.cloud.at(skill);
    EXPECT_EQ(state.status, row.status);
    EXPECT_FALSE(state.failureCode) << *state.failureCode;
    EXPECT_EQ(zevaved_testsupport::read_file(folder / "SKILL.md"), "# " + name + "\n" + row.folder);
    EXPECT_TRUE(std::ranges::any_of(after.retained, [&](const auto& op) { return op.id == upload_id; }))
        << "the upload's content is kept";
    std::vector<partition::PendingOperation> left;
    for (const auto& op : after.queue)
      if (op.skillID == skill) left.push_back(op);
    ASSERT_EQ(left.size(), row.edited_again ? 1u : 0u);
    if (!row.edited_again) {
      EXPECT_EQ(state.installedRevisionID, cloud.currentRevisionId);
      EXPECT_EQ(state.base, (sync::wire::Base{cloud.version, cloud.currentRevisionId}));
      continue;
    }
    EXPECT_FALSE(left[0].blocked) << *left[0].blocked;
    ASSERT_EQ(push(), "ok");
    const auto later = stored();
    const auto still = std::ranges::find_if(later.queue, [&](const auto& op) { return op.id == left[0].id; });
    if (*row.next == "sent") {
      EXPECT_EQ(still, later.queue.end());
      EXPECT_EQ(later.mappings.at(skill).status, Status::Installed);
      EXPECT_EQ(later.mappings.at(skill).installedRevisionID, later.cloud.at(skill).currentRevisionId);
    } else {
      ASSERT_NE(still, later.queue.end());
      EXPECT_EQ(still->blocked, row.next) << "a new conflict for the user to review";
      EXPECT_EQ(later.mappings.at(skill).status, Status::Conflict);
    }
  }
}

TEST_F(SyncPush, CompletedOperationsLeaveNoReceiptsPassAfterPass) {
  const std::string skill = synced("mend");
  // A blocked and a retained operation of other skills keep their receipts.
  ASSERT_TRUE(engine_->begin());
  partition::PendingOperation blocked = ack_op(), retained = ack_op();
  blocked.kind = retained.kind = Kind::Delete;
  blocked.skillID = retained.skillID = sync::wire::new_id().value();
  blocked.blocked = "forbidden";
  part().queue.push_back(blocked);
  part().retained.push_back(retained);
  part().receipts[blocked.keys[0]] = {0, {"{}"}};
  part().receipts[retained.keys[0]] = {409, {"{}"}};
  ASSERT_TRUE(engine_->persist());

  std::vector<std::size_t> sizes;
  for (int pass = 0; pass < 6; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    write_file(library / "mend" / "f0.txt", "pass " + std::to_string(pass) + "\n");
    ASSERT_TRUE(engine_->begin());
    const auto bundle = engine_->bound_bundle(*part().mappings.at(skill).local).value();
    const auto cloud = part().cloud.at(skill);
    ASSERT_TRUE(engine_->queue_content_operation(skill, bundle, {cloud.version, cloud.currentRevisionId}, metadata));
    for (int edit = 0; edit < 40; ++edit) {
      partition::PendingOperation op = ack_op();
      op.kind = Kind::Metadata;
      op.skillID = skill;
      op.base = {cloud.version + 1 + edit, part().queue.back().revisionID.value_or(cloud.currentRevisionId)};
      if (edit > 0) op.base.revisionId = part().queue[part().queue.size() - 1].base.revisionId;
      op.metadata = metadata;
      op.metadata->description = "edit " + std::to_string(edit);
      part().queue.push_back(op);
    }
    ASSERT_TRUE(engine_->persist());
    ASSERT_EQ(push(), "ok");
    const auto after = stored();
    ASSERT_EQ(after.queue.size(), 1u);
    EXPECT_EQ(after.receipts.size(), 2u);
    EXPECT_TRUE(after.receipts.contains(blocked.keys[0]) && after.receipts.contains(retained.keys[0]));
    sizes.push_back(after.encode().value().size());
  }
  EXPECT_LE(sizes.back(), sizes.front() + 16) << sizes.front() << " -> " << sizes.back();
}

TEST_F(SyncPush, TheStepBudgetEndsACallAfter1024Steps) {
  // Four uploads of 254 files and their sessions' two steps each: exactly
  // the budget.
  std::vector<std::string> skills;
  for (int i = 0; i < 4; ++i) skills.push_back(enroll("many" + std::to_string(i), 253));
  const auto ack = ack_op();
  queue(ack);
  standin->clear_log();
  EXPECT_EQ(push(), "unavailable: temporarily unavailable: queue step budget");
  EXPECT_EQ(standin->requests().size(), 1024u);
  EXPECT_EQ(stored().queue.size(), 1u);
  EXPECT_EQ(push(), "ok");
  EXPECT_TRUE(stored().queue.empty());
  for (const auto& skill : skills) EXPECT_EQ(stored().mappings.at(skill).status, Status::Installed);
}

TEST_F(SyncPush, AnOperationThatCanNeverBeSentIsHeldBackAndTheQueueMovesOn) {
  const std::string stuck = synced("stuck");
  const std::string behind = synced("behind");
  ASSERT_TRUE(engine_->begin());
  const std::string current = part().cloud.at(stuck).currentRevisionId;
  auto short_cursor = ack_op();
  short_cursor.referenceID = kCursor.substr(0, 31);
  struct Case {
    const char* what;
    std::function<std::string()> queue_it;  // the operation's id
  };
  const Case cases[] = {
      {"a restore without metadata",
       [&] { return engine_->restore_revision(stuck, current, std::nullopt).value_or(""); }},
      {"an acknowledgement with a short cursor",
       [&] {
         queue(short_cursor);
         return short_cursor.id;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(engine_->begin());
    const std::string id = c.queue_it();
    ASSERT_FALSE(id.empty());
    auto renamed = metadata;
    renamed.displayName = std::string("Renamed after ") + c.what;
    ASSERT_TRUE(engine_->rename_cloud_skill(behind, renamed));
    standin->clear_log();

    EXPECT_EQ(push(), "recovery_required: " +
                          sync::SyncError::recovery_required("queued operation " + id + " is incomplete").text());
    EXPECT_TRUE(requests().empty());
    const auto held = stored();
    ASSERT_EQ(held.queue.size(), 2u);
    EXPECT_EQ(held.queue[0].blocked, "incomplete_operation_requires_review");
    EXPECT_FALSE(held.queue[0].uncertain);

    // The next push passes over it and sends what waits behind it.
    EXPECT_EQ(push(), "ok");
    EXPECT_EQ(requests(), std::vector<std::string>{"PATCH /skills/" + behind});
    EXPECT_EQ(stored().cloud.at(behind).metadata, renamed);
    // The user can set it aside, after which its skill takes edits again.
    ASSERT_TRUE(engine_->retain_without_retry(id)) << c.what;
    const auto after = stored();
    EXPECT_TRUE(after.queue.empty());
    EXPECT_EQ(after.retained.back().id, id);
    EXPECT_TRUE(engine_->delete_from_cloud(stuck));
    ASSERT_TRUE(engine_->begin());
    part().queue.clear();
    ASSERT_TRUE(engine_->persist());
  }
}

TEST_F(SyncPush, AGenerationMovedDuringAStepRecordsNothing) {
  const std::string skill = synced("paused");
  ASSERT_TRUE(engine_->begin());
  auto changed = metadata;
  changed.displayName = "Renamed";
  ASSERT_TRUE(engine_->rename_cloud_skill(skill, changed));
  const auto op = stored().queue.back();
  const auto cloud = part().cloud.at(skill);
  // The generation moves while the request is held at the service.
  standin->add_fault("PATCH", std::string(kApi) + "/skills/" + skill, 1, Fault::hold());
  std::thread bump([&] {
    zevaved_testsupport::eventually([&] { return standin->held() == 1; }, std::chrono::seconds(30));
    ++*generation;
    standin->release();
  });
  const std::string result = push();
  bump.join();
  EXPECT_TRUE(result.starts_with("sync_paused") || result.starts_with("paused")) << result;
  const auto after = stored();
  ASSERT_EQ(after.queue.size(), 1u);
  EXPECT_TRUE(after.queue[0].uncertain);
  EXPECT_EQ(after.queue[0].step, 0u);
  EXPECT_EQ(after.cloud.at(skill), cloud);
  EXPECT_FALSE(after.receipts.contains(op.keys[0]));
}

}  // namespace
}  // namespace zevaved_host::service::sync_push_test

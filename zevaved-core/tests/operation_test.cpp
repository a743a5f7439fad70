// Install operation records: phases, strategies and their history, the
// listing, abandoning untouched operations, busy wording and the guards.
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::install {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;
namespace fault = zevaved_platform::fault;

class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Engine::open(state_.path());
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    engine_.emplace(std::move(*opened));
    fs::create_directory(lib_.path() / "skill");
    auto root = zevaved_platform::Root::open(lib_.path());
    ASSERT_TRUE(root.has_value());
    root_.emplace(std::move(*root));
    ASSERT_TRUE(db().exec(
        "INSERT INTO snapshots VALUES ('hash', x'7b7d', 1);"
        "INSERT INTO reviews (review_id, bundle_hash, root_path, root_identity, name, created_at, expires_at, state) "
        "VALUES ('review', 'hash', '/lib', 'id', 'skill', 1, 2, 'open');"));
  }

  Db& db() { return engine_->db(); }

  OpRecord record(const std::string& op_id) {
    OpRecord r;
    r.op_id = op_id;
    r.review_id = "review";
    r.root_path = lib_.path();
    r.root_identity = "1:2:-:-";
    r.name = "skill";
    r.bundle_hash = "hash";
    r.txn = std::string(kTxnPrefix) + op_id;
    return r;
  }

  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db().prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    while (stmt && stmt->step().value_or(false)) out.push_back(stmt->column_text(0));
    return out;
  }

  TempDir state_, lib_;
  std::optional<Engine> engine_;
  std::optional<zevaved_platform::Root> root_;
  fault::Scope faults_;
};

TEST(Phases, TextsRoundTripAndUnknownTextsAreRefused) {
  for (int i = 0; i <= static_cast<int>(Phase::RecoveryRequired); ++i) {
    auto phase = static_cast<Phase>(i);
    EXPECT_EQ(parse_phase(phase_text(phase)).value(), phase);
  }
  EXPECT_EQ(phase_text(Phase::RolledBack), "rolled_back");
  auto unknown = parse_phase("Complete");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), ErrorKind::IncompatibleState);
  EXPECT_EQ(unknown.error().message(), "unknown phase Complete");
}

TEST_F(Operations, PhasesAndStrategiesAreRecordedWithTheirHistory) {
  auto op = record("op-1");
  ASSERT_TRUE(insert_operation(*engine_, op));
  ASSERT_TRUE(set_phase(*engine_, op, Phase::Staged));
  ASSERT_TRUE(set_phase(*engine_, op, Phase::Swapping, "swap begins"));
  ASSERT_TRUE(set_strategy(*engine_, op, strategy::kExchange));
  EXPECT_EQ(op.strategy, "exchange");
  EXPECT_EQ(rows("SELECT detail FROM operations"), std::vector<std::string>{"strategy exchange"});
  // A record without detail keeps the row's detail; the event has none.
  ASSERT_TRUE(set_phase(*engine_, op, Phase::Swapped));
  EXPECT_EQ(op.phase, Phase::Swapped);

  EXPECT_EQ(rows("SELECT seq || ' ' || phase || ' ' || COALESCE(detail, 'null') FROM operation_events "
                 "ORDER BY seq"),
            (std::vector<std::string>{"0 intent null", "1 staged null", "2 swapping swap begins",
                                      "3 swapping strategy exchange", "4 swapped null"}));
  EXPECT_EQ(rows("SELECT phase || ' ' || detail || ' ' || strategy || ' ' || txn FROM operations"),
            std::vector<std::string>{"swapped strategy exchange exchange .zevaved-txn-op-1"});

  auto loaded = load_operations(*engine_, "op_id = 'op-1'");
  ASSERT_TRUE(loaded.has_value());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ(loaded->front().phase, Phase::Swapped);
  EXPECT_EQ(loaded->front().strategy, "exchange");
  EXPECT_EQ(loaded->front().root_path, lib_.path());
  EXPECT_EQ(loaded->front().prior_digest, std::nullopt);
}

TEST_F(Operations, FirstRecordOfAnOperationWithoutEventsIsNumberZero) {
  ASSERT_TRUE(db().exec(
      "INSERT INTO operations (op_id, review_id, root_path, root_identity, name, bundle_hash, txn, phase, "
      "created_at, updated_at) VALUES ('bare', 'review', '/lib', 'id', 'skill', 'hash', 't', 'intent', 1, 1)"));
  ASSERT_TRUE(record_phase(db(), "bare", Phase::Staged, std::nullopt));
  EXPECT_EQ(rows("SELECT seq || ' ' || phase FROM operation_events"), std::vector<std::string>{"0 staged"});
}

TEST_F(Operations, FailedRecordChangesNeitherTheRowNorTheRecord) {
  auto op = record("op-1");
  ASSERT_TRUE(insert_operation(*engine_, op));
  ASSERT_TRUE(db().exec("PRAGMA foreign_keys = OFF; DROP TABLE operation_events;"));
  auto failed = set_phase(*engine_, op, Phase::Staged, "x");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(failed.error().message(), "state database: no such table: operation_events");
  EXPECT_EQ(op.phase, Phase::Intent);
  EXPECT_EQ(rows("SELECT phase || ' ' || COALESCE(detail, 'null') FROM operations"),
            std::vector<std::string>{"intent null"});
  EXPECT_FALSE(set_strategy(*engine_, op, strategy::kFresh).has_value());
  EXPECT_EQ(op.strategy, std::nullopt);
}

TEST_F(Operations, NonUnicodeRootPathIsRefused) {
  auto op = record("op-1");
  op.root_path = "/lib/\xff";
  auto inserted = insert_operation(*engine_, op);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().kind(), ErrorKind::Unsupported);
  EXPECT_EQ(inserted.error().message(), "non-Unicode path /lib/\xEF\xBF\xBD");
  EXPECT_TRUE(rows("SELECT op_id FROM operations").empty());
}

TEST_F(Operations, ListingIsOldestFirstAndRefusesUnknownPhases) {
  EXPECT_TRUE(engine_->operations().value().empty());
  for (const char* id : {"b", "a", "c"}) ASSERT_TRUE(insert_operation(*engine_, record(id)));
  ASSERT_TRUE(db().exec("UPDATE operations SET created_at = 5 WHERE op_id = 'c';"
                        "UPDATE operations SET created_at = 9 WHERE op_id IN ('a', 'b');"
                        "UPDATE operations SET detail = 'why' WHERE op_id = 'a';"));
  auto list = engine_->operations();
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].op_id, "c");
  EXPECT_EQ((*list)[1].op_id, "a");
  EXPECT_EQ((*list)[1].detail, "why");
  EXPECT_EQ((*list)[1].destination, lib_.path() / "skill");
  EXPECT_EQ((*list)[1].review_id, "review");
  EXPECT_EQ((*list)[1].bundle_hash, "hash");
  EXPECT_EQ((*list)[2].op_id, "b");
  EXPECT_EQ((*list)[2].detail, std::nullopt);

  ASSERT_TRUE(db().exec("UPDATE operations SET phase = 'bogus' WHERE op_id = 'b'"));
  auto refused = engine_->operations();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "unknown phase bogus");
  EXPECT_EQ(require_no_open_operations(*engine_).error().message(), "unknown phase bogus");
}

TEST_F(Operations, GuardsRefuseWhileWorkIsUnfinished) {
  EXPECT_TRUE(require_no_open_operations(*engine_));
  EXPECT_TRUE(manage::journal::require_no_pending_journal(*engine_));

  for (const char* id : {"done", "undone", "stuck", "open"}) ASSERT_TRUE(insert_operation(*engine_, record(id)));
  ASSERT_TRUE(db().exec("UPDATE operations SET phase = 'complete' WHERE op_id = 'done';"
                        "UPDATE operations SET phase = 'rolled_back' WHERE op_id = 'undone';"
                        "UPDATE operations SET phase = 'recovery_required', created_at = 0 WHERE op_id = 'stuck';"
                        "UPDATE operations SET phase = 'swapping' WHERE op_id = 'open';"));
  const std::string refusal = "operations need attention before new changes: stuck (recovery_required), open (swapping)";
  auto refused = require_no_open_operations(*engine_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(refused.error().message(), refusal);
  EXPECT_EQ(manage::journal::require_no_pending_journal(*engine_).error().message(), refusal);

  // A pending journal is named first, before operations are looked at.
  ASSERT_TRUE(db().exec("INSERT INTO file_journals VALUES ('j', 'Install skill', '{}', 1)"));
  auto pending = manage::journal::require_no_pending_journal(*engine_);
  ASSERT_FALSE(pending.has_value());
  EXPECT_EQ(pending.error().kind(), ErrorKind::RecoveryRequired);
  EXPECT_EQ(pending.error().message(),
            "an interrupted library change needs recovery first (zevaved recover / recovery.run)");

  ASSERT_TRUE(db().exec("DELETE FROM file_journals; UPDATE operations SET phase = 'complete';"));
  EXPECT_TRUE(manage::journal::require_no_pending_journal(*engine_));
}

TEST_F(Operations, AbandonRollsBackOnlyWhatIsProvablyInPlace) {
  // The destination's current digest: matching it proves the prior version
  // is in place.
  testing::write_bytes(lib_ / "skill/SKILL.md", "prior");
  auto fingerprint = root_->fingerprint("skill");
  ASSERT_TRUE(fingerprint && *fingerprint);
  const std::string digest = (*fingerprint)->digest;

  struct Case {
    const char* name;
    Phase phase;
    std::optional<std::string> strategy;
    std::optional<std::string> prior_digest;
    bool old_copy;  // something lies at <txn>/old
    Phase expected;
  };
  const Case cases[] = {
      {"staged, untouched", Phase::Staged, std::nullopt, digest, false, Phase::RolledBack},
      {"fresh swap never happened", Phase::Swapping, "fresh", std::nullopt, false, Phase::RolledBack},
      {"swapped back, digest matches", Phase::Swapped, "two_step", digest, false, Phase::RolledBack},
      {"digest differs", Phase::Swapping, "exchange", std::string(64, '0'), false, Phase::RecoveryRequired},
      {"prior version still aside", Phase::Swapping, "exchange", digest, true, Phase::RecoveryRequired},
      {"aside before any strategy", Phase::Intent, std::nullopt, digest, true, Phase::RecoveryRequired},
      {"per-file copy is only a copy", Phase::Swapping, "per_file_prepare", std::string(64, '0'), true,
       Phase::RolledBack},
      {"per-file copy, digest matches", Phase::Swapping, "per_file", digest, true, Phase::RolledBack},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto op = record("op-" + std::to_string(n++));
    op.prior_digest = c.prior_digest;
    ASSERT_TRUE(insert_operation(*engine_, op));
    op.phase = c.phase;
    op.strategy = c.strategy;
    fs::create_directories(lib_.path() / op.txn / "new");
    if (c.old_copy) fs::create_directories(lib_.path() / op.txn / "old");

    ASSERT_TRUE(abandon_operation(*engine_, *root_, op, "apply failed"));
    EXPECT_EQ(op.phase, c.expected);
    auto detail = rows("SELECT detail FROM operations WHERE op_id = '" + op.op_id + "'");
    if (c.expected == Phase::RolledBack) {
      EXPECT_FALSE(fs::exists(lib_.path() / op.txn));
      EXPECT_EQ(detail, std::vector<std::string>{"apply failed"});
    } else {
      EXPECT_TRUE(fs::exists(lib_.path() / op.txn / "new"));  // nothing removed
      EXPECT_EQ(detail,
                std::vector<std::string>{"apply failed; prior version not provably in place, nothing removed"});
    }
    EXPECT_EQ(testing::read_bytes(lib_ / "skill/SKILL.md"), "prior");
  }
}

TEST_F(Operations, AbandonThatCannotRemoveLeavesThePhase) {
  auto op = record("op-1");
  ASSERT_TRUE(insert_operation(*engine_, op));
  fs::create_directories(lib_.path() / op.txn / "new");
  testing::write_bytes(lib_.path() / op.txn / "new" / "f", "x");
  fault::inject(fault::Point::Unlink, EIO);
  auto abandoned = abandon_operation(*engine_, *root_, op, "apply failed");
  ASSERT_FALSE(abandoned.has_value());
  EXPECT_EQ(abandoned.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(op.phase, Phase::Intent);
  EXPECT_EQ(rows("SELECT phase FROM operations"), std::vector<std::string>{"intent"});
}

TEST_F(Operations, BusyErrorsNameTheDestination) {
  const auto op = record("op-1");
  auto other = explain_busy(*root_, op, Error::internal("disk full"));
  EXPECT_EQ(other, Error::internal("disk full"));

  testing::write_bytes(lib_ / "skill/SKILL.md", "x");
  auto busy = explain_busy(*root_, op, Error::busy("rename a -> b is in use: Device or resource busy (os error 16)"));
  EXPECT_EQ(busy.kind(), ErrorKind::Busy);
  EXPECT_EQ(busy.message(), (lib_.path() / "skill").string() +
                                " is in use by another program; nothing was changed. Close it (or wait) and apply "
                                "the same review again. (rename a -> b is in use: Device or resource busy (os error 16))");
}

}  // namespace
}  // namespace zevaved_core::install

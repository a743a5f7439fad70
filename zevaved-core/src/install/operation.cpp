#include "zevaved_core/install/operation.h"

#include <array>

#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

namespace {

constexpr std::array<std::string_view, 8> kPhaseTexts = {
    "intent", "staged", "swapping", "swapped", "retained", "complete", "rolled_back", "recovery_required",
};

constexpr std::string_view kUnknownPhase = "unknown phase ";
constexpr std::string_view kNonUnicodePath = "non-Unicode path ";
constexpr std::string_view kNotProvable = "; prior version not provably in place, nothing removed";
constexpr std::string_view kStrategyDetail = "strategy ";
constexpr std::string_view kAnotherProgram = "another program";
constexpr std::string_view kOpenOperations = "operations need attention before new changes: ";

// "{} is in use by {}; nothing was changed. Close it (or wait) and apply the
// same review again. ({})"
std::string in_use_message(const std::string& destination, const std::string& holders,
                           const std::string& cause) {
  return destination + " is in use by " + holders +
         "; nothing was changed. Close it (or wait) and apply the same review again. (" + cause + ")";
}

std::expected<std::string, Error> utf8_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (zevaved_platform::display_path(bytes) != bytes)
    return std::unexpected(Error::unsupported(std::string(kNonUnicodePath) + zevaved_platform::display_path(path)));
  return bytes;
}

}  // namespace

std::string_view phase_text(Phase phase) { return kPhaseTexts[static_cast<std::size_t>(phase)]; }

std::expected<Phase, Error> parse_phase(std::string_view text) {
  for (std::size_t i = 0; i < kPhaseTexts.size(); ++i)
    if (kPhaseTexts[i] == text) return static_cast<Phase>(i);
  return std::unexpected(Error::incompatible_state(std::string(kUnknownPhase) + std::string(text)));
}

std::expected<std::vector<OpRecord>, Error> load_operations(Engine& engine, OpCondition condition) {
  // The condition is a constant of the program (OpCondition is consteval).
  std::string sql =
      "SELECT op_id, review_id, root_path, root_identity, name, bundle_hash, prior_digest, prior_identity, "
      "txn, phase, strategy FROM operations WHERE ";
  sql += condition.text();
  sql += " ORDER BY created_at, op_id";
  auto stmt = ZV_TRY(engine.db().prepare(sql));
  std::vector<OpRecord> records;
  while (ZV_TRY(stmt.step())) {
    OpRecord r;
    r.op_id = stmt.column_text(0);
    r.review_id = stmt.column_text(1);
    r.root_path = stmt.column_text(2);
    r.root_identity = stmt.column_text(3);
    r.name = stmt.column_text(4);
    r.bundle_hash = stmt.column_text(5);
    r.prior_digest = stmt.column_optional_text(6);
    r.prior_identity = stmt.column_optional_text(7);
    r.txn = stmt.column_text(8);
    r.phase = ZV_TRY(parse_phase(stmt.column_text(9)));
    r.strategy = stmt.column_optional_text(10);
    records.push_back(std::move(r));
  }
  return records;
}

std::expected<void, Error> insert_operation(Engine& engine, const OpRecord& record) {
  auto root_path = ZV_TRY(utf8_text(record.root_path));
  const auto now = unix_seconds();
  auto transaction = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(engine.db().run(
      "INSERT INTO operations (op_id, review_id, root_path, root_identity, name, bundle_hash, prior_digest, "
      "prior_identity, txn, phase, created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'intent', ?10, ?10)",
      record.op_id, record.review_id, root_path, record.root_identity, record.name, record.bundle_hash,
      record.prior_digest, record.prior_identity, record.txn, now));
  ZV_TRY(engine.db().run(
      "INSERT INTO operation_events (op_id, seq, phase, detail, at) VALUES (?1, 0, 'intent', NULL, ?2)",
      record.op_id, now));
  return transaction.commit();
}

std::expected<void, Error> record_phase(Db& db, std::string_view op_id, Phase phase,
                                        std::optional<std::string_view> detail) {
  const auto now = unix_seconds();
  const std::string_view text = phase_text(phase);
  ZV_TRY(db.run("UPDATE operations SET phase = ?2, detail = COALESCE(?3, detail), updated_at = ?4 "
                "WHERE op_id = ?1",
                op_id, text, detail, now));
  return db.run(
      "INSERT INTO operation_events (op_id, seq, phase, detail, at) "
      "SELECT ?1, COALESCE(MAX(seq), -1) + 1, ?2, ?3, ?4 FROM operation_events WHERE op_id = ?1",
      op_id, text, detail, now);
}

std::expected<void, Error> set_phase(Engine& engine, OpRecord& record, Phase phase,
                                     std::optional<std::string_view> detail) {
  auto transaction = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(record_phase(engine.db(), record.op_id, phase, detail));
  ZV_TRY(transaction.commit());
  record.phase = phase;
  return {};
}

std::expected<void, Error> set_strategy(Engine& engine, OpRecord& record, std::string_view strategy) {
  const std::string detail = std::string(kStrategyDetail) + std::string(strategy);
  auto transaction = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(engine.db().run("UPDATE operations SET strategy = ?2 WHERE op_id = ?1", record.op_id, strategy));
  ZV_TRY(record_phase(engine.db(), record.op_id, record.phase, std::string_view(detail)));
  ZV_TRY(transaction.commit());
  record.strategy = std::string(strategy);
  return {};
}

std::expected<void, Error> abandon_operation(Engine& engine, const zevaved_platform::Root& destination,
                                             OpRecord& record, std::string_view detail) {
  const bool per_file_prepare = record.strategy == strategy::kPerFilePrepare;
  const bool per_file = record.strategy == strategy::kPerFile;
  const bool untouched =
      per_file_prepare || (record.phase != Phase::Swapping && record.phase != Phase::Swapped);

  bool provable = untouched || !record.prior_digest;
  if (!provable) {
    // A failing fingerprint proves nothing.
    auto found = destination.fingerprint(record.name);
    provable = found && *found && (*found)->digest == *record.prior_digest;
  }
  // Outside the per-file strategies the prior version moves through
  // <txn>/old: while something lies there, it may be the only copy.
  if (!per_file && !per_file_prepare) {
    auto old = destination.child_identity(record.txn + "/old");
    if (old && *old) provable = false;
  }

  if (!provable) {
    const std::string text = std::string(detail) + std::string(kNotProvable);
    return set_phase(engine, record, Phase::RecoveryRequired, std::string_view(text));
  }
  if (auto removed = destination.remove_tree(record.txn); !removed) return std::unexpected(Error(removed.error()));
  if (auto flushed = destination.sync_dir(""); !flushed) return std::unexpected(Error(flushed.error()));
  return set_phase(engine, record, Phase::RolledBack, detail);
}

Error explain_busy(const zevaved_platform::Root& destination, const OpRecord& record, Error error) {
  if (error.kind() != ErrorKind::Busy) return error;
  std::vector<std::string> files;
  if (auto entries = destination.walk(record.name)) {
    for (const auto& entry : *entries)
      if (entry.kind.is_file()) files.push_back(record.name + "/" + entry.path);
  }
  std::string holders;
  for (const auto& holder : destination.holders(files)) {
    if (!holders.empty()) holders += ", ";
    holders += holder;
  }
  if (holders.empty()) holders = kAnotherProgram;
  return Error::busy(in_use_message(zevaved_platform::display_path(destination.path() / record.name), holders, error.message()));
}

std::expected<void, Error> require_no_open_operations(Engine& engine) {
  auto open = ZV_TRY(load_operations(engine, "phase NOT IN ('complete', 'rolled_back')"));
  if (open.empty()) return {};
  std::string list;
  for (const auto& op : open) {
    if (!list.empty()) list += ", ";
    list += op.op_id + " (" + std::string(phase_text(op.phase)) + ")";
  }
  return std::unexpected(Error::recovery_required(std::string(kOpenOperations) + list));
}

}  // namespace zevaved_core::install

namespace zevaved_core::manage::journal {

namespace {
constexpr std::string_view kPendingJournal =
    "an interrupted library change needs recovery first (zevaved recover / recovery.run)";
}

std::expected<void, Error> require_no_pending_journal(Engine& engine) {
  auto stmt = ZV_TRY(engine.db().prepare("SELECT COUNT(*) FROM file_journals"));
  ZV_TRY(stmt.step());
  if (stmt.column_int(0) > 0) return std::unexpected(Error::recovery_required(std::string(kPendingJournal)));
  return install::require_no_open_operations(engine);
}

}  // namespace zevaved_core::manage::journal

namespace zevaved_core {

std::expected<std::vector<install::Operation>, Error> Engine::operations() {
  auto stmt = ZV_TRY(db_.prepare(
      "SELECT op_id, review_id, root_path, name, bundle_hash, phase, detail FROM operations "
      "ORDER BY created_at, op_id"));
  std::vector<install::Operation> list;
  while (ZV_TRY(stmt.step())) {
    install::Operation op;
    op.op_id = stmt.column_text(0);
    op.review_id = stmt.column_text(1);
    op.destination = std::filesystem::path(stmt.column_text(2)) / stmt.column_text(3);
    op.bundle_hash = stmt.column_text(4);
    op.phase = ZV_TRY(install::parse_phase(stmt.column_text(5)));
    op.detail = stmt.column_optional_text(6);
    list.push_back(std::move(op));
  }
  return list;
}

}  // namespace zevaved_core

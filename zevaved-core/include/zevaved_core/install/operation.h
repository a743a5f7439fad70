#pragma once
// Install operations: the row of `operations` that an install writes before
// every step that changes the disk, its phases and strategies, the history in
// `operation_events`, and the guards that refuse new changes while earlier
// work is unfinished.
//
// Every phase and strategy record is committed before the next file-system
// step begins, so the last record always bounds what may be on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/error.h"

namespace zevaved_platform {
class Root;
}

namespace zevaved_core {
class Db;
class Engine;
}  // namespace zevaved_core

namespace zevaved_core::install {

// In this order; the first two lie before any change of the destination.
enum class Phase {
  Intent,            // recorded; staging may be under way
  Staged,            // the bundle is staged and verified in <txn>/new
  Swapping,          // the destination may be changing
  Swapped,           // the destination holds the bundle
  Retained,          // the prior version (if any) is kept at its final place
  Complete,          // finished: skill recorded, review applied
  RolledBack,        // destination in its prior state, transaction folder gone
  RecoveryRequired,  // ended without proof of the destination's state
};

// "intent", "staged", ..., "rolled_back", "recovery_required".
std::string_view phase_text(Phase phase);
// The inverse of phase_text; any other text is IncompatibleState
// "unknown phase {}".
std::expected<Phase, Error> parse_phase(std::string_view text);

// How the destination is changed (the `strategy` column).
namespace strategy {
inline constexpr std::string_view kFresh = "fresh";
inline constexpr std::string_view kExchange = "exchange";
inline constexpr std::string_view kTwoStep = "two_step";
inline constexpr std::string_view kPerFilePrepare = "per_file_prepare";
inline constexpr std::string_view kPerFile = "per_file";
}  // namespace strategy

// The transaction folder beside the destination: this prefix and the op id.
inline constexpr std::string_view kTxnPrefix = ".zevaved-txn-";

// The in-memory copy of one `operations` row.
struct OpRecord {
  std::string op_id;
  std::string review_id;
  std::filesystem::path root_path;
  std::string root_identity;
  std::string name;
  std::string bundle_hash;
  std::optional<std::string> prior_digest;    // absent when the destination was vacant
  std::optional<std::string> prior_identity;  // likewise
  std::string txn;
  Phase phase = Phase::Intent;
  std::optional<std::string> strategy;
};

// One line of the operation listing.
struct Operation {
  std::string op_id;
  std::string review_id;
  std::filesystem::path destination;  // root path joined with the name
  std::string bundle_hash;
  Phase phase = Phase::Intent;
  std::optional<std::string> detail;
};

// The result of a completed apply.
struct InstallOutcome {
  std::string op_id;
  std::filesystem::path destination;
  std::string bundle_hash;
  std::optional<std::string> retained;  // where the prior version is kept
};

// A condition on `operations` written in the program text. It can only be
// made from a constant, so no outside input ever becomes SQL.
class OpCondition {
 public:
  consteval OpCondition(const char* text) : text_(text) {}
  const char* text() const { return text_; }

 private:
  const char* text_;
};

// The records matching the condition, oldest first (created_at, then op_id).
std::expected<std::vector<OpRecord>, Error> load_operations(Engine& engine, OpCondition condition);

// Records a new operation in phase "intent" with its first event. A root
// path that is not UTF-8 is Unsupported "non-Unicode path {}".
std::expected<void, Error> insert_operation(Engine& engine, const OpRecord& record);

// Moves the row to `phase` (a record without detail keeps the row's detail)
// and appends the next event. Runs inside the caller's transaction.
std::expected<void, Error> record_phase(Db& db, std::string_view op_id, Phase phase,
                                        std::optional<std::string_view> detail);

// record_phase in its own transaction; the record takes the phase only once
// the transaction has committed.
std::expected<void, Error> set_phase(Engine& engine, OpRecord& record, Phase phase,
                                     std::optional<std::string_view> detail = std::nullopt);

// Stores the strategy and records it as an event "strategy {}" of the current
// phase; the record takes the strategy once committed.
std::expected<void, Error> set_strategy(Engine& engine, OpRecord& record, std::string_view strategy);

// Ends an operation whose destination did not change, or was put back: the
// transaction folder is removed and the phase becomes "rolled_back" when the
// prior state is provable; otherwise "recovery_required" and nothing is
// removed. A failed removal or flush is returned with the phase unchanged.
std::expected<void, Error> abandon_operation(Engine& engine, const zevaved_platform::Root& destination,
                                             OpRecord& record, std::string_view detail);

// Rewords a Busy error to name the destination and who holds it; any other
// error is returned unchanged.
Error explain_busy(const zevaved_platform::Root& destination, const OpRecord& record, Error error);

// RecoveryRequired while any operation is neither "complete" nor
// "rolled_back" (those in "recovery_required" included).
std::expected<void, Error> require_no_open_operations(Engine& engine);

}  // namespace zevaved_core::install

namespace zevaved_core::manage::journal {

// RecoveryRequired while a file journal is pending; otherwise the result of
// install::require_no_open_operations. Every change calls this first.
std::expected<void, Error> require_no_pending_journal(Engine& engine);

}  // namespace zevaved_core::manage::journal

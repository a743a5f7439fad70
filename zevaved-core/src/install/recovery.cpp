// Install recovery: every operation that an interruption left between
// "intent" and "complete" is settled from what is on disk. Each decision is
// taken afresh from the disk and each phase change is committed on its own,
// so recovery that is itself interrupted can simply run again. Nothing that
// cannot be identified is ever removed.
#include "zevaved_core/install/recovery.h"

#include "install_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/completion.h"
#include "zevaved_core/install/per_file.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

namespace {

using zevaved_platform::RenameMode;
using zevaved_platform::Root;

constexpr std::string_view kRootReplaced = "destination root was replaced";
constexpr std::string_view kBeforeChange = "interrupted before the destination changed";
constexpr std::string_view kRolledBackUntouched = "rolled back; destination untouched";
constexpr std::string_view kCompletedCleanup = "completed cleanup";
constexpr std::string_view kNothingInstalled = "nothing was installed";
constexpr std::string_view kRolledBackAbsent = "rolled back: destination still absent";
constexpr std::string_view kPriorNotFound = "bundle installed but the prior version was not found; nothing removed";
constexpr std::string_view kRenameCompleted = "completed the interrupted rename";
constexpr std::string_view kForwardRename = "completed forward: finished the interrupted rename";
constexpr std::string_view kPriorRestored = "restored the prior version";
constexpr std::string_view kRolledBackRestored = "rolled back: prior version restored";
constexpr std::string_view kAfterSwap = "recovered after the destination swap";
constexpr std::string_view kFinishedAfterSwap = "completed forward: bundle installed, prior version retained";
constexpr std::string_view kPerFileFinished =
    "completed forward: finished the per-file replacement, prior version retained";
constexpr std::string_view kCouldNotProve = "recovery could not prove a state: ";

std::string keep_all_detail(const std::string& txn) {
  return "the destination holds content that is neither the reviewed bundle nor the prior version; all versions "
         "retained in " +
         txn;
}
std::string per_file_changed_detail(const std::string& old) {
  return "the destination was changed during a per-file replacement; the prior version is kept in " + old;
}

// What stands at one location under the destination root. A location that
// cannot be fingerprinted counts as other content, never as an error.
struct Seen {
  bool exists = false;
  std::string digest;  // when it exists and could be read

  static Seen at(const Root& root, std::string_view rel) {
    auto found = root.fingerprint(rel);
    if (!found) return {true, {}};
    if (!*found) return {};
    return {true, (*found)->digest};
  }
  bool is(const std::string& d) const { return exists && !digest.empty() && digest == d; }
};

// The operation being settled and what recovery knows of it.
struct Settle {
  Engine& engine;
  const Root& root;
  OpRecord& record;
  const zevaved_contracts::Bundle& bundle;
  std::string bundle_digest;

  bool is_prior(const Seen& seen) const { return record.prior_digest && seen.is(*record.prior_digest); }

  std::expected<std::string, Error> roll_back(std::string_view text, std::string_view detail) {
    ZV_TRY(abandon_operation(engine, root, record, text));
    return std::string(detail);
  }

  std::expected<std::string, Error> finish_after_swap() {
    if (record.phase != Phase::Swapped) ZV_TRY(set_phase(engine, record, Phase::Swapped, kAfterSwap));
    ZV_TRY(complete_operation(engine, root, record, bundle));
    return std::string(kFinishedAfterSwap);
  }

  std::expected<std::string, Error> forward_rename() {
    ZV_TRY(root.rename(new_path(record), record.name, RenameMode::NoReplace));
    ZV_TRY(root.sync_dir(""));
    zevaved_platform::fault::crash_point("recover-renamed");
    ZV_TRY(set_phase(engine, record, Phase::Swapped, kRenameCompleted));
    ZV_TRY(complete_operation(engine, root, record, bundle));
    return std::string(kForwardRename);
  }

  std::expected<std::string, Error> restore_prior() {
    ZV_TRY(root.rename(old_path(record), record.name, RenameMode::NoReplace));
    ZV_TRY(root.sync_dir(""));
    return roll_back(kPriorRestored, kRolledBackRestored);
  }

  std::expected<std::string, Error> stop(std::string detail) {
    ZV_TRY(set_phase(engine, record, Phase::RecoveryRequired, std::string_view(detail)));
    return detail;
  }

  std::expected<std::string, Error> keep_all() { return stop(keep_all_detail(zevaved_platform::display_path(root.path() / record.txn))); }

  // Every destination file is either the bundle's or the prior version's
  // file at the same path: the per-file replacement was only interrupted.
  std::expected<bool, Error> per_file_check(const std::vector<Want>& wants) {
    const auto prior = ZV_TRY(read_wants(root, old_path(record)));
    auto find = [](const std::vector<Want>& list, const std::string& path) -> const Want* {
      for (const auto& w : list)
        if (w.path == path) return &w;
      return nullptr;
    };
    for (const auto& entry : ZV_TRY(root.walk(record.name))) {
      if (!entry.kind.is_file()) continue;
      const std::string path = join(record.name, entry.path);
      if (const Want* want = find(wants, entry.path); want && ZV_TRY(file_matches(root, path, *want))) continue;
      if (const Want* was = find(prior, entry.path); was && ZV_TRY(file_matches(root, path, *was))) continue;
      return false;
    }
    return true;
  }

  std::expected<std::string, Error> per_file_completion() {
    const auto wants = bundle_wants(bundle);
    if (!ZV_TRY(per_file_check(wants)))
      return stop(per_file_changed_detail(zevaved_platform::display_path(root.path() / old_path(record))));
    ZV_TRY(replace_files(root, record.name, record.txn, wants));
    ZV_TRY(finish_per_file(engine, root, record, bundle));
    ZV_TRY(complete_operation(engine, root, record, bundle));
    return std::string(kPerFileFinished);
  }

  // Steps 5 to 8: the detail of what was done.
  std::expected<std::string, Error> run() {
    if (record.phase == Phase::Intent || record.phase == Phase::Staged ||
        record.strategy == strategy::kPerFilePrepare)
      return roll_back(kBeforeChange, kRolledBackUntouched);
    if (record.phase == Phase::Retained) {
      ZV_TRY(complete_operation(engine, root, record, bundle));
      return std::string(kCompletedCleanup);
    }

    const Seen destination = Seen::at(root, record.name);
    const Seen staged = Seen::at(root, new_path(record));
    const Seen aside = Seen::at(root, old_path(record));
    bool kept_in_state = false;
    if (record.prior_digest) {
      auto kept = ZV_TRY(engine.root().fingerprint("recovery/" + record.op_id));
      kept_in_state = kept && kept->digest == *record.prior_digest;
    }

    if (!destination.exists) {
      if (!record.prior_digest) {
        if (staged.is(bundle_digest)) return forward_rename();
        return roll_back(kNothingInstalled, kRolledBackAbsent);
      }
      if (is_prior(aside) && staged.is(bundle_digest)) return forward_rename();
      if (is_prior(aside)) return restore_prior();
      return keep_all();
    }
    if (destination.is(bundle_digest)) {
      if (!record.prior_digest || kept_in_state) return finish_after_swap();
      if (is_prior(staged) && !aside.exists) {
        ZV_TRY(root.rename(new_path(record), old_path(record), RenameMode::NoReplace));
        return finish_after_swap();
      }
      if (is_prior(aside)) return finish_after_swap();
      return stop(std::string(kPriorNotFound));
    }
    if (is_prior(destination)) return roll_back(kBeforeChange, kRolledBackUntouched);
    if (record.strategy == strategy::kPerFile && is_prior(aside)) return per_file_completion();
    return keep_all();
  }
};

// Steps 3 to 8 for one operation.
std::expected<std::string, Error> settle(Engine& engine, OpRecord& record) {
  const Root root = ZV_TRY(Root::open(record.root_path));
  auto identity = zevaved_platform::NodeId::parse(record.root_identity);
  if (!identity || *identity != root.identity()) return std::unexpected(Error::review_stale(std::string(kRootReplaced)));
  const auto bundle = ZV_TRY(load_snapshot(engine, record.bundle_hash));
  Settle settle{engine, root, record, bundle, zevaved_platform::bundle_tree_digest(bundle.manifest().entries())};
  return settle.run();
}

}  // namespace

}  // namespace zevaved_core::install

namespace zevaved_core {

std::expected<std::vector<install::RecoveryOutcome>, Error> Engine::recover() {
  using namespace install;
  auto pending = ZV_TRY(load_operations(*this, "phase NOT IN ('complete', 'rolled_back', 'recovery_required')"));
  std::vector<RecoveryOutcome> outcomes;
  for (auto& record : pending) {
    const Phase from = record.phase;
    auto settled = settle(*this, record);
    std::string detail;
    if (settled) {
      detail = std::move(*settled);
    } else {
      detail = std::string(kCouldNotProve) + settled.error().text();
      ZV_TRY(set_phase(*this, record, Phase::RecoveryRequired, std::string_view(detail)));
    }
    outcomes.push_back(RecoveryOutcome{record.op_id, std::move(detail), from, record.phase});
  }
  return outcomes;
}

}  // namespace zevaved_core

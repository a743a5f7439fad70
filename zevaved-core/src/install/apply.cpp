#include "zevaved_core/install/apply.h"

#include <algorithm>
#include <optional>
#include <set>

#include "install_detail.h"
#include "bundle_write.h"
#include "../skills/skill_lock.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/completion.h"
#include "zevaved_core/install/per_file.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::install {

namespace {

using zevaved_platform::RenameMode;
using zevaved_platform::Root;
using PlatformKind = zevaved_platform::Error::Kind;

constexpr std::string_view kUnknownReview = "unknown review ";
constexpr std::string_view kExpiredSuffix = " expired; review again";
constexpr std::string_view kRootPrefix = "destination root: ";
constexpr std::string_view kRootMoved = "the destination folder was moved or replaced";
constexpr std::string_view kDestinationErrorPrefix = "destination: ";
constexpr std::string_view kTxnExists = "transaction directory already exists";
constexpr std::string_view kStagingFailed = "staging failed: ";
constexpr std::string_view kRevalidationFailed = "revalidation failed: ";
constexpr std::string_view kChangedBeforeApply = "destination changed before apply";
constexpr std::string_view kStagingDisappeared = "staging disappeared";
constexpr std::string_view kStagedMismatch = "staged tree does not match the reviewed bundle";
constexpr std::string_view kInstallRenameFailed = "install rename failed: ";
constexpr std::string_view kExchangeFailed = "exchange failed: ";
constexpr std::string_view kMoveAsideFailed = "destination could not be moved aside: ";
constexpr std::string_view kBundleRenameFailed = "bundle rename failed: ";

// "bundle rename failed ({}) and restoring the prior version failed ({});
// both versions are retained in {}"
std::string both_retained_message(const Error& rename, const zevaved_platform::Error& restore,
                                  const std::string& txn) {
  return "bundle rename failed (" + rename.text() + ") and restoring the prior version failed (" + restore.text() +
         "); both versions are retained in " + txn;
}

// The review row that apply reads.
struct ReviewRow {
  std::string bundle_hash;
  std::string root_path;
  std::string root_identity;
  std::string name;
  std::optional<std::string> prior_digest;
  std::optional<std::string> prior_identity;
  std::int64_t expires_at = 0;
  std::string state;
};

std::expected<ReviewRow, Error> read_review(Engine& engine, std::string_view review_id) {
  auto stmt = ZV_TRY(engine.db().prepare(
      "SELECT bundle_hash, root_path, root_identity, name, prior_digest, prior_identity, expires_at, state "
      "FROM reviews WHERE review_id = ?1"));
  ZV_TRY(stmt.bind(1, review_id));
  if (!ZV_TRY(stmt.step()))
    return std::unexpected(Error::invalid_input(std::string(kUnknownReview) + std::string(review_id)));
  return ReviewRow{stmt.column_text(0),          stmt.column_text(1),          stmt.column_text(2),
                   stmt.column_text(3),          stmt.column_optional_text(4), stmt.column_optional_text(5),
                   stmt.column_int(6),           stmt.column_text(7)};
}

// The last step of every renaming strategy: the renames made durable, then
// "swapped".
std::expected<void, Error> finish(Engine& engine, const Root& root, OpRecord& record) {
  ZV_TRY(root.sync_dir(record.txn));
  ZV_TRY(root.sync_dir(""));
  return set_phase(engine, record, Phase::Swapped);
}

std::expected<void, Error> swap_two_step(Engine& engine, const Root& root, OpRecord& record,
                                         const zevaved_contracts::Bundle& bundle) {
  ZV_TRY(set_strategy(engine, record, strategy::kTwoStep));
  zevaved_platform::fault::crash_point("swap-two-step-chosen");
  if (auto aside = root.rename(record.name, old_path(record), RenameMode::NoReplace); !aside) {
    if (aside.error().kind() == PlatformKind::InUse) return replace_per_file(engine, root, record, bundle);
    return std::unexpected(abandoned(engine, root, record, std::string(kMoveAsideFailed) + aside.error().text(),
                                     Error(aside.error())));
  }
  zevaved_platform::fault::crash_point("swap-two-step-aside");
  auto placed = root.rename(new_path(record), record.name, RenameMode::NoReplace);
  if (placed) {
    zevaved_platform::fault::crash_point("swap-two-step-renamed");
    return finish(engine, root, record);
  }
  Error error(placed.error());
  auto back = root.rename(old_path(record), record.name, RenameMode::NoReplace);
  if (back)
    return std::unexpected(abandoned(engine, root, record, std::string(kBundleRenameFailed) + error.text(), error));
  const std::string text = both_retained_message(error, back.error(), zevaved_platform::display_path(root.path() / record.txn));
  ZV_TRY(set_phase(engine, record, Phase::RecoveryRequired, std::string_view(text)));
  return std::unexpected(Error::recovery_required(text));
}

}  // namespace

std::expected<void, Error> stage_bundle(const Root& destination, const OpRecord& record,
                                        const zevaved_contracts::Bundle& bundle,
                                        std::vector<zevaved_platform::NodeId>* identities) {
  const std::string staged = new_path(record);
  ZV_TRY(destination.create_dir(record.txn));
  ZV_TRY(destination.create_dir(staged));
  // The staged tree is read back for its check while the disk flushes the
  // files; the check's outcome counts only once they and their folders are
  // flushed.
  std::optional<zevaved_platform::Result<std::optional<zevaved_platform::TreeFingerprint>>> staged_tree;
  const std::set<std::string> created = ZV_TRY(detail::write_bundle(
      destination, staged, bundle, identities, [&] { staged_tree = destination.fingerprint(staged); }));
  // Reverse byte order flushes every folder before the folder holding it.
  for (auto it = created.rbegin(); it != created.rend(); ++it) ZV_TRY(destination.sync_dir(join(staged, *it)));
  ZV_TRY(destination.sync_dir(staged));
  ZV_TRY(destination.sync_dir(record.txn));
  ZV_TRY(destination.sync_dir(""));

  if (!staged_tree) staged_tree = destination.fingerprint(staged);
  auto tree = ZV_TRY(std::move(*staged_tree));
  if (!tree) return std::unexpected(Error::internal(std::string(kStagingDisappeared)));
  if (tree->digest != zevaved_platform::bundle_tree_digest(bundle.manifest().entries()))
    return std::unexpected(Error::internal(std::string(kStagedMismatch)));
  return {};
}

std::expected<void, Error> swap_into_place(Engine& engine, const Root& destination, OpRecord& record,
                                           const zevaved_contracts::Bundle& bundle) {
  // The first strategy may already be recorded, with the "swapping" phase.
  const auto choose = [&](std::string_view first) -> std::expected<void, Error> {
    if (record.strategy == first) return {};
    return set_strategy(engine, record, first);
  };
  if (!record.prior_digest) {
    ZV_TRY(choose(strategy::kFresh));
    zevaved_platform::fault::crash_point("swap-fresh-chosen");
    auto renamed = destination.rename(new_path(record), record.name, RenameMode::NoReplace);
    if (!renamed)
      return std::unexpected(abandoned(engine, destination, record,
                                       std::string(kInstallRenameFailed) + renamed.error().text(),
                                       explain_busy(destination, record, Error(renamed.error()))));
    zevaved_platform::fault::crash_point("swap-fresh-renamed");
    return finish(engine, destination, record);
  }

  ZV_TRY(choose(strategy::kExchange));
  zevaved_platform::fault::crash_point("swap-exchange-chosen");
  auto exchanged = destination.rename(new_path(record), record.name, RenameMode::Exchange);
  if (exchanged) {
    // The prior version now stands at <txn>/new.
    zevaved_platform::fault::crash_point("swap-exchanged");
    ZV_TRY(destination.rename(new_path(record), old_path(record), RenameMode::NoReplace));
    zevaved_platform::fault::crash_point("swap-exchange-moved-old");
    return finish(engine, destination, record);
  }
  if (exchanged.error().kind() == PlatformKind::Unsupported) return swap_two_step(engine, destination, record, bundle);
  return std::unexpected(abandoned(engine, destination, record,
                                   std::string(kExchangeFailed) + exchanged.error().text(),
                                   Error(exchanged.error())));
}

std::expected<Root, Error> open_review_root(std::string_view root_path, std::string_view root_identity) {
  auto root = Root::open(std::filesystem::path(root_path));
  if (!root) return std::unexpected(Error::review_stale(std::string(kRootPrefix) + root.error().text()));
  const std::filesystem::path expected_path(root_path);
  const bool same_path = std::equal(root->path().begin(), root->path().end(), expected_path.begin(),
                                    expected_path.end());
  auto identity = zevaved_platform::NodeId::parse(root_identity);
  if (!same_path || !identity || *identity != root->identity())
    return std::unexpected(Error::review_stale(std::string(kRootMoved)));
  return std::move(*root);
}

bool destination_unchanged(const std::optional<zevaved_platform::TreeFingerprint>& current,
                           const std::optional<std::string>& prior_digest,
                           const std::optional<std::string>& prior_identity) {
  if (!current) return !prior_digest;
  if (!prior_digest || !prior_identity || current->digest != *prior_digest) return false;
  auto identity = zevaved_platform::NodeId::parse(*prior_identity);
  return identity && *identity == current->identity;
}

std::expected<bool, Error> recheck_destination(const Root& destination, std::string_view name,
                                               const std::optional<std::string>& prior_digest,
                                               const std::optional<std::string>& prior_identity) {
  auto current = ZV_TRY(destination.fingerprint(name));
  ZV_TRY(refuse_git_checkout(current, name));
  return destination_unchanged(current, prior_digest, prior_identity);
}

}  // namespace zevaved_core::install

namespace zevaved_core {

std::expected<install::InstallOutcome, Error> Engine::apply_install(std::string_view review_id) {
  using namespace install;
  // An earlier apply that was interrupted is settled first; its outcomes are
  // for `zevaved recover` to show, not for this caller.
  ZV_TRY(recover());
  ZV_TRY(manage::journal::require_no_pending_journal(*this));

  const ReviewRow review = ZV_TRY(read_review(*this, review_id));
  if (review.state != "open")
    return std::unexpected(Error::review_stale("review " + std::string(review_id) + " is " + review.state));
  // Good through the second expires_at itself.
  const auto now = static_cast<std::int64_t>(std::min<std::uint64_t>(unix_seconds(), INT64_MAX));
  if (now > review.expires_at)
    return std::unexpected(Error::review_stale("review " + std::string(review_id) + std::string(kExpiredSuffix)));

  // The bundle its review read and stored in this engine is taken as it is;
  // any other is loaded back from the store and checked.
  auto held = take_held_bundle(review.bundle_hash);
  const auto bundle = held ? std::move(*held) : ZV_TRY(load_snapshot(*this, review.bundle_hash));
  const Root root = ZV_TRY(open_review_root(review.root_path, review.root_identity));
  auto current = root.fingerprint(review.name);
  if (!current)
    return std::unexpected(Error::review_stale(std::string(kDestinationErrorPrefix) + current.error().text()));
  if (!destination_unchanged(*current, review.prior_digest, review.prior_identity))
    return std::unexpected(Error::review_stale(std::string(kChangedAfterReview)));
  ZV_TRY(refuse_git_checkout(*current, review.name));
  // An install over a skill holds the skill folder's lock from the recheck
  // through the swap: a save of another host waits, then finds the new
  // version at the path.
  std::optional<zevaved_platform::FolderLock> locked;
  if (review.prior_digest) locked = ZV_TRY(manage::lock_skill_folder(root.path() / review.name));

  OpRecord record;
  record.op_id = ZV_TRY(random_uuid());
  record.txn = std::string(kTxnPrefix) + record.op_id;
  if (ZV_TRY(root.child_identity(record.txn))) return std::unexpected(Error::internal(std::string(kTxnExists)));
  record.review_id = std::string(review_id);
  record.root_path = review.root_path;
  record.root_identity = review.root_identity;
  record.name = review.name;
  record.bundle_hash = review.bundle_hash;
  record.prior_digest = review.prior_digest;
  record.prior_identity = review.prior_identity;
  ZV_TRY(insert_operation(*this, record));
  // From here on every failure leaves a recorded operation.
  zevaved_platform::fault::crash_point("apply-intent");

  std::vector<zevaved_platform::NodeId> staged_identities;
  if (auto staged = stage_bundle(root, record, bundle, &staged_identities); !staged)
    return std::unexpected(
        abandoned(*this, root, record, std::string(kStagingFailed) + staged.error().text(), staged.error()));
  ZV_TRY(set_phase(*this, record, Phase::Staged));
  zevaved_platform::fault::crash_point("apply-staged");

  if (auto same = root.revalidate(); !same) {
    Error error(same.error());
    return std::unexpected(abandoned(*this, root, record, std::string(kRevalidationFailed) + error.text(), error));
  }
  auto unchanged = recheck_destination(root, record.name, record.prior_digest, record.prior_identity);
  if (!unchanged)
    return std::unexpected(abandoned(*this, root, record, std::string(kRevalidationFailed) + unchanged.error().text(),
                                     unchanged.error()));
  if (!*unchanged)
    return std::unexpected(
        abandoned(*this, root, record, kChangedBeforeApply, Error::review_stale(std::string(kChangedAfterReview))));

  // "swapping" and the first strategy the swap takes are recorded in one
  // commit: nothing on disk changes between the two.
  {
    auto transaction = ZV_TRY(Transaction::begin(db()));
    ZV_TRY(set_phase(*this, record, Phase::Swapping));
    ZV_TRY(set_strategy(*this, record, record.prior_digest ? strategy::kExchange : strategy::kFresh));
    ZV_TRY(transaction.commit());
  }
  zevaved_platform::fault::crash_point("apply-swapping");
  ZV_TRY(swap_into_place(*this, root, record, bundle));
  zevaved_platform::fault::crash_point("apply-swapped");
  return complete_operation(*this, root, record, bundle, &staged_identities);
}

}  // namespace zevaved_core

#include "zevaved_core/install/completion.h"

#include <algorithm>

#include "install_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::install {

namespace {

using zevaved_platform::Root;

constexpr std::string_view kRecoveryFolder = "recovery";
constexpr std::string_view kPriorMissing = "the prior version is not where the journal expects it";
constexpr std::string_view kRetainFailed = "retaining prior version: ";

// The retain step: puts the prior version where it is kept and records it.
std::expected<void, Error> retain(Engine& engine, const Root& destination, OpRecord& record) {
  const std::string kept = std::string(kRecoveryFolder) + "/" + record.op_id;
  const std::filesystem::path kept_absolute = engine.path() / kRecoveryFolder / record.op_id;
  const std::string old = old_path(record);
  const std::string& prior = *record.prior_digest;

  std::filesystem::path location;
  auto already = ZV_TRY(engine.root().fingerprint(kept));
  if (already && already->digest == prior) {
    // An earlier attempt moved it and stopped before recording it.
    location = kept_absolute;
  } else {
    auto aside = ZV_TRY(destination.fingerprint(old));
    if (!aside || aside->digest != prior) return std::unexpected(Error::internal(std::string(kPriorMissing)));
    ZV_TRY(destination.revalidate());
    auto moved = destination.move_to(old, engine.root(), kept);
    if (moved) {
      zevaved_platform::fault::crash_point("complete-moved");
      ZV_TRY(engine.root().sync_dir(kRecoveryFolder));
      ZV_TRY(destination.sync_dir(record.txn));
      location = kept_absolute;
    } else if (moved.error().kind() == zevaved_platform::Error::Kind::CrossVolume) {
      // The state directory is on another volume: moving would mean copying,
      // so the prior version stays beside the destination.
      location = destination.path() / record.txn / "old";
    } else {
      return std::unexpected(Error::internal(std::string(kRetainFailed) + moved.error().text()));
    }
  }

  auto text = ZV_TRY(library::utf8_path(location));
  auto transaction = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(engine.db().run(
      "INSERT OR REPLACE INTO retained (op_id, location, digest, retained_at) VALUES (?1, ?2, ?3, ?4)",
      record.op_id, text, prior, unix_seconds()));
  ZV_TRY(record_phase(engine.db(), record.op_id, Phase::Retained, std::nullopt));
  ZV_TRY(transaction.commit());
  record.phase = Phase::Retained;
  return {};
}

// The clean-up: the kept location, and the transaction folder removed unless
// the prior version is kept inside it.
std::expected<std::optional<std::string>, Error> clean_up(Engine& engine, const Root& destination,
                                                          const OpRecord& record) {
  std::optional<std::string> location;
  {
    auto stmt = ZV_TRY(engine.db().prepare("SELECT location FROM retained WHERE op_id = ?1"));
    ZV_TRY(stmt.bind(1, record.op_id));
    if (ZV_TRY(stmt.step())) location = stmt.column_text(0);
  }
  if (!location || !path_within(std::filesystem::path(*location), destination.path())) {
    ZV_TRY(destination.remove_tree(record.txn));
    ZV_TRY(destination.sync_dir(""));
  }
  zevaved_platform::fault::crash_point("complete-cleaned");
  return location;
}

// The witnesses of the installed folder. A failed lookup or scan records the
// unknown witness, which a later rebind settles.
library::SkillWitness installed_witness(const Root& destination, const OpRecord& record,
                                        const zevaved_contracts::Bundle& bundle,
                                        const std::vector<zevaved_platform::NodeId>* staged) {
  library::SkillWitness witness;
  auto folder = destination.child_identity(record.name);
  witness.folder = folder && *folder ? (*folder)->text() : std::string(library::kUnknownWitness);

  const auto& entries = bundle.manifest().entries();
  // A staged folder renamed into place holds the very files staged; the
  // file-by-file strategies put files of their own there.
  const bool renamed_whole = record.strategy && *record.strategy != strategy::kPerFilePrepare &&
                             *record.strategy != strategy::kPerFile;
  if (staged && renamed_whole && staged->size() == entries.size()) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      witness.files.push_back({entries[i].path, (*staged)[i].text(), entries[i].executable});
    return witness;
  }
  // The logical flag is the bundle's: a volume that drops mode bits must not
  // lose it.
  auto bundle_flag = [&](const std::string& path) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.path == path; });
    return it != entries.end() && it->executable;
  };
  if (auto scanned = destination.scan_all(record.name)) {
    for (const auto& file : scanned->files)
      witness.files.push_back({file.path, file.identity.text(), bundle_flag(file.path)});
  } else {
    for (const auto& entry : entries)
      witness.files.push_back({entry.path, std::string(library::kUnknownWitness), entry.executable});
  }
  return witness;
}

}  // namespace

std::expected<InstallOutcome, Error> complete_operation(Engine& engine, const Root& destination, OpRecord& record,
                                                        const zevaved_contracts::Bundle& bundle,
                                                        const std::vector<zevaved_platform::NodeId>* staged) {
  std::optional<std::string> location;
  if (record.phase == Phase::Swapped || record.phase == Phase::Retained) {
    if (record.phase == Phase::Swapped) {
      if (record.prior_digest) {
        ZV_TRY(retain(engine, destination, record));
      } else {
        ZV_TRY(set_phase(engine, record, Phase::Retained));
      }
      zevaved_platform::fault::crash_point("complete-retained");
    }
    location = ZV_TRY(clean_up(engine, destination, record));
  }

  auto root_id = ZV_TRY(library::bind_root(engine, destination, std::nullopt));
  const auto witness = installed_witness(destination, record, bundle, staged);
  auto transaction = ZV_TRY(Transaction::begin(engine.db()));
  ZV_TRY(library::record_skill(transaction, root_id, record.name, witness, record.bundle_hash,
                               library::kOriginInstalled));
  ZV_TRY(engine.db().run("UPDATE reviews SET state = 'applied' WHERE review_id = ?1", record.review_id));
  ZV_TRY(record_phase(engine.db(), record.op_id, Phase::Complete, std::nullopt));
  ZV_TRY(transaction.commit());
  record.phase = Phase::Complete;

  return InstallOutcome{record.op_id, destination.path() / record.name, bundle.hash(), std::move(location)};
}

}  // namespace zevaved_core::install

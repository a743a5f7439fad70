// Personal copies of placed group skills: a managed entry cannot be edited
// in place, so the user copies it into the library under a new name, with
// provenance that records the collection it came from. The copy is reviewed
// first and created exactly as reviewed.
#include <string>

#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::sync::groups {

namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;

constexpr std::string_view kNotPlacedHere = "this collection is not placed here";
constexpr std::string_view kNotManagedEntry = "this skill is not a managed entry here";
constexpr std::string_view kNameRule = "use a lower-case name of letters, digits and dashes";
constexpr std::string_view kNoLongerManaged = "this entry is no longer managed here";
constexpr std::string_view kUnreadable = "{}: {}";
constexpr std::string_view kEntryChanged = "the entry changed since the review; review again";
constexpr std::string_view kNoSkillMdText = "the entry has no SKILL.md text";
constexpr std::string_view kCopySource = "zevaved group collection";

// The entry folder as a bundle; local_conflict "<path>: <reason>" when it
// cannot be read.
std::expected<zevaved_contracts::Bundle, SyncError> read_entry(const OwnedEntry& entry) {
  auto bundle = zevaved_platform::read_bundle_dir(fs::path(entry.path));
  if (!bundle)
    return std::unexpected(SyncError::local_conflict(
        fill(kUnreadable, {zevaved_platform::display_path(fs::path(entry.path)), bundle.error().text()})));
  return std::move(*bundle);
}

// Where the copy came from: six text members, keys in byte order.
json::Value copy_provenance(const PersonalCopyReview& review) {
  json::Value source = json::Value::object();
  source.add("source", std::string(kCopySource));
  source.add("groupId", review.key.groupId);
  source.add("collectionId", review.key.collectionId);
  source.add("skillId", review.entry.skillId);
  source.add("revisionId", review.entry.revisionId);
  source.add("personalCopy", std::string("true"));
  return json::canonical(source);
}

}  // namespace

std::expected<PersonalCopyReview, SyncError> review_collection_personal_copy(SyncEngine& engine,
                                                                             const CollectionKey& key,
                                                                             std::string_view skill_id,
                                                                             std::string_view name) {
  ZV_TRY(engine.group_preamble());
  ZV_TRY(engine.require_no_incomplete_journal());
  const wire::Account account = ZV_TRY(engine.partition_identity());

  const auto& collections = engine.partition()->groups.collections;
  auto found = collections.find(key.map_key());
  if (found == collections.end() || !found->second.approved)
    return std::unexpected(SyncError::local_conflict(std::string(kNotPlacedHere)));
  const LocalCollection& collection = found->second;

  const OwnedEntry* entry = nullptr;
  for (const auto& e : collection.entries)
    if (e.skillId == skill_id) {
      entry = &e;
      break;
    }
  if (!entry) return std::unexpected(SyncError::local_conflict(std::string(kNotManagedEntry)));

  if (name.empty() || manage::slug(name) != name)
    return std::unexpected(SyncError::local_conflict(std::string(kNameRule)));

  // The stored path is only trusted once it resolves inside a placement that
  // is still active here.
  if (!ZV_TRY(engine.engine().inside_active_placement(fs::path(entry->path))))
    return std::unexpected(SyncError::local_conflict(std::string(kNoLongerManaged)));

  zevaved_contracts::Bundle bundle = ZV_TRY(read_entry(*entry));
  const bool modified = bundle.hash() != entry->bundleHash;
  return PersonalCopyReview{account, key, *entry, std::move(bundle), std::string(name), modified};
}

std::expected<manage::InstalledSkill, SyncError> create_collection_personal_copy(SyncEngine& engine,
                                                                                 const PersonalCopyReview& review,
                                                                                 const std::filesystem::path& target,
                                                                                 bool claude, bool codex) {
  ZV_TRY(engine.group_preamble());
  const auto& signed_in = engine.account();
  if (!signed_in || signed_in->accountID != review.account.accountID ||
      signed_in->deviceID != review.account.deviceID)
    return std::unexpected(SyncError::account_mismatch());
  ZV_TRY(engine.require_no_incomplete_journal());

  const zevaved_contracts::Bundle current = ZV_TRY(read_entry(review.entry));
  if (current.hash() != review.bundle.hash())
    return std::unexpected(SyncError::local_conflict(std::string(kEntryChanged)));

  const auto at = manage::is_skill_md(review.bundle.manifest().entries());
  if (!at || *at >= review.bundle.contents().size() || !zevaved_contracts::valid_utf8(review.bundle.contents()[*at]))
    return std::unexpected(SyncError::local_conflict(std::string(kNoSkillMdText)));
  std::string document = ZV_TRY(manage::rename_document(review.bundle.contents()[*at], review.name));

  manage::NewSkill request;
  request.origin = review.bundle;
  request.name = review.name;
  request.document = std::move(document);
  request.source = copy_provenance(review);
  request.agents = manage::Agents{claude, codex};
  auto installed = engine.engine().install_skill(target, std::move(request));
  if (!installed) {
    if (installed.error().kind() == ErrorKind::ReviewStale)
      return std::unexpected(SyncError::local_conflict(installed.error().message()));
    return std::unexpected(SyncError(installed.error()));
  }
  return std::move(*installed);
}

}  // namespace zevaved_core::sync::groups

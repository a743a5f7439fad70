// Downloading one collection release and verifying it in memory: the
// release record, every skill's manifest, then every file, each checked
// against the manifest whose digest the service states. The whole
// collection's staging budget is settled from the manifests before the
// first file is asked for, and nothing is written anywhere.
#include "transfer.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;
using zevaved_contracts::Manifest;

constexpr std::string_view kBaseline = "agent-skills-2026-10-24-69ef37e9";
constexpr std::size_t kMaxIssues = 100;

SyncError refuse_bundle(std::string_view message) { return SyncError::invalid_bundle(std::string(message)); }

bool string_member(const json::Value& object, std::string_view key, std::string_view expected) {
  const json::Value* v = object.find(key);
  return v && v->is_string() && v->as_string() == expected;
}

// Only the baseline, the status and the size of the issue list are checked
// here; the issues themselves are shown, not judged.
bool valid_validation(const json::Value* block) {
  if (!block || !block->is_object()) return false;
  const json::Value* issues = block->find("issues");
  return string_member(*block, "baseline", kBaseline) &&
         (string_member(*block, "status", "warnings") || string_member(*block, "status", "conforming")) && issues &&
         issues->is_array() && issues->as_array().size() <= kMaxIssues;
}

// One skill between the phases: its entry, its manifest and its
// validation block as received.
struct ListedSkill {
  groups::ReleaseEntry entry;
  Manifest manifest;
  json::Value validation;
};

// The SKILL.md of the bundle declares the install name as its own.
bool declares_install_name(const zevaved_contracts::Bundle& bundle, std::string_view install_name) {
  const auto at = manage::is_skill_md(bundle.manifest().entries());
  if (!at) return false;
  const std::string& document = bundle.contents()[*at];
  if (!zevaved_contracts::valid_utf8(document)) return false;
  const auto name = groups::front_matter_name(document);
  return name && *name == install_name;
}

}  // namespace

std::expected<groups::ReleaseContent, SyncError> SyncEngine::fetch_collection_release(const groups::CollectionKey& key,
                                                                                      std::string_view release_id) {
  if (!wire::valid_id(release_id)) return std::unexpected(SyncError::protocol(std::string(groups::RELEASE_TEXT)));
  const std::uint64_t seen = generation();
  const std::string release_path = "/groups/" + key.groupId + "/collections/" + key.collectionId + "/releases/" +
                                   std::string(release_id);

  const std::string body = ZV_TRY(get(release_path));
  // The strict gate first, then the record reader.
  groups::Release release = ZV_TRY(decode_response<groups::Release>(body));
  ZV_TRY(check_generation(seen));
  ZV_TRY(groups::check_release_entries(release, key, release_id));

  groups::StagingBudget budget;
  std::vector<ListedSkill> listed;
  listed.reserve(release.entries.size());
  for (const groups::ReleaseEntry& entry : release.entries) {
    const json::Value reply = ZV_TRY(fetch_json<json::Value>(release_path + "/skills/" + entry.skillId + "/manifest"));
    ZV_TRY(check_generation(seen));
    const json::Value* validation = reply.is_object() ? reply.find("validation") : nullptr;
    if (!valid_validation(validation))
      return std::unexpected(SyncError::protocol(std::string(groups::COLLECTION_VALIDATION_TEXT)));
    const json::Value* document = reply.find("manifest");
    auto manifest = Manifest::from_json(document ? json::write(*document) : std::string("null"));
    if (!manifest) return std::unexpected(invalid_bundle_error(manifest.error()));
    if (!string_member(reply, "bundleHash", manifest->bundle_hash()))
      return std::unexpected(refuse_bundle(groups::COLLECTION_DIGEST_TEXT));
    ZV_TRY(budget.add(*manifest));
    listed.push_back({entry, std::move(*manifest), *validation});
  }

  std::vector<groups::ReviewedSkill> skills;
  skills.reserve(listed.size());
  for (ListedSkill& skill : listed) {
    const std::string files_path = release_path + "/skills/" + skill.entry.skillId + "/files/";
    const auto& entries = skill.manifest.entries();
    std::vector<std::string> contents;
    contents.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const json::Value reply = ZV_TRY(fetch_json<json::Value>(files_path + std::to_string(i)));
      ZV_TRY(check_generation(seen));
      contents.push_back(ZV_TRY(transferred_file(reply, entries[i], groups::COLLECTION_TRANSFER_TEXT)));
    }
    auto bundle = zevaved_contracts::Bundle::make(std::move(skill.manifest), std::move(contents));
    if (!bundle) return std::unexpected(invalid_bundle_error(bundle.error()));
    if (!declares_install_name(*bundle, skill.entry.installName))
      return std::unexpected(refuse_bundle(groups::PORTABLE_NAME_TEXT));
    skills.push_back({std::move(skill.entry), std::move(*bundle), std::move(skill.validation)});
  }

  wire::Account account = ZV_TRY(partition_identity());
  return groups::ReleaseContent{std::move(account), key, std::move(release), std::move(skills)};
}

}  // namespace zevaved_core::sync

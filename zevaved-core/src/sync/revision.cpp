// Downloading one stored revision of a cloud skill: the only way the engine
// obtains cloud content. The record, the manifest and every file are checked
// against each other and against what was asked for before a byte is used.
#include "transfer.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/decode.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kInvalidIdentifiers = "invalid identifiers";
constexpr std::string_view kRevision = "revision";
constexpr std::string_view kDigestMismatch = "manifest digest mismatch";
constexpr std::string_view kInvalidTransferBytes = "invalid transfer bytes";

bool usable_state(std::string_view state) { return state == "accepted" || state == "conflict"; }

}  // namespace

std::expected<zevaved_contracts::Bundle, SyncError> SyncEngine::fetch_revision(std::string_view skill_id,
                                                                               std::string_view revision_id) {
  // A download that outlives the identity it began for must not hand its
  // bytes to anyone.
  const std::uint64_t seen = generation_->load();
  auto check = [&]() -> std::expected<void, SyncError> {
    if (generation_->load() != seen) return std::unexpected(SyncError::paused());
    return {};
  };
  if (!wire::valid_id(skill_id) || !wire::valid_id(revision_id))
    return std::unexpected(SyncError::protocol(std::string(kInvalidIdentifiers)));
  const std::string base = "/skills/" + std::string(skill_id) + "/revisions/" + std::string(revision_id);

  const wire::Revision record = ZV_TRY(fetch_json<wire::Revision>(base));
  ZV_TRY(check());
  if (!account_) return std::unexpected(SyncError::account_required());
  if (record.revisionId != revision_id || record.skillId != skill_id ||
      record.createdByAccountId != account_->accountID || !usable_state(record.state))
    return std::unexpected(SyncError::protocol(std::string(kRevision)));

  const std::string body = ZV_TRY(get(base + "/manifest"));
  ZV_TRY(check());
  const ManifestView view = ZV_TRY(decode_response<ManifestView>(body));
  auto manifest = zevaved_contracts::Manifest::from_json(view.manifest.text);
  if (!manifest) return std::unexpected(invalid_bundle_error(manifest.error()));
  const std::string hash = manifest->bundle_hash();
  if (hash != view.bundleHash || hash != record.bundleHash)
    return std::unexpected(SyncError::invalid_bundle(std::string(kDigestMismatch)));

  const auto& entries = manifest->entries();
  std::vector<std::string> contents;
  contents.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const json::Value reply = ZV_TRY(fetch_json<json::Value>(base + "/files/" + std::to_string(i)));
    ZV_TRY(check());
    contents.push_back(ZV_TRY(transferred_file(reply, entries[i], kInvalidTransferBytes)));
  }
  auto bundle = zevaved_contracts::Bundle::make(std::move(*manifest), std::move(contents));
  if (!bundle) return std::unexpected(invalid_bundle_error(bundle.error()));
  return std::move(*bundle);
}

std::expected<zevaved_contracts::Bundle, SyncError> SyncEngine::revision_bundle(std::string_view skill_id,
                                                                                std::string_view revision_id) {
  ZV_TRY(begin());
  ZV_TRY(require_known_skill(skill_id));
  return fetch_revision(skill_id, revision_id);
}

}  // namespace zevaved_core::sync

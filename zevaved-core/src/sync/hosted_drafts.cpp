// Hosted drafts: reading the service's draft of a publication, and saving
// edited public metadata bound to a verified source through the operation
// log.
#include <algorithm>

#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

bool slug_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool hosted::valid_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > 64 || slug.front() == '-' || slug.back() == '-') return false;
  if (slug.find("--") != std::string_view::npos) return false;
  return std::ranges::all_of(slug, [](char c) { return slug_letter(c) || c == '-'; });
}

std::expected<void, SyncError> hosted::DraftInput::validate() const {
  const auto credit = sourceCredit ? std::optional<std::string_view>(*sourceCredit) : std::nullopt;
  if (!valid_metadata(title, summary, license, credit) || (slug && !hosted::valid_slug(*slug)))
    return std::unexpected(SyncError::local_conflict(std::string(DRAFT_INPUT_TEXT)));
  return {};
}

std::expected<json::Value, SyncError> SyncEngine::read_hosted_draft(std::string_view publication_id) {
  ZV_TRY(begin());
  return fetch_current_draft(publication_id);
}

std::expected<json::Value, SyncError> SyncEngine::save_hosted_draft(const hosted::HostedSource& source,
                                                                   const hosted::DraftInput& input,
                                                                   std::string_view publication_id,
                                                                   std::uint64_t expected_version) {
  ZV_TRY(begin());
  ZV_TRY(input.validate());
  if (source.generation != generation_->load() || !wire::valid_id(publication_id) ||
      expected_version > hosted::MAX_EXPECTED_VERSION)
    return std::unexpected(SyncError::local_conflict(std::string(hosted::REVIEW_SOURCE_AGAIN_TEXT)));

  // Members in ascending byte order of their names.
  json::Value body = json::Value::object();
  body.add("expectedVersion", json::Value(expected_version));
  body.add("license", json::Value(input.license));
  body.add("publicationId", json::Value(publication_id));
  body.add("revisionId", json::Value(source.revision.revisionId));
  body.add("skillId", json::Value(source.skill.skillId));
  if (input.slug) body.add("slug", json::Value(*input.slug));
  body.add("sourceCredit", input.sourceCredit ? json::Value(*input.sourceCredit) : json::Value(nullptr));
  body.add("summary", json::Value(input.summary));
  body.add("title", json::Value(input.title));

  const std::string id = ZV_TRY(record_hosted_operation("draft", publication_id, std::move(body), &source, std::nullopt));
  ZV_TRY(send_hosted_operation(id));
  return fetch_current_draft(publication_id);
}

}  // namespace zevaved_core::sync

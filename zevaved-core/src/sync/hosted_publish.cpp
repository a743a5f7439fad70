// Publishing a hosted publication in two steps: the service's review of what
// will become public, then publishing exactly what was reviewed while the
// review is still fresh, the source current and the service's draft
// unchanged. Withdrawing it again.
#include "sync_detail.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/engine.h"

namespace zevaved_core::sync {

namespace {

namespace json = zevaved_contracts::json;

using detail::conflict;

// The draft's publication id; empty when it is missing or no string.
std::string publication_of(const json::Value& draft) {
  const json::Value& id = hosted::member_or_null(draft, "publicationId");
  return id.is_string() ? id.as_string() : std::string();
}

}  // namespace

std::expected<hosted::PublishReview, SyncError> SyncEngine::review_hosted_publication(
    const json::Value& draft, const hosted::HostedSource& source, bool acknowledge_unknown_fields) {
  ZV_TRY(begin());
  const std::string publication_id = publication_of(draft);
  if (source.generation != generation_->load() ||
      !json::equal(hosted::member_or_null(draft, "skillId"), json::Value(source.skill.skillId)) ||
      !json::equal(hosted::member_or_null(draft, "revisionId"), json::Value(source.revision.revisionId)))
    return std::unexpected(conflict(hosted::DRAFT_OR_SOURCE_CHANGED_TEXT));
  const json::Value current = ZV_TRY(fetch_current_draft(publication_id));
  if (!json::equal(current, draft)) return std::unexpected(conflict(hosted::DRAFT_OR_SOURCE_CHANGED_TEXT));

  json::Value warnings = json::Value::array();
  if (acknowledge_unknown_fields) warnings.push(json::Value("unknown_frontmatter"));
  json::Value body = json::Value::object();
  body.add("acknowledgedWarnings", std::move(warnings));
  body.add("confirmRedistributionRights", json::Value(true));
  body.add("expectedVersion", hosted::member_or_null(draft, "version"));

  const std::string id = ZV_TRY(record_hosted_operation("review", publication_id, std::move(body), &source, draft));
  const hosted::SentOperation sent = ZV_TRY(send_hosted_operation(id));
  hosted::ReviewDescriptor review =
      ZV_TRY(hosted::read_review_descriptor(sent.reply, draft, &source.bundle.manifest()));
  return hosted::PublishReview{source, std::move(review), sent.sentAt + hosted::PUBLISH_REVIEW_LIFETIME, draft};
}

std::expected<json::Value, SyncError> SyncEngine::publish_hosted(const hosted::PublishReview& review) {
  ZV_TRY(begin());
  const std::string publication_id = publication_of(review.draft);
  if (review.source.generation != generation_->load() || !(clock_->monotonic() < review.deadline))
    return std::unexpected(conflict(hosted::REVIEW_EXPIRED_TEXT));
  const json::Value current = ZV_TRY(fetch_current_draft(publication_id));
  if (!json::equal(current, review.draft)) return std::unexpected(conflict(hosted::REVIEW_EXPIRED_TEXT));

  json::Value body = json::Value::object();
  body.add("expectedVersion", hosted::member_or_null(review.draft, "version"));
  body.add("releaseId", json::Value(ZV_TRY(wire::new_id())));
  body.add("reviewId", json::Value(review.review.reviewId));

  const std::string id =
      ZV_TRY(record_hosted_operation("publish", publication_id, std::move(body), &review.source, review.draft));
  const hosted::SentOperation sent = ZV_TRY(send_hosted_operation(id));
  return hosted::read_release(sent.reply);
}

std::expected<json::Value, SyncError> SyncEngine::withdraw_hosted(const json::Value& draft) {
  ZV_TRY(begin());
  const std::string publication_id = publication_of(draft);
  const json::Value current = ZV_TRY(fetch_current_draft(publication_id));
  if (!json::equal(current, draft)) return std::unexpected(conflict(hosted::PUBLICATION_CHANGED_TEXT));

  json::Value body = json::Value::object();
  body.add("expectedVersion", hosted::member_or_null(draft, "version"));
  const std::string id = ZV_TRY(record_hosted_operation("withdraw", publication_id, std::move(body), nullptr, draft));
  ZV_TRY(send_hosted_operation(id));
  return fetch_current_draft(publication_id);
}

}  // namespace zevaved_core::sync

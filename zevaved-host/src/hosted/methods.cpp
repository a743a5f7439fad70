// The hosted.* methods. The engine does the talking to the service; these
// methods read the parameters, keep the source selections and the stored
// publication reviews, and shape the replies.
#include <algorithm>
#include <set>

#include "../service/json_helpers.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/hosted_methods.h"
#include "zevaved_host/params.h"

namespace zevaved_host::service {

namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace hosted = zevaved_core::sync::hosted;

namespace {

using Result = std::expected<json::Value, RpcError>;

bool is_true(const json::Value& params, std::string_view name) {
  const json::Value* m = member(params, name);
  return m && m->is_bool() && m->as_bool();
}

// Whether an expectation was given and the draft's `version` is not it.
bool expectation_fails(const json::Value& params, const json::Value& draft) {
  const auto expected = expected_version(params);
  return expected && version_differs(draft, *expected);
}

std::expected<hosted::HostedSource, RpcError> presented_source(Shared& shared, HostState& state,
                                                               const json::Value& params) {
  const std::string token = ZV_TRY(required_str(params, "sourceToken"));
  return find_hosted_source(state.hosted_sources, token, shared.now());
}

Result source(Shared& shared, HostState& state, sync::SyncEngine& engine, const json::Value& params) {
  const std::string skill_id = ZV_TRY(required_id(params, "skillId"));
  const std::string revision_id = ZV_TRY(required_id(params, "revisionId"));
  hosted::HostedSource got = ZV_TRY(engine.hosted_source(skill_id, revision_id));
  purge_stale_entries(state.hosted_sources, shared.now());
  std::string token = ZV_TRY(sync::wire::new_id());

  json::Value out = json::Value::object();
  out.add("bundleHash", got.bundle.hash())
      .add("displayName", got.skill.metadata.displayName)
      .add("files", files_json(got.bundle.manifest().entries()))
      .add("revisionId", got.revision.revisionId)
      .add("skillId", got.skill.skillId)
      .add("sourceToken", token)
      .add("validation", got.validation);
  store_hosted_source(state.hosted_sources, std::move(token), std::move(got), shared.now());
  return out;
}

// The ids of the logged operations.
std::expected<std::set<std::string>, RpcError> operation_ids(sync::SyncEngine& engine) {
  std::set<std::string> ids;
  for (const auto& op : ZV_TRY(engine.hosted_operations())) ids.insert(op.id);
  return ids;
}

// The operation that a failed save left behind: the first logged one of the
// publication that was not there before; null when none is, or the log
// cannot be read.
json::Value left_behind(sync::SyncEngine& engine, std::string_view publication_id,
                        const std::set<std::string>& before) {
  auto after = engine.hosted_operations();
  if (!after) return json::Value();
  for (const auto& op : *after)
    if (op.publicationId == publication_id && !before.contains(op.id)) return json::Value(op.id);
  return json::Value();
}

Result draft_save(Shared& shared, HostState& state, sync::SyncEngine& engine, const json::Value& params) {
  const hosted::HostedSource src = ZV_TRY(presented_source(shared, state, params));
  hosted::DraftInput input;
  input.title = ZV_TRY(required_str(params, "title"));
  input.summary = optional_string(params, "summary").value_or("");
  input.license = ZV_TRY(required_str(params, "license"));
  input.sourceCredit = optional_string(params, "sourceCredit");
  input.slug = optional_string(params, "slug");

  std::string publication_id;
  if (auto given = ZV_TRY(optional_id(params, "publicationId"))) {
    publication_id = std::move(*given);
  } else {
    publication_id = ZV_TRY(sync::wire::new_id());
  }
  // A negative expectation cannot name a version; the engine refuses it as
  // out of range.
  const std::uint64_t expected = static_cast<std::uint64_t>(expected_version(params).value_or(0));

  const std::set<std::string> before = ZV_TRY(operation_ids(engine));
  auto saved = engine.save_hosted_draft(src, input, publication_id, expected);
  if (!saved) {
    RpcError error(saved.error());
    json::Value data = json::Value::object();
    data.add("operationId", left_behind(engine, publication_id, before)).add("publicationId", publication_id);
    error.data = std::move(data);
    return std::unexpected(std::move(error));
  }
  json::Value out = json::Value::object();
  out.add("draft", std::move(*saved)).add("publicationId", publication_id);
  return out;
}

Result review(Shared& shared, HostState& state, sync::SyncEngine& engine, const json::Value& params) {
  const json::Value* confirm = member(params, "confirmRedistributionRights");
  if (!confirm || *confirm != json::Value(true)) return std::unexpected(RpcError::invalid_input(CONFIRM_RIGHTS_TEXT));
  hosted::HostedSource src = ZV_TRY(presented_source(shared, state, params));
  const std::string publication_id = ZV_TRY(required_str(params, "publicationId"));
  const json::Value draft = ZV_TRY(engine.read_hosted_draft(publication_id));
  if (expectation_fails(params, draft))
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(DRAFT_CHANGED_TEXT)));
  const bool acknowledge = is_true(params, "acknowledgeUnknownFields");

  hosted::PublishReview reviewed = ZV_TRY(engine.review_hosted_publication(draft, src, acknowledge));
  const json::Value* named = member(draft, "publicationId");
  json::Value out = json::Value::object();
  out.add("attribution", reviewed.review.ownerAttribution)
      .add("bundleHash", reviewed.source.bundle.hash())
      .add("contentHash", reviewed.review.contentHash)
      .add("disclosure", reviewed.review.disclosure)
      .add("draft", reviewed.draft)
      .add("files", files_json(reviewed.source.bundle.manifest().entries()))
      .add("kind", "hostedPublish")
      .add("publicationId", named ? *named : json::Value())
      .add("reviewId", reviewed.review.reviewId);
  const StoredToken stored = ZV_TRY(shared.store_review(state, review::HostedPublish{std::move(reviewed)}));
  return with_review_token(std::move(out), stored.token, stored.expires_at);
}

Result publish(Shared& shared, HostState& state, sync::SyncEngine& engine, const json::Value& params) {
  const std::string token = ZV_TRY(required_str(params, "reviewToken"));
  ReviewKind taken = ZV_TRY(shared.take_review(state, token));
  const auto* kept = std::get_if<review::HostedPublish>(&taken);
  if (!kept) return std::unexpected(RpcError::invalid_input(PUBLISH_WITH_REVIEW_TEXT));
  return one_member("release", ZV_TRY(engine.publish_hosted(kept->review)));
}

Result withdraw_publication(sync::SyncEngine& engine, const json::Value& params) {
  const std::string publication_id = ZV_TRY(required_id(params, "publicationId"));
  const json::Value draft = ZV_TRY(engine.read_hosted_draft(publication_id));
  if (expectation_fails(params, draft))
    return std::unexpected(RpcError(code::REVIEW_STALE, std::string(PUBLICATION_CHANGED_TEXT)));
  return one_member("draft", ZV_TRY(engine.withdraw_hosted(draft)));
}

Result make_private(sync::SyncEngine& engine, const json::Value& params) {
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  const Publications mine = ZV_TRY(engine.my_publications());
  const auto published = find_published_skill(mine, skill_id);
  if (!published) return std::unexpected(RpcError::invalid_input(NOT_PUBLIC_TEXT));
  const std::string publication_id = optional_string(*published, "publicationId").value_or("");
  const json::Value draft = ZV_TRY(engine.read_hosted_draft(publication_id));
  return one_member("draft", ZV_TRY(engine.withdraw_hosted(draft)));
}

Result visibility(sync::SyncEngine& engine, const json::Value& params) {
  const std::string skill_id = ZV_TRY(required_str(params, "skillId"));
  const Publications kept = entries_for_skill(ZV_TRY(engine.my_publications()), skill_id);
  json::Value out = json::Value::object();
  if (auto published = next_published(kept)) {
    const json::Value* page = member(*published, "canonicalUrl");
    const bool shown = is_true(*published, "setupPublic") && page && page->is_string();
    if (shown) out.add("page", *page);
    out.add("publication", std::move(*published)).add("visibility", shown ? "public" : "hidden");
    return out;
  }
  if (auto draft = next_draft(kept)) {
    out.add("publication", std::move(*draft)).add("visibility", "draft");
    return out;
  }
  auto reusable = next_withdrawn(kept);
  if (!reusable && !kept.empty()) reusable = kept.front();
  out.add("reusable", reusable ? std::move(*reusable) : json::Value()).add("visibility", "private");
  return out;
}

Result settle(sync::SyncEngine& engine, const json::Value& params) {
  std::set<std::string> existing;
  if (const json::Value* given = member(params, "existing"); given && given->is_array())
    for (const auto& element : given->as_array())
      if (element.is_string()) existing.insert(element.as_string());
  const std::string publication_id = ZV_TRY(required_str(params, "publicationId"));
  const std::string kind = ZV_TRY(required_str(params, "kind"));
  hosted::SettledOperation settled = ZV_TRY(engine.settle_refused_hosted(publication_id, kind, existing));
  json::Value fields = json::Value::array();
  for (auto& field : settled.rejectedFields) fields.push(std::move(field));
  json::Value out = json::Value::object();
  out.add("rejectedFields", std::move(fields)).add("resolution", std::move(settled.resolution));
  return out;
}

Result by_publication(sync::SyncEngine& engine, const json::Value& params, auto call) {
  const std::string publication_id = ZV_TRY(required_id(params, "publicationId"));
  return ZV_TRY(call(engine, publication_id));
}

Result by_operation(sync::SyncEngine& engine, const json::Value& params, auto call) {
  const std::string operation_id = ZV_TRY(required_str(params, "operationId"));
  return one_member("resolution", ZV_TRY(call(engine, operation_id)));
}

Result run(Shared& shared, HostState& state, sync::SyncEngine& engine, std::string_view method,
           const json::Value& params) {
  if (method == "hosted.source") return source(shared, state, engine, params);
  if (method == "hosted.draft.save") return draft_save(shared, state, engine, params);
  if (method == "hosted.review") return review(shared, state, engine, params);
  if (method == "hosted.publish") return publish(shared, state, engine, params);
  if (method == "hosted.withdraw") return withdraw_publication(engine, params);
  if (method == "hosted.makePrivate") return make_private(engine, params);
  if (method == "hosted.visibility") return visibility(engine, params);
  if (method == "hosted.settle") return settle(engine, params);
  if (method == "hosted.draft.get")
    return by_publication(engine, params, [](sync::SyncEngine& e, std::string_view id) { return e.read_hosted_draft(id); });
  if (method == "hosted.address")
    return by_publication(engine, params, [](sync::SyncEngine& e, std::string_view id) { return e.hosted_address(id); });
  if (method == "hosted.resolve")
    return by_operation(engine, params, [](sync::SyncEngine& e, std::string_view id) { return e.resolve_hosted(id); });
  if (method == "hosted.retry")
    return by_operation(engine, params, [](sync::SyncEngine& e, std::string_view id) { return e.retry_hosted(id); });
  if (method == "hosted.operations") return one_member("operations", hosted_operations_json(ZV_TRY(engine.hosted_operations())));
  json::Value publications = json::Value::array();
  for (auto& entry : ZV_TRY(engine.my_publications())) publications.push(std::move(entry));
  return one_member("publications", std::move(publications));
}

constexpr std::string_view kMethods[] = {
    "hosted.source",  "hosted.draft.get",   "hosted.draft.save", "hosted.review",     "hosted.publish",
    "hosted.withdraw", "hosted.makePrivate", "hosted.operations", "hosted.resolve",    "hosted.retry",
    "hosted.settle",  "hosted.mine",        "hosted.address",    "hosted.visibility",
};

}  // namespace

std::optional<std::int64_t> expected_version(const json::Value& params) {
  const json::Value* m = member(params, "expectedVersion");
  return m ? hosted::integer_value(*m) : std::nullopt;
}

std::optional<std::expected<json::Value, RpcError>> hosted_method(Shared& shared, HostState& state,
                                                                  std::string_view method, const json::Value& params) {
  if (std::ranges::find(kMethods, method) == std::end(kMethods)) return std::nullopt;
  auto engine = require_sync_engine(*state.sync);
  if (!engine) return std::unexpected(RpcError(engine.error()));
  return run(shared, state, **engine, method, params);
}

}  // namespace zevaved_host::service

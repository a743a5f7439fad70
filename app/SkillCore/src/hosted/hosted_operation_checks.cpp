// The checks a stored hosted operation passes before it is trusted again:
// its own fields, its request body, the answer it stored and the settling of
// a refusal. Shape faults of a stored JSON object are protocolViolation;
// everything that disagrees is recoveryRequired.
#include <algorithm>
#include <array>
#include <set>

#include "../unicode_text.h"
#include "ruroz_skill_core/hosted/hosted_operations.h"
#include "ruroz_skill_core/hosted/hosted_reviews.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace {

namespace rules = record_rules;
using Kind = HostedOperation::Kind;

std::unexpected<SyncFailure> violation() { return std::unexpected(SyncFailure::protocolViolation()); }
std::unexpected<SyncFailure> recovery() { return std::unexpected(SyncFailure::of(SyncFailure::Kind::recoveryRequired)); }

constexpr std::int64_t kMaxVersion = 2'147'483'647;

std::string_view segment(Kind kind) {
  switch (kind) {
    case Kind::draft: return "draft";
    case Kind::review: return "reviews";
    case Kind::publish: return "publish";
    case Kind::withdraw: return "withdraw";
  }
  return {};
}

// The member names a body of the kind carries; a draft's "slug" only when
// one was requested.
std::set<std::string, std::less<>> bodyNames(Kind kind, bool hasSlug) {
  switch (kind) {
    case Kind::draft: {
      std::set<std::string, std::less<>> names{"publicationId", "expectedVersion", "skillId", "revisionId",
                                               "title",         "summary",         "license", "sourceCredit"};
      if (hasSlug) names.insert("slug");
      return names;
    }
    case Kind::review: return {"expectedVersion", "acknowledgedWarnings", "confirmRedistributionRights"};
    case Kind::publish: return {"expectedVersion", "reviewId", "releaseId"};
    case Kind::withdraw: return {"expectedVersion"};
  }
  return {};
}

bool exactNames(const SyncJSON& value, const std::set<std::string, std::less<>>& names) {
  const auto* object = value.object();
  return object && object->size() == names.size() &&
         std::ranges::all_of(*object, [&](const auto& member) { return names.contains(member.first); });
}

std::optional<std::string> textOf(const SyncJSON& object, std::string_view key) {
  const SyncJSON* member = object.find(key);
  return member ? member->string() : std::nullopt;
}

std::optional<std::int64_t> integerOf(const SyncJSON& object, std::string_view key) {
  const SyncJSON* member = object.find(key);
  return member ? member->integer() : std::nullopt;
}

// A draft and a release, or two drafts, carry the same optional credit.
bool sameCredit(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return unicode_text::same(a, b);
}

}  // namespace

// --- HostedOperation::validate ----------------------------------------------

std::expected<void, SyncReadError> HostedOperation::validate(const SyncAccount& expected) const {
  if (!unicode_text::same(account.accountID(), expected.accountID()) ||
      !unicode_text::same(account.deviceID(), expected.deviceID()))
    return recovery();
  if (!operationID(id) || !rules::canonicalID(publicationID)) return recovery();
  if (method != (kind == Kind::draft ? "PUT" : "POST")) return recovery();
  if (path != "/publications/" + publicationID + "/" + std::string(segment(kind))) return recovery();
  if (body.size() > maxBody) return recovery();
  if (response && response->size() > maxResponse) return recovery();
  if (kind == Kind::withdraw ? sourceHash.has_value() : !sourceHash || !rules::contentDigest(*sourceHash))
    return recovery();
  if (completed && (uncertain || !response)) return recovery();
  if (!response && responseStatus) return recovery();
  if (!reconciledRejection && completed && responseStatus != expectedStatus()) return recovery();
  if (reconciledRejection && (completed || uncertain)) return recovery();
  if (blocked && rules::characters(*blocked) > 100) return recovery();

  const auto request = ZV_TRY(SyncWireJSON::decode<SyncJSON>(body));
  ZV_TRY(validateBody(request));

  if (draft) {
    const auto form = SyncJSON::encoded(*draft);
    if (!form) return std::unexpected(form.error());
    const auto read = ZV_TRY(HostedDraft::fromWire(*form));
    if (!unicode_text::same(read.publicationId, publicationID)) return recovery();
  }
  if (sourceManifest) {
    ZV_TRY(sourceManifest->validate());
    if (!sourceHash || *sourceHash != sourceManifest->bundleHash()) return recovery();
  }
  if (response) {
    const auto answer = ZV_TRY(SyncWireJSON::decode<SyncJSON>(*response));
    if (completed) {
      ZV_TRY(validateSuccess(answer));
    } else {
      const auto refusal = ZV_TRY(rejection(answer, responseStatus));
      if (!blocked || !unicode_text::same(*blocked, refusal.code)) return recovery();
    }
  }
  if (reconciledRejection) ZV_TRY(reconciledRejection->validate(*this));
  return {};
}

// --- HostedOperation::validateBody ------------------------------------------

std::expected<void, SyncReadError> HostedOperation::validateBody(const SyncJSON& value) const {
  if (!exactNames(value, bodyNames(kind, value.find("slug") != nullptr))) return violation();

  if (kind == Kind::draft) {
    if (const SyncJSON* slug = value.find("slug")) {
      const auto text = slug->string();
      if (!text || !HostedSlug::valid(*text)) return recovery();
    }
    const auto publication = textOf(value, "publicationId");
    if (!publication || !unicode_text::same(*publication, publicationID)) return recovery();
    const auto skill = textOf(value, "skillId");
    if (!skill || !rules::canonicalID(*skill)) return recovery();
    const auto revision = textOf(value, "revisionId");
    if (!revision || !rules::canonicalID(*revision)) return recovery();
    const auto version = integerOf(value, "expectedVersion");
    if (!version || *version < 0 || *version > kMaxVersion) return recovery();
    const auto title = textOf(value, "title");
    const auto summary = textOf(value, "summary");
    const auto license = textOf(value, "license");
    if (!title || !summary || !license) return recovery();
    const SyncJSON& credit = *value.find("sourceCredit");
    if (!credit.isNull() && !credit.string()) return recovery();
    ZV_TRY(HostedWire::metadata(*title, *summary, *license, credit.string()));
    return {};
  }

  if (!draft || integerOf(value, "expectedVersion") != draft->version) return recovery();
  if (kind == Kind::review) {
    if (value.find("confirmRedistributionRights")->boolean() != true) return recovery();
    const auto* warnings = value.find("acknowledgedWarnings")->array();
    if (!warnings) return recovery();
    const bool none = warnings->empty();
    const bool unknownFrontmatter = warnings->size() == 1 && warnings->front().string() == "unknown_frontmatter";
    if (!none && !unknownFrontmatter) return recovery();
  } else if (kind == Kind::publish) {
    const auto review = textOf(value, "reviewId");
    if (!review || !rules::canonicalID(*review)) return recovery();
    const auto release = textOf(value, "releaseId");
    if (!release || !rules::version4ID(*release)) return recovery();
  }
  return {};
}

// --- HostedOperation::validateSuccess ---------------------------------------

std::expected<void, SyncReadError> HostedOperation::validateSuccess(const SyncJSON& answer) const {
  const auto request = ZV_TRY(SyncWireJSON::decode<SyncJSON>(body));

  if (kind == Kind::review) {
    if (!draft) return recovery();
    ZV_TRY(HostedReviewDescriptor::read(answer, *draft, sourceManifest));
    return {};
  }

  if (kind == Kind::publish) {
    const auto release = ZV_TRY(HostedRelease::fromWire(answer));
    if (!draft) return recovery();
    if (!unicode_text::same(release.publicationId, publicationID)) return recovery();
    const auto releaseId = textOf(request, "releaseId");
    if (!releaseId || !unicode_text::same(*releaseId, release.releaseId)) return recovery();
    if (!sourceHash || !unicode_text::same(*sourceHash, release.bundleHash)) return recovery();
    // What goes public must be exactly the reviewed texts, byte for byte.
    if (release.title != draft->title || release.summary != draft->summary || release.license != draft->license)
      return recovery();
    if (!sameCredit(release.sourceCredit, draft->sourceCredit)) return recovery();
    return {};
  }

  const auto returned = ZV_TRY(HostedDraft::fromWire(answer));
  const auto expectedVersion = integerOf(request, "expectedVersion");
  if (!expectedVersion) return recovery();
  if (!unicode_text::same(returned.publicationId, publicationID)) return recovery();
  // Both bounds keep the sum from overflowing.
  if (*expectedVersion > kMaxVersion || returned.version != *expectedVersion + 1) return recovery();

  if (kind == Kind::withdraw) {
    if (!draft || returned.status != "withdrawn") return recovery();
    const auto same = [](const std::string& a, const std::string& b) { return unicode_text::same(a, b); };
    if (!same(returned.skillId, draft->skillId) || !same(returned.revisionId, draft->revisionId) ||
        !same(returned.title, draft->title) || !same(returned.summary, draft->summary) ||
        !same(returned.license, draft->license) || !sameCredit(returned.sourceCredit, draft->sourceCredit))
      return recovery();
    return {};
  }

  for (std::string_view key : {"skillId", "revisionId", "title", "summary", "license", "sourceCredit"}) {
    const SyncJSON* inAnswer = answer.find(key);
    const SyncJSON* inRequest = request.find(key);
    if ((inAnswer == nullptr) != (inRequest == nullptr)) return recovery();
    if (inAnswer && !(*inAnswer == *inRequest)) return recovery();
  }
  return {};
}

// --- HostedOperation::rejection ---------------------------------------------

SyncReadResult<SyncRemoteError> HostedOperation::rejection(const SyncJSON& answer,
                                                           std::optional<std::int64_t> status) const {
  ZV_TRY(HostedWire::keys(answer, {"error"}));
  const SyncJSON& error = *answer.find("error");
  ZV_TRY(HostedWire::keys(error, {"code", "message", "requestId", "retryable", "retryAfterSeconds", "details"}));
  auto refusal = ZV_TRY(SyncWireJSON::decode<SyncErrorEnvelope>(answer.data())).error();

  if (!status || !terminalStatus(*status)) return recovery();
  if (refusal.retryable) return recovery();
  if (!error.find("retryAfterSeconds")->isNull()) return recovery();
  if (!rules::canonicalID(refusal.requestId)) return recovery();
  const std::size_t message = rules::scalars(refusal.message);
  if (message < 1 || message > 500) return recovery();
  const std::size_t code = rules::characters(refusal.code);
  if (code < 1 || code > 100) return recovery();

  const SyncJSON& details = *error.find("details");
  if (refusal.code == "review_stale") {
    if (*status != 409 || (kind != Kind::review && kind != Kind::publish)) return recovery();
    if (!exactNames(details, {"kind", "action"})) return recovery();
    if (details.find("kind")->string() != "recovery" || details.find("action")->string() != "new_review")
      return recovery();
  } else if (refusal.code == "base_mismatch") {
    if (*status != 409) return recovery();
    ZV_TRY(HostedWire::keys(details,
                            {"kind", "currentVersion", "currentRevisionId", "candidateRevisionId", "conflictId"}));
    if (details.find("kind")->string() != "base") return recovery();
    const auto version = details.find("currentVersion")->integer();
    if (!version || *version < 1 || *version > kMaxVersion) return recovery();
    for (std::string_view key : {"currentRevisionId", "candidateRevisionId", "conflictId"})
      if (!details.find(key)->isNull()) return recovery();
  }
  return refusal;
}

// --- HostedRejectionReconciliation::validate --------------------------------

std::expected<void, SyncReadError> HostedRejectionReconciliation::validate(const HostedOperation& operation) const {
  if (receipt) {
    if (!unicode_text::same(receipt->operationId, operation.id)) return recovery();
    if (!unicode_text::same(receipt->method, operation.method)) return recovery();
    if (!unicode_text::same(receipt->path, "/api/native/v1" + operation.path)) return recovery();
    if (!HostedWire::date(receipt->completedAt)) return recovery();
    if (outcome == "applied") {
      if (receipt->status != operation.expectedStatus() || receipt->responseAvailable || operation.response)
        return recovery();
    } else if (!outcome || outcome == "rejected") {
      if (!HostedOperation::terminalStatus(receipt->status)) return recovery();
      if (operation.response ? operation.responseStatus != receipt->status : receipt->responseAvailable)
        return recovery();
    } else {
      return recovery();
    }
  } else if (outcome != "not_applied" && outcome != "unknown") {
    return recovery();
  }

  if (current) {
    if (!unicode_text::same(current->publicationId, operation.publicationID)) return recovery();
    const auto form = SyncJSON::encoded(*current);
    if (!form) return std::unexpected(form.error());
    ZV_TRY(HostedDraft::fromWire(*form));
  }
  return {};
}

}  // namespace ruroz

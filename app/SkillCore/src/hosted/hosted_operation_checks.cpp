// The checks a stored hosted operation passes before it is trusted again:
// its own fields, its request body, the answer it stored and the settling of
// a refusal. Shape faults of a stored JSON object are protocolViolation;
// everything that disagrees is recoveryRequired.
#include <algorithm>
#include <array>
#include <set>

#include "../unicode_text.h"
#include "hosted_reading.h"
#include "ruroz_skill_core/hosted/hosted_operations.h"
#include "ruroz_skill_core/hosted/hosted_reviews.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace {

namespace rules = record_rules;
using OperationKind = HostedOperation::Kind;

constexpr std::int64_t kMaxVersion = 2'147'483'647;

std::string_view segment(OperationKind kind) {
  switch (kind) {
    case OperationKind::draft:
      return "draft";
    case OperationKind::review:
      return "reviews";
    case OperationKind::publish:
      return "publish";
    case OperationKind::withdraw:
      return "withdraw";
  }
  return {};
}

// The member names a body of the kind carries; a draft's "slug" only when
// one was requested.
std::set<std::string, std::less<>> bodyNames(OperationKind kind, bool hasSlug) {
  switch (kind) {
    case OperationKind::draft: {
      std::set<std::string, std::less<>> names{"publicationId", "expectedVersion", "skillId", "revisionId",
                                               "title",         "summary",         "license", "sourceCredit"};
      if (hasSlug) names.insert("slug");
      return names;
    }
    case OperationKind::review:
      return {"expectedVersion", "acknowledgedWarnings", "confirmRedistributionRights"};
    case OperationKind::publish:
      return {"expectedVersion", "reviewId", "releaseId"};
    case OperationKind::withdraw:
      return {"expectedVersion"};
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
    return hosted_reading::recover();
  if (!operationID(id) || !rules::canonicalID(publicationID)) return hosted_reading::recover();
  if (method != (kind == Kind::draft ? "PUT" : "POST")) return hosted_reading::recover();
  if (path != "/publications/" + publicationID + "/" + std::string(segment(kind))) return hosted_reading::recover();
  if (body.size() > maxBody) return hosted_reading::recover();
  if (response && response->size() > maxResponse) return hosted_reading::recover();
  if (kind == Kind::withdraw ? sourceHash.has_value() : !sourceHash || !rules::contentDigest(*sourceHash))
    return hosted_reading::recover();
  if (completed && (uncertain || !response)) return hosted_reading::recover();
  if (!response && responseStatus) return hosted_reading::recover();
  if (!reconciledRejection && completed && responseStatus != expectedStatus()) return hosted_reading::recover();
  if (reconciledRejection && (completed || uncertain)) return hosted_reading::recover();
  if (blocked && rules::characters(*blocked) > 100) return hosted_reading::recover();

  const auto request = ZV_TRY(SyncWireJSON::decode<SyncJSON>(body));
  ZV_TRY(validateBody(request));

  if (draft) {
    const auto form = SyncJSON::encoded(*draft);
    if (!form) return std::unexpected(form.error());
    const auto read = ZV_TRY(HostedDraft::fromWire(*form));
    if (!unicode_text::same(read.publicationId, publicationID)) return hosted_reading::recover();
  }
  if (sourceManifest) {
    ZV_TRY(sourceManifest->validate());
    if (!sourceHash || *sourceHash != sourceManifest->bundleHash()) return hosted_reading::recover();
  }
  if (response) {
    const auto answer = ZV_TRY(SyncWireJSON::decode<SyncJSON>(*response));
    if (completed) {
      ZV_TRY(validateSuccess(answer));
    } else {
      const auto refusal = ZV_TRY(rejection(answer, responseStatus));
      if (!blocked || !unicode_text::same(*blocked, refusal.code)) return hosted_reading::recover();
    }
  }
  if (reconciledRejection) ZV_TRY(reconciledRejection->validate(*this));
  return {};
}

// --- HostedOperation::validateBody ------------------------------------------

std::expected<void, SyncReadError> HostedOperation::validateBody(const SyncJSON& value) const {
  if (!exactNames(value, bodyNames(kind, value.find("slug") != nullptr))) return hosted_reading::refuse();

  if (kind == Kind::draft) {
    if (const SyncJSON* slug = value.find("slug")) {
      const auto text = slug->string();
      if (!text || !HostedSlug::valid(*text)) return hosted_reading::recover();
    }
    const auto publication = textOf(value, "publicationId");
    if (!publication || !unicode_text::same(*publication, publicationID)) return hosted_reading::recover();
    const auto skill = textOf(value, "skillId");
    if (!skill || !rules::canonicalID(*skill)) return hosted_reading::recover();
    const auto revision = textOf(value, "revisionId");
    if (!revision || !rules::canonicalID(*revision)) return hosted_reading::recover();
    const auto version = integerOf(value, "expectedVersion");
    if (!version || *version < 0 || *version > kMaxVersion) return hosted_reading::recover();
    const auto title = textOf(value, "title");
    const auto summary = textOf(value, "summary");
    const auto license = textOf(value, "license");
    if (!title || !summary || !license) return hosted_reading::recover();
    const SyncJSON& credit = *value.find("sourceCredit");
    if (!credit.isNull() && !credit.string()) return hosted_reading::recover();
    ZV_TRY(HostedWire::metadata(*title, *summary, *license, credit.string()));
    return {};
  }

  if (!draft || integerOf(value, "expectedVersion") != draft->version) return hosted_reading::recover();
  if (kind == Kind::review) {
    if (value.find("confirmRedistributionRights")->boolean() != true) return hosted_reading::recover();
    const auto* warnings = value.find("acknowledgedWarnings")->array();
    if (!warnings) return hosted_reading::recover();
    const bool none = warnings->empty();
    const bool unknownFrontmatter = warnings->size() == 1 && warnings->front().string() == "unknown_frontmatter";
    if (!none && !unknownFrontmatter) return hosted_reading::recover();
  } else if (kind == Kind::publish) {
    const auto review = textOf(value, "reviewId");
    if (!review || !rules::canonicalID(*review)) return hosted_reading::recover();
    const auto release = textOf(value, "releaseId");
    if (!release || !rules::version4ID(*release)) return hosted_reading::recover();
  }
  return {};
}

// --- HostedOperation::validateSuccess ---------------------------------------

std::expected<void, SyncReadError> HostedOperation::validateSuccess(const SyncJSON& answer) const {
  const auto request = ZV_TRY(SyncWireJSON::decode<SyncJSON>(body));

  if (kind == Kind::review) {
    if (!draft) return hosted_reading::recover();
    ZV_TRY(HostedReviewDescriptor::read(answer, *draft, sourceManifest));
    return {};
  }

  if (kind == Kind::publish) {
    const auto release = ZV_TRY(HostedRelease::fromWire(answer));
    if (!draft) return hosted_reading::recover();
    if (!unicode_text::same(release.publicationId, publicationID)) return hosted_reading::recover();
    const auto releaseId = textOf(request, "releaseId");
    if (!releaseId || !unicode_text::same(*releaseId, release.releaseId)) return hosted_reading::recover();
    if (!sourceHash || !unicode_text::same(*sourceHash, release.bundleHash)) return hosted_reading::recover();
    // What goes public must be exactly the reviewed texts, byte for byte.
    if (release.title != draft->title || release.summary != draft->summary || release.license != draft->license)
      return hosted_reading::recover();
    if (!sameCredit(release.sourceCredit, draft->sourceCredit)) return hosted_reading::recover();
    return {};
  }

  const auto returned = ZV_TRY(HostedDraft::fromWire(answer));
  const auto expectedVersion = integerOf(request, "expectedVersion");
  if (!expectedVersion) return hosted_reading::recover();
  if (!unicode_text::same(returned.publicationId, publicationID)) return hosted_reading::recover();
  // Both bounds keep the sum from overflowing.
  if (*expectedVersion > kMaxVersion || returned.version != *expectedVersion + 1) return hosted_reading::recover();

  if (kind == Kind::withdraw) {
    if (!draft || returned.status != "withdrawn") return hosted_reading::recover();
    const auto same = [](const std::string& a, const std::string& b) { return unicode_text::same(a, b); };
    if (!same(returned.skillId, draft->skillId) || !same(returned.revisionId, draft->revisionId) ||
        !same(returned.title, draft->title) || !same(returned.summary, draft->summary) ||
        !same(returned.license, draft->license) || !sameCredit(returned.sourceCredit, draft->sourceCredit))
      return hosted_reading::recover();
    return {};
  }

  for (std::string_view key : {"skillId", "revisionId", "title", "summary", "license", "sourceCredit"}) {
    const SyncJSON* inAnswer = answer.find(key);
    const SyncJSON* inRequest = request.find(key);
    if ((inAnswer == nullptr) != (inRequest == nullptr)) return hosted_reading::recover();
    if (inAnswer && !(*inAnswer == *inRequest)) return hosted_reading::recover();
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

  if (!status || !terminalStatus(*status)) return hosted_reading::recover();
  if (refusal.retryable) return hosted_reading::recover();
  if (!error.find("retryAfterSeconds")->isNull()) return hosted_reading::recover();
  if (!rules::canonicalID(refusal.requestId)) return hosted_reading::recover();
  const std::size_t message = rules::scalars(refusal.message);
  if (message < 1 || message > 500) return hosted_reading::recover();
  const std::size_t code = rules::characters(refusal.code);
  if (code < 1 || code > 100) return hosted_reading::recover();

  const SyncJSON& details = *error.find("details");
  if (refusal.code == "review_stale") {
    if (*status != 409 || (kind != Kind::review && kind != Kind::publish)) return hosted_reading::recover();
    if (!exactNames(details, {"kind", "action"})) return hosted_reading::recover();
    if (details.find("kind")->string() != "recovery" || details.find("action")->string() != "new_review")
      return hosted_reading::recover();
  } else if (refusal.code == "base_mismatch") {
    if (*status != 409) return hosted_reading::recover();
    ZV_TRY(HostedWire::keys(details,
                            {"kind", "currentVersion", "currentRevisionId", "candidateRevisionId", "conflictId"}));
    if (details.find("kind")->string() != "base") return hosted_reading::recover();
    const auto version = details.find("currentVersion")->integer();
    if (!version || *version < 1 || *version > kMaxVersion) return hosted_reading::recover();
    for (std::string_view key : {"currentRevisionId", "candidateRevisionId", "conflictId"})
      if (!details.find(key)->isNull()) return hosted_reading::recover();
  }
  return refusal;
}

// --- HostedRejectionReconciliation::validate --------------------------------

std::expected<void, SyncReadError> HostedRejectionReconciliation::validate(const HostedOperation& operation) const {
  if (receipt) {
    if (!unicode_text::same(receipt->operationId, operation.id)) return hosted_reading::recover();
    if (!unicode_text::same(receipt->method, operation.method)) return hosted_reading::recover();
    if (!unicode_text::same(receipt->path, "/api/native/v1" + operation.path)) return hosted_reading::recover();
    if (!HostedWire::date(receipt->completedAt)) return hosted_reading::recover();
    if (outcome == "applied") {
      if (receipt->status != operation.expectedStatus() || receipt->responseAvailable || operation.response)
        return hosted_reading::recover();
    } else if (!outcome || outcome == "rejected") {
      if (!HostedOperation::terminalStatus(receipt->status)) return hosted_reading::recover();
      if (operation.response ? operation.responseStatus != receipt->status : receipt->responseAvailable)
        return hosted_reading::recover();
    } else {
      return hosted_reading::recover();
    }
  } else if (outcome != "not_applied" && outcome != "unknown") {
    return hosted_reading::recover();
  }

  if (current) {
    if (!unicode_text::same(current->publicationId, operation.publicationID)) return hosted_reading::recover();
    const auto form = SyncJSON::encoded(*current);
    if (!form) return std::unexpected(form.error());
    ZV_TRY(HostedDraft::fromWire(*form));
  }
  return {};
}

}  // namespace ruroz

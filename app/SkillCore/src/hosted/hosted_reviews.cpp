// The strict reading of the service's answer to a review request.
#include "ruroz_skill_core/hosted/hosted_reviews.h"

#include "../unicode_text.h"
#include "ruroz_skill_core/hosted/hosted_wire.h"
#include "ruroz_skill_core/records/record_rules.h"
#include "zevaved_contracts/try.h"

namespace ruroz {

namespace {

namespace rules = record_rules;

std::unexpected<SyncFailure> recovery() { return std::unexpected(SyncFailure::of(SyncFailure::Kind::recoveryRequired)); }

}  // namespace

SyncReadResult<HostedReviewDescriptor> HostedReviewDescriptor::read(const SyncJSON& value, const HostedDraft& draft,
                                                                     const std::optional<SyncManifest>& manifest) {
  ZV_TRY(HostedWire::keys(value, {"reviewId", "subjectId", "subjectVersion", "contentHash", "expiresAt", "disclosure"}));
  const auto text = [&](const SyncJSON& object, std::string_view key) { return object.find(key)->string(); };

  const auto reviewId = text(value, "reviewId");
  if (!reviewId || !rules::canonicalID(*reviewId)) return recovery();
  const auto subjectId = text(value, "subjectId");
  if (!subjectId || !unicode_text::same(*subjectId, draft.publicationId)) return recovery();
  if (value.find("subjectVersion")->integer() != draft.version) return recovery();
  const auto contentHash = text(value, "contentHash");
  if (!contentHash || !rules::contentDigest(*contentHash)) return recovery();
  const auto expiresAt = text(value, "expiresAt");
  if (!expiresAt || !HostedWire::date(*expiresAt)) return recovery();

  // The shape of the disclosure is a protocol matter; its values are bounds.
  const SyncJSON& disclosure = *value.find("disclosure");
  ZV_TRY(HostedWire::exactKeys(disclosure, {"audience", "fileCount", "totalBytes", "skillIds", "releaseIds",
                                            "ownerAttribution", "warnings", "publicCopiesIrrevocable"}));
  const auto member = [&](std::string_view key) -> const SyncJSON& { return *disclosure.find(key); };

  if (member("audience").string() != "public") return recovery();
  const auto fileCount = member("fileCount").integer();
  if (!fileCount || *fileCount < 1 || *fileCount > 256) return recovery();
  const auto totalBytes = member("totalBytes").integer();
  if (!totalBytes || *totalBytes < 1 || *totalBytes > 16'777'216) return recovery();
  const auto* skillIds = member("skillIds").array();
  if (!skillIds || skillIds->size() != 1) return recovery();
  const auto skillId = skillIds->front().string();
  if (!skillId || !unicode_text::same(*skillId, draft.skillId)) return recovery();
  const auto* releaseIds = member("releaseIds").array();
  if (!releaseIds || releaseIds->size() > 1000) return recovery();
  for (const auto& id : *releaseIds) {
    const auto releaseId = id.string();
    if (!releaseId || !rules::canonicalID(*releaseId)) return recovery();
  }
  const auto* warnings = member("warnings").array();
  if (!warnings || warnings->size() > 100) return recovery();
  if (member("publicCopiesIrrevocable").boolean() != true) return recovery();
  // Always there once the names are exactly the eight; kept as the last
  // bound so that a change to the name check cannot let it go missing.
  if (!disclosure.find("ownerAttribution")) return recovery();

  if (manifest) {
    ZV_TRY(manifest->validate());
    std::int64_t sum = 0;
    for (const auto& file : manifest->files) sum += file.size;
    if (*fileCount != static_cast<std::int64_t>(manifest->files.size()) || *totalBytes != sum) return recovery();
  }
  ZV_TRY(HostedWire::issues(*warnings));
  auto attribution = ZV_TRY(HostedAttribution::fromWire(member("ownerAttribution")));
  return HostedReviewDescriptor{*reviewId, *contentHash, *expiresAt, disclosure, std::move(attribution)};
}

}  // namespace ruroz

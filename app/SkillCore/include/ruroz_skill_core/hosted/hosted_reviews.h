#pragma once
// The two reviews a publication passes before anything becomes public: the
// cloud revision it would be made from, and the service's publication review
// the user approves; and the strict reading of the service's review answer.
// No JSON forms: these are built from host replies and held for the views.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ruroz_skill_core/hosted/hosted_drafts.h"
#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_json.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// The cloud revision a publication would be made from, with its files and
// validation report as received.
struct HostedSourceReview {
  SyncAccount account;
  SyncCloudSkill skill;
  SyncRevision revision;
  SyncBundle bundle;
  SyncJSON validation;
  std::int64_t generation = 0;

  // From host values: generation 0.
  static HostedSourceReview presenting(SyncAccount account, SyncCloudSkill skill, SyncRevision revision,
                                       SyncBundle bundle, SyncJSON validation) {
    return {std::move(account), std::move(skill), std::move(revision), std::move(bundle), std::move(validation), 0};
  }
};

// The service's publication review the user approves, tied to its source
// review and its draft.
struct HostedPublicationReview {
  HostedSourceReview source;
  HostedDraft draft;
  std::string reviewID;
  std::string contentHash;
  std::string expiresAt;
  SyncJSON disclosure;
  HostedAttribution attribution;
  std::chrono::system_clock::time_point deadline;

  static HostedPublicationReview presenting(HostedSourceReview source, HostedDraft draft, std::string reviewID,
                                            std::string contentHash, std::string expiresAt, SyncJSON disclosure,
                                            HostedAttribution attribution,
                                            std::chrono::system_clock::time_point deadline) {
    return {std::move(source),     std::move(draft),      std::move(reviewID),    std::move(contentHash),
            std::move(expiresAt),  std::move(disclosure), std::move(attribution), deadline};
  }
};

// The service's answer to a review request, read against the draft it was
// asked for and, when known, the manifest of the source being published.
struct HostedReviewDescriptor {
  std::string id;
  std::string hash;
  std::string expires;
  SyncJSON disclosure;
  HostedAttribution attribution;

  // A value not shaped like a review (missing top-level names, a disclosure
  // that is not an object of exactly its eight names) is protocolViolation;
  // a well-shaped one that belongs to another draft or breaks a bound is
  // recoveryRequired; the manifest, issue and attribution readers' failures
  // are passed on.
  static SyncReadResult<HostedReviewDescriptor> read(const SyncJSON& value, const HostedDraft& draft,
                                                     const std::optional<SyncManifest>& manifest);
};

}  // namespace ruroz

#include "collection_presentation.h"

namespace ruroz {

CollectionVersionPresentation CollectionVersionPresentation::release(const GroupReleaseReview&, std::string label) {
  return {{}, std::move(label), {}, {}};
}

CollectionRecoveryPresentation CollectionRecoveryPresentation::make(const GroupRecoveryRecord& record,
                                                                    const std::optional<GroupRecoveryReview>&,
                                                                    std::optional<std::string> issue) {
  CollectionRecoveryPresentation out;
  out.journalID = record.journalID;
  out.issue = std::move(issue);
  return out;
}

std::string CollectionSummary::statusLabel() const { return local ? statusLabel(local->status) : "Not installed"; }
std::string CollectionSummary::statusLabel(std::string_view status) { return std::string(status); }

CollectionActionReview CollectionActionReview::installation(const GroupInstallationReview&,
                                                            std::optional<std::string> evidence) {
  CollectionActionReview out;
  out.action = Action::install;
  out.confirmedAgentEvidence = std::move(evidence);
  return out;
}
CollectionActionReview CollectionActionReview::personalCopy(const GroupPersonalCopyReview&) {
  CollectionActionReview out;
  out.action = Action::personalCopy;
  return out;
}
CollectionActionReview CollectionActionReview::project(const NativeCollectionReview& review,
                                                       std::optional<std::string>) {
  CollectionActionReview out;
  out.id = review.id;
  return out;
}

std::string_view CollectionPresentation::name(Availability) { return "ready"; }
std::optional<CollectionPresentation::Availability> CollectionPresentation::availabilityNamed(std::string_view) {
  return std::nullopt;
}
const CollectionSummary* CollectionPresentation::selectedSummary() const { return nullptr; }

}  // namespace ruroz

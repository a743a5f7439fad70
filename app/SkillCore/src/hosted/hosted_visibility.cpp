// A skill's hosted visibility from the account's publication summaries.
#include "ruroz_skill_core/hosted/hosted_visibility.h"

#include <algorithm>

namespace ruroz {

namespace {

std::vector<const HostedPublicationSummary*> ofSkill(std::string_view skillID,
                                                     const std::vector<HostedPublicationSummary>& publications) {
  std::vector<const HostedPublicationSummary*> kept;
  for (const auto& p : publications)
    if (p.skillId == skillID) kept.push_back(&p);
  return kept;
}

const HostedPublicationSummary* first(const std::vector<const HostedPublicationSummary*>& kept,
                                      std::string_view status) {
  const auto at = std::ranges::find_if(kept, [&](const auto* p) { return p->status == status; });
  return at == kept.end() ? nullptr : *at;
}

}  // namespace

HostedVisibility HostedVisibility::of(std::string_view skillID,
                                      const std::vector<HostedPublicationSummary>& publications) {
  const auto kept = ofSkill(skillID, publications);
  if (const auto* published = first(kept, "published")) {
    if (published->setupPublic)
      if (auto page = published->page()) return {Public{*published, std::move(*page)}};
    return {Hidden{*published}};
  }
  if (const auto* draft = first(kept, "draft")) return {Draft{*draft}};
  return {Private{}};
}

std::optional<HostedPublicationSummary> HostedVisibility::reusable(
    std::string_view skillID, const std::vector<HostedPublicationSummary>& publications) {
  const auto kept = ofSkill(skillID, publications);
  if (kept.empty()) return std::nullopt;
  const auto live = std::ranges::find_if(kept, [](const auto* p) { return p->status != "withdrawn"; });
  return **(live == kept.end() ? kept.begin() : live);
}

}  // namespace ruroz

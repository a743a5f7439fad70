#pragma once
// How far one cloud skill is published, derived from the account's
// publication summaries, and which publication a new draft should reuse.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ruroz_skill_core/hosted/hosted_address.h"

namespace ruroz {

struct HostedVisibility {
  // A draft publication and nothing published.
  struct Draft {
    HostedPublicationSummary publication;
    bool operator==(const Draft&) const = default;
  };
  // Published and shown publicly at `page`.
  struct Public {
    HostedPublicationSummary publication;
    std::string page;
    bool operator==(const Public&) const = default;
  };
  // Published, but not shown publicly.
  struct Hidden {
    HostedPublicationSummary publication;
    bool operator==(const Hidden&) const = default;
  };
  // No draft or published publication.
  struct Private {
    bool operator==(const Private&) const = default;
  };

  std::variant<Draft, Public, Hidden, Private> state = Private{};

  // The first published summary of the skill decides (public only with the
  // service's flag and a page that parses), else its first draft; withdrawn
  // summaries never decide.
  static HostedVisibility of(std::string_view skillID, const std::vector<HostedPublicationSummary>& publications);
  // The skill's first publication that is not withdrawn, else its first one.
  static std::optional<HostedPublicationSummary> reusable(std::string_view skillID,
                                                          const std::vector<HostedPublicationSummary>& publications);

  bool isPublished() const { return std::holds_alternative<Public>(state) || std::holds_alternative<Hidden>(state); }
  bool operator==(const HostedVisibility&) const = default;
};

}  // namespace ruroz

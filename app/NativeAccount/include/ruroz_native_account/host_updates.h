#pragma once
// The host's update check as the library facade reads it: when it ran, one
// finding per checked skill with its counts or its failure, and the errors of
// the check as a whole.
#include <optional>
#include <string>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct HostUpdateFinding {
  std::string id;
  std::string name;
  std::int64_t changedFiles = 0;
  std::int64_t conflicts = 0;
  bool hasBaseline = false;
  std::optional<std::string> upstreamCommit;
  std::optional<EngineError> failure;
  std::optional<std::string> sourceKind;

  // The user's sentence for the failure, worded by the source kind.
  std::optional<std::string> error() const;
  // When GitHub lets checks resume, for a rate-limited finding.
  std::optional<Date> retryNotBefore() const;
  bool needsReconnect() const;

  bool operator==(const HostUpdateFinding&) const = default;
};

struct HostUpdateCheck {
  Date checkedAt{};
  std::vector<HostUpdateFinding> skills;
  std::vector<std::string> errors;
  bool operator==(const HostUpdateCheck&) const = default;
};

}  // namespace ruroz

#pragma once
// A published release with its verified files and validation report, and the
// review of installing it into the library. Plain values made by the hosted
// facade after it has checked every part; no JSON form.
#include <filesystem>

#include "ruroz_skill_core/hosted/hosted_types.h"
#include "ruroz_skill_core/skill_records.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

struct HostedInspection {
  HostedRelease release;
  SyncBundle bundle;
  SyncJSON validation;  // the report as received

  bool operator==(const HostedInspection&) const = default;
};

struct HostedInstallReview {
  HostedInspection inspection;
  std::filesystem::path destination;  // the folder the skill would be installed to
  SkillAgentSelection agents;
  std::filesystem::path home;     // the library home
  std::filesystem::path support;  // the app's support folder

  bool operator==(const HostedInstallReview&) const = default;
};

}  // namespace ruroz

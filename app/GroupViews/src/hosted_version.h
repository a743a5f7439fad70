#pragma once
// A synced or hosted bundle as the paged file view shows it: the sharing
// sheet, the publication preview and a hosted release review list the exact
// files of one bundle this way.
#include <string>

#include "collection_presentation.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

inline constexpr std::string_view hostedVersionNotes = "Complete exact bytes and executable modes; no scripts are run.";

// Whose files they are: the synced skill's id, or none (empty) with what
// is said in its place; and what is said for the install name, which a
// hosted bundle never carries (the folder is named when it is installed).
struct HostedFilesOwner {
  std::string skillID;
  std::string withoutSkillID;
  std::string withoutInstallName;
};

// One file per position at which both the manifest and the contents have an
// entry, in manifest order: skill `owner.skillID`, revision `id`, no install
// name, the given validation text on each.
CollectionVersionPresentation hostedVersion(const SyncBundle& bundle, std::string id, std::string label,
                                            std::string validation, HostedFilesOwner owner);

}  // namespace ruroz

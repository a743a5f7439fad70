#pragma once
// A synced or hosted bundle as the paged file view shows it: the sharing
// sheet, the publication preview and a hosted release review list the exact
// files of one bundle this way.
#include <string>

#include "collection_presentation.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

inline constexpr std::string_view hostedVersionNotes = "Complete exact bytes and executable modes; no scripts are run.";

// One file per position at which both the manifest and the contents have an
// entry, in manifest order: skill "Independent copy", revision `id`, install
// name "Reviewed folder", the given validation text on each.
CollectionVersionPresentation hostedVersion(const SyncBundle& bundle, std::string id, std::string label,
                                            std::string validation);

}  // namespace ruroz

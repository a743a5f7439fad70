#pragma once
// What a stored review holds: one variant per kind of reviewed change, with
// everything its execution needs, so that `operation.apply` carries out the
// change that was shown and nothing recomputed.
//
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_core/updates/updates.h"

namespace zevaved_host::service::review {

// A local skill to put under sync; applied by the sync engine's `enroll`.
struct Enroll {
  zevaved_core::sync::EnrollmentReview review;
};
// The reviewed content of a synced skill's bound folder, to upload as the
// cloud skill's next revision.
struct Edit {
  std::string skill_id;
  zevaved_core::sync::EnrollmentReview review;
};

// A cloud skill's current revision to write into a library folder;
// applied by the sync engine's `approve_installation`.
struct Install {
  zevaved_core::sync::InstallationReview review;
};

// A retained operation's content to write into a vacant folder as a skill of
// its own; applied by the sync engine's `approve_recovery_copy`.
struct RecoveryCopy {
  zevaved_core::sync::RecoveryCopyReview review;
};
// The stored partition of an earlier device id moved to this one; applied by
// the sync engine's `approve_device_recovery`.
struct DeviceRecovery {
  zevaved_core::sync::DeviceRecoveryReview review;
};

// A collection release as `groups.review` showed it, downloaded and
// verified; applied with `groups.subscribe`, never through operation.apply.
// Its files are named by the skill's install name and the path inside it.
struct GroupRelease {
  zevaved_core::sync::groups::ReleaseContent release;
};

// Placing a subscribed collection into a folder, with the agents its skills
// are connected to (the review's `claude` and `codex`); applied by the sync
// engine's `approve_placement`.
struct GroupPlacement {
  zevaved_core::sync::groups::PlacementReview review;
};

// A personal copy of one placed skill, made available to the chosen agents;
// applied by the sync engine's `create_collection_personal_copy`.
struct GroupPersonalCopy {
  zevaved_core::sync::groups::PersonalCopyReview review;
  zevaved_core::manage::Agents agents;
};

// A publication review with the source it reviewed; applied with
// `hosted.publish`.
struct HostedPublish {
  zevaved_core::sync::hosted::PublishReview review;
};

// A skill downloaded from GitHub (kind names "importGitHub" and
// "sharedSkillLink"), to become a new skill of the shared library.
struct BundleImport {
  std::string kind_name;
  zevaved_contracts::Bundle bundle;
  std::string name;                    // the install name; its slug is the folder
  zevaved_contracts::json::Value source;  // recorded as the skill's source
  zevaved_core::manage::Agents agents;
};

// An update from a skill's tracked source.
struct Update {
  zevaved_core::manage::updates::UpdatePreview preview;
  std::optional<zevaved_contracts::json::Value> source;  // merged into the skill's source
};

struct SetupRepair {
  zevaved_core::manage::setup::SetupPlan plan;
};

// A local folder read into a bundle, to become a new skill of the shared
// library.
struct ImportFolder {
  std::filesystem::path folder;  // the source folder, checked again at apply
  std::string name;
  zevaved_contracts::Bundle bundle;
  zevaved_core::manage::Agents agents;
};

// A public release prepared as an engine install review.
struct HostedImport {
  std::string install_review_id;
  std::filesystem::path destination;
  zevaved_contracts::json::Value publication;  // publicationId, releaseId, publisher
};

}  // namespace zevaved_host::service::review

namespace zevaved_host::service {

using ReviewKind = std::variant<review::GroupRelease, review::GroupPlacement, review::GroupPersonalCopy, review::HostedPublish, review::BundleImport, review::Update,
                                review::SetupRepair, review::ImportFolder, review::HostedImport, review::Enroll, review::Edit,
                                review::Install, review::RecoveryCopy, review::DeviceRecovery>;

// "enroll", "edit", "install", "recoveryCopy", "deviceRecovery", "groupRelease", "groupPlacement",
// "groupPersonalCopy", "hostedPublish", the stored name of a bundle import, "update", "setupRepair",
// "importFolder", "hostedImport".
std::string_view kind_name(const ReviewKind& kind);

// The bundle that holds a review's file and the path inside it: a group
// release's and a placement's paths begin with the skill's install name and
// "/". None for the kinds without bundle files (deviceRecovery, update,
// setupRepair, hostedImport) and for an unknown skill name.
std::optional<std::pair<const zevaved_contracts::Bundle*, std::string>> find_file(const ReviewKind& kind,
                                                                                    std::string_view path);

// The file bytes a review keeps in memory; the table's memory bound counts
// them.
std::size_t payload_bytes(const ReviewKind& kind);

}  // namespace zevaved_host::service

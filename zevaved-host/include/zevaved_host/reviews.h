#pragma once
// Reviewed changes: reading the files of a stored review, `operation.apply`
// with its events, and the review executor that carries out each kind.
// Everything here runs with the shared-state lock held (`state`).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/engine.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view RELEASE_REVIEW_TEXT = "a release review is applied with groups.subscribe";
inline constexpr std::string_view PUBLICATION_REVIEW_TEXT = "a publication review is applied with hosted.publish";
inline constexpr std::string_view MERGED_FORM_TEXT = "merged files are {text} or {base64}";
inline constexpr std::string_view MERGED_BASE64_TEXT = "merged base64 is not valid";
inline constexpr std::string_view MANAGED_FOLDER_TEXT =
    "this folder is part of a group collection; make a personal copy with review.groupPersonalCopy";
inline constexpr std::string_view NO_SKILL_MD_TEXT = "the folder has no SKILL.md";
inline constexpr std::string_view SKILL_MD_NOT_UTF8_TEXT = "SKILL.md is not UTF-8 text";
inline constexpr std::string_view DESTINATION_TAKEN_TEXT = "{} already exists; choose another name";
// Provenance `source` of a skill installed from a public release.
inline constexpr std::string_view PUBLIC_SKILL_SOURCE = "zevaved public skill";

// `review.read`: one window of one file of a valid stored review, which
// stays in the table.
std::expected<zevaved_contracts::json::Value, RpcError> review_read(Shared& shared, HostState& state,
                                                                    const zevaved_contracts::json::Value& params);

// `operation.apply`: takes the review (once, whatever follows), publishes
// operation.updated "started", executes it, publishes operation.updated with
// the outcome and status.changed [sync, library, groups, operations]. A token
// that finds no usable review publishes nothing.
std::expected<zevaved_contracts::json::Value, RpcError> operation_apply(Shared& shared, HostState& state,
                                                                        const zevaved_contracts::json::Value& params);

// `review.importFolder`: the folder at the absolute `path`, read into a
// bundle, to become the skill named by the slug of `name` (else of the
// folder's own name) in the library home's `.agents/skills`, seen by the
// `agents`; name_taken when anything, even a dangling link, is there.
std::expected<zevaved_contracts::json::Value, RpcError> review_import_folder(
    Shared& shared, HostState& state, const zevaved_contracts::json::Value& params);
// `review.setupRepair`: the engine's plan for the `findings` ids.
std::expected<zevaved_contracts::json::Value, RpcError> review_setup_repair(
    Shared& shared, HostState& state, const zevaved_contracts::json::Value& params);

inline constexpr std::string_view NOT_A_SKILL_FOLDER_TEXT = "not a skill folder";
inline constexpr std::string_view NO_SYNCED_FOLDER_TEXT = "this skill has no synced folder here";
inline constexpr std::string_view UNKNOWN_CLOUD_SKILL_TEXT = "unknown cloud skill; sync first";
inline constexpr std::string_view EDIT_DESCRIPTION_TEXT = "Upload exactly these files as the next version of this skill.";

// `review.enroll`: the sync engine's enrollment review of the local skill
// `localId` (a string), or else of the folder `name` in the library root
// `root` (inside the library home), adopted first when not recorded.
std::expected<zevaved_contracts::json::Value, RpcError> review_enroll(Shared& shared, HostState& state,
                                                                      const zevaved_contracts::json::Value& params);
// `review.edit`: the current content of the synced skill `skillId`'s folder
// as its next revision, with the cloud metadata unless a new display name,
// description or source URL is sent.
std::expected<zevaved_contracts::json::Value, RpcError> review_edit(Shared& shared, HostState& state,
                                                                    const zevaved_contracts::json::Value& params);
// operation.apply of the two: {skillId, queued} and {skillId, operationId}.
std::expected<zevaved_contracts::json::Value, RpcError> apply_enroll(
    HostState& state, const zevaved_core::sync::EnrollmentReview& review);
std::expected<zevaved_contracts::json::Value, RpcError> apply_edit(HostState& state, const review::Edit& edit);

// `review.install`: the sync engine's installation review of the cloud
// skill `skillId` into the folder `name` of `root` (inside the library
// home); its operation.apply answers {skillId, installed}.
std::expected<zevaved_contracts::json::Value, RpcError> review_install(Shared& shared, HostState& state,
                                                                       const zevaved_contracts::json::Value& params);
std::expected<zevaved_contracts::json::Value, RpcError> apply_installation(
    HostState& state, const zevaved_core::sync::InstallationReview& review);

// review.recoveryCopy and review.deviceRecovery, and their execution.
std::expected<zevaved_contracts::json::Value, RpcError> review_recovery_copy(Shared& shared, HostState& state,
                                                                             const zevaved_contracts::json::Value& params);
std::expected<zevaved_contracts::json::Value, RpcError> review_device_recovery(Shared& shared, HostState& state);
std::expected<zevaved_contracts::json::Value, RpcError> apply_recovery_copy(
    HostState& state, const zevaved_core::sync::RecoveryCopyReview& review);
// On success this computer's sync state belongs to the new device: the
// recovery flag is cleared, the account attached afresh and the auth
// generation moved, so that every other stored review is stale.
std::expected<zevaved_contracts::json::Value, RpcError> apply_device_recovery(
    Shared& shared, HostState& state, const zevaved_core::sync::DeviceRecoveryReview& review);

// The review executor: carries out one taken review with the request's
// `params` (an update's merge choices) and returns the kind's result.
std::expected<zevaved_contracts::json::Value, RpcError> apply_stored_review(
    ReviewKind kind, const zevaved_contracts::json::Value& params, Shared& shared, HostState& state);

// invalid_input MANAGED_FOLDER_TEXT when the folder lies inside an active
// placement of a group collection.
std::expected<void, RpcError> refuse_managed_folder(zevaved_core::Engine& engine,
                                                    const std::filesystem::path& folder);

// The bundle's top-level SKILL.md with its front-matter name set to the slug
// of `name`, or none when it already carries that name.
std::expected<std::optional<std::string>, RpcError> read_skill_document(const zevaved_contracts::Bundle& bundle,
                                                                        std::string_view name);
// read_skill_document, and a rewritten document must parse: what the
// apply will install is checked when the review is made.
std::expected<void, RpcError> check_skill_document(const zevaved_contracts::Bundle& bundle, std::string_view name);

// The new skill's folder, the library home's `.agents/skills/<slug>`, when
// nothing is there; name_taken DESTINATION_TAKEN_TEXT when anything is, a
// dangling link too.
std::expected<std::filesystem::path, RpcError> vacant_destination(const std::filesystem::path& library_home,
                                                                  std::string_view slug);

}  // namespace zevaved_host::service

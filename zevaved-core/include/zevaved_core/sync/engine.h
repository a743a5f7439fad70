#pragma once
// The cloud-sync engine of one host profile: bound to at most one signed-in
// account and device at a time, it loads that account's partition document
// at the start of every operation (`begin`), writes it back at the end
// (`persist`) and sends every request through its connection under its own
// guards (`send_checked`).
//
// One caller at a time: the host serialises every call. The only state
// shared across threads is the `generation` counter, which the host may move
// from another thread; an operation waiting for the service then gives up
// with `paused` instead of applying a reply that may belong to an earlier
// identity.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zevaved_core/engine.h"
#include "zevaved_core/manage/group_links.h"
#include "zevaved_core/install/review.h"
#include "zevaved_core/sync/clock.h"
#include "zevaved_core/sync/error.h"
#include "zevaved_core/sync/connection.h"
#include "zevaved_core/sync/hosted_operations.h"
#include "zevaved_core/sync/hosted_records.h"
#include "zevaved_core/sync/net.h"
#include "zevaved_core/sync/page.h"
#include "zevaved_core/sync/partition.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_platform/root.h"

namespace zevaved_core::sync {

inline constexpr std::string_view GROUPS_UNAVAILABLE_TEXT = "groups are not available on this service";
inline constexpr std::string_view NOT_SUBSCRIBED_HERE_TEXT = "not subscribed here";
inline constexpr std::string_view APPROVE_PLACEMENT_FIRST_TEXT = "approve a placement before connecting its skills";
inline constexpr std::string_view PLACEMENT_NOT_MANAGED_TEXT = "the placement is no longer managed here";
inline constexpr std::string_view EDITED_OR_REMOVED_TEXT = "{} was edited or removed locally";
inline constexpr std::string_view ENTRY_UNREADABLE_TEXT = "{}: {}";
inline constexpr std::string_view RETIRING_COLLECTIONS_FAILED_TEXT =
    "retiring the previous account's collections failed: {}";
inline constexpr std::string_view RETRYABLE_WITHOUT_RETRY_AFTER_TEXT = "retryable error without Retry-After";
inline constexpr std::string_view RETRY_AFTER_DISAGREES_TEXT = "Retry-After header disagrees";
inline constexpr std::string_view UNEXPECTED_RETRYABLE_CODE_TEXT = "unexpected retryable code {}";
inline constexpr std::string_view SERVICE_ANSWERED_TEXT = "the service answered {}";
inline constexpr std::string_view GET_RETURNED_TEXT = "GET {} returned {}";

// --- Local bindings and their checks --------------------------------------
inline constexpr std::string_view UNKNOWN_LOCAL_SKILL_TEXT = "unknown local skill {}";
inline constexpr std::string_view ROOT_REFUSED_TEXT = "{}: {}";
inline constexpr std::string_view ROOTS_OVERLAP_STATE_TEXT = "library roots and engine state must not overlap";
inline constexpr std::string_view NOT_APPROVED_ROOT_TEXT = "{} is not an approved library root";
inline constexpr std::string_view ROOT_REPLACED_REBIND_TEXT = "{} was replaced; rebind the root first";
inline constexpr std::string_view NO_LOCAL_IDENTITY_TEXT = "the mapped skill has no local identity";
inline constexpr std::string_view SKILL_MOVED_TEXT = "the mapped skill moved; approve its new location";
inline constexpr std::string_view LIBRARY_ROOT_REPLACED_TEXT = "the library root was replaced";
inline constexpr std::string_view FOLDER_REPLACED_TEXT = "the mapped folder was replaced or removed";
inline constexpr std::string_view NOT_SYNCED_HERE_TEXT = "not synced here";
inline constexpr std::string_view STOPPED_BY_USER = "stopped_by_user";

// --- Enrollment and queued edits --------------------------------------------
// Filled with "all 2 files" or "1 file", then "120 bytes" or "1 byte".
inline constexpr std::string_view UPLOAD_DESCRIPTION_TEXT =
    "Upload {} ({}) privately to this account. Scripts retain their executable bit. Source and "
    "license are included as shown; no agent activation is implied.";
inline constexpr std::string_view NOT_SYNCED_TEXT = " Not synced: {}.";
inline constexpr std::string_view SYNC_STATE_UNREADABLE_TEXT = "sync state cannot be read: {}";
inline constexpr std::string_view SYNCS_WITH_ANOTHER_ACCOUNT_TEXT =
    "this folder already syncs with another account; stop syncing it there first";
inline constexpr std::string_view CHANGED_OR_SYNCED_TEXT = "the skill changed or is already synced; review again";
inline constexpr std::string_view WORK_IN_PROGRESS_TEXT = "unknown skill, or it has work in progress";
inline constexpr std::string_view INVALID_REFERENCE_TEXT = "invalid reference";
inline constexpr std::string_view RESTORE_BEFORE_RESOLVING_TEXT = "restore the skill before resolving its conflicts";
inline constexpr std::string_view SKILL_DELETED_TEXT = "the skill is deleted";
inline constexpr std::string_view SKILL_CHANGED_TEXT = "the skill changed; review again";
// Kill point of crash tests: an enrolled bundle's snapshot is stored, the
// partition that queues its upload is not.
inline constexpr std::string_view ENROLL_SNAPSHOT_STORED_POINT = "enroll-snapshot-stored";

// --- Installation, cloud revisions applied here, local edits ---------------
inline constexpr std::string_view SKILL_NOT_ACTIVE_TEXT = "the skill is not active";
inline constexpr std::string_view RESERVED_NAME_TEXT = "{} is reserved by another skill record";
inline constexpr std::string_view NOT_OWN_FOLDER_TEXT =
    "{} already exists and is not this skill's synced folder; choose an empty name";
inline constexpr std::string_view UNSENT_CHANGES_TEXT = "this skill has unsent or uncertain changes";
inline constexpr std::string_view NEWER_REVISION_TEXT = "a newer revision arrived; review again";
inline constexpr std::string_view NO_LONGER_VACANT_TEXT = "the destination is no longer vacant";
inline constexpr std::string_view LOCAL_FOLDER_CHANGED_TEXT = "the local folder changed after review";
inline constexpr std::string_view DESTINATION_CHANGED_TEXT = "the destination changed after review";
inline constexpr std::string_view INSTALLED_NO_IDENTITY_TEXT = "the installed folder has no local identity";
inline constexpr std::string_view APPLY_WITHOUT_SKILL_TEXT = "apply without a skill";
inline constexpr std::string_view COPY_NO_IDENTITY_TEXT = "the copy has no local identity";
inline constexpr std::string_view COPY_WITHOUT_METADATA_TEXT = "copy without metadata";
inline constexpr std::string_view GIT_CHECKOUT_DETAIL_TEXT =
    "This skill is a git checkout; update it with git. Changes from your other devices aren't applied here.";
inline constexpr std::string_view EDITED_LOCALLY_TEXT = "edited locally since the last sync";
inline constexpr std::string_view UNSENT_FIRST_UPLOAD_TEXT = "an unsent first upload cannot be replaced";
inline constexpr std::string_view OWNERSHIP_CHANGED = "local_ownership_or_bundle_changed";
inline constexpr std::string_view UNRESOLVED_LOCAL_DECISION = "unresolved_local_decision";
inline constexpr std::string_view CLOUD_DELETED = "cloud_deleted";
// Kill points of crash tests: the pending apply is stored and nothing is
// written yet; the engine installed the folder and the record is not stored.
inline constexpr std::string_view INSTALL_PENDING_STORED_POINT = "install-pending-stored";
inline constexpr std::string_view INSTALL_APPLIED_POINT = "install-applied";

// Writing one cloud skill's current revision into a folder of a library
// root, as the user (or a sync pass) reviewed it. Held in memory only.
struct InstallationReview {
  wire::Account account;  // the account and device the review was made for
  wire::CloudSkill skill;
  zevaved_contracts::Bundle bundle;  // the revision to write
  std::string root;                  // the library root's canonical path
  std::string name;                  // spelled as an entry on disk matching it ignoring case
  // All three present when the destination is the skill's own bound folder
  // (its content is replaced), all absent when it is vacant.
  std::optional<partition::LocalBinding> expected_local;
  std::optional<std::string> expected_local_hash;
  std::optional<zevaved_contracts::Bundle> replaced_bundle;
};

// What an upload of a local folder would send, as the user reviewed it: for
// enrolling a skill into sync and for an edit of a synced one. Held in
// memory only.
struct EnrollmentReview {
  wire::Account account;  // the account and device the review was made for
  partition::LocalBinding local;
  zevaved_contracts::Bundle bundle;
  wire::Metadata metadata;
  std::vector<std::string> not_synced;  // the entries the bundle leaves out
  std::int64_t reviewed_at = 0;         // ms since the epoch

  // The one line the user approves.
  std::string description() const;
};

// What the engine reports of itself; reads memory only.
struct StatusSummary {
  std::optional<wire::Account> account;
  bool sync_stopped = false;
  std::optional<std::string> failure_code;
  std::optional<std::int64_t> next_attempt_at;    // ms since the epoch
  std::optional<std::int64_t> last_completed_at;  // ms since the epoch
  // The mappings merged with the cloud library, by cloud skill id.
  std::vector<partition::SkillState> skills;
  std::vector<wire::CloudSkill> cloud;  // by skill id
  std::vector<partition::PendingOperation> pending;
  std::vector<partition::PendingOperation> retained;
};

// --- The cloud library: change feed and snapshot -----------------------------
inline constexpr std::string_view NO_CHANGE_CURSOR_TEXT = "no change cursor";
inline constexpr std::string_view CHANGE_PAGE_TEXT = "change page";
inline constexpr std::string_view CHANGE_SEQUENCE_TEXT = "change sequence";
inline constexpr std::string_view UNKNOWN_EVENT_KIND_TEXT = "unknown event kind {}";
inline constexpr std::string_view EVENT_VERSION_TEXT = "event version";
inline constexpr std::string_view CHANGED_SKILL_TEXT = "changed skill";
inline constexpr std::string_view CHANGE_PAGE_BUDGET_TEXT = "change page budget";
inline constexpr std::string_view SNAPSHOT_PAGE_TEXT = "snapshot page";
inline constexpr std::string_view SNAPSHOT_CHANGED_TEXT = "snapshot changed between pages";
inline constexpr std::string_view SNAPSHOT_CURSOR_REPEATED_TEXT = "snapshot cursor repeated";
inline constexpr std::string_view SNAPSHOT_SKILLS_TEXT = "snapshot skills";
inline constexpr std::string_view SNAPSHOT_PAGE_BUDGET_TEXT = "snapshot page budget";
// Kill points of crash tests, reached right after a page was stored.
inline constexpr std::string_view FEED_PAGE_STORED_POINT = "feed-page-stored";
inline constexpr std::string_view SNAPSHOT_PAGE_STORED_POINT = "snapshot-page-stored";
// The most deferred notifications a partition keeps.
inline constexpr std::size_t MAX_DEFERRED_NOTIFICATIONS = 10'000;

// A fetched skill event without its version: protocol "event version".
SyncError event_version_error();
// A feed or snapshot cursor: the one page-cursor rule of the service.
using hosted::valid_cursor;

// --- Pushing queued operations and reading their replies --------------------
inline constexpr std::size_t QUEUE_STEP_BUDGET = 1024;
inline constexpr std::string_view QUEUE_STEP_BUDGET_TEXT = "queue step budget";
inline constexpr std::string_view QUEUED_SNAPSHOT_TEXT = "queued snapshot {}: {}";
inline constexpr std::string_view QUEUED_SNAPSHOT_DAMAGED_TEXT = "queued snapshot {} is damaged";
inline constexpr std::string_view QUEUED_OPERATION_INCOMPLETE_TEXT = "queued operation {} is incomplete";
inline constexpr std::string_view RECEIPT_MISMATCH_TEXT =
    "the operation receipt does not match this intent or has expired";
inline constexpr std::string_view BASE_MISMATCH_WITH_CANDIDATE_TEXT = "base_mismatch with a candidate";
inline constexpr std::string_view UNEXPECTED_REPLY_TEXT = "unexpected {} for {} step {}";
inline constexpr std::string_view UPLOAD_MISMATCH_TEXT = "upload status does not match the intent";
inline constexpr std::string_view NO_LOCAL_FOLDER_TEXT = "no local folder";
inline constexpr std::string_view CONFLICT_WITHOUT_CANDIDATE_TEXT = "conflict without a retained candidate";
inline constexpr std::string_view CANDIDATE_NOT_THIS_REVISION_TEXT = "conflict candidate is not this revision";
inline constexpr std::string_view CANDIDATE_BYTES_DIFFER_TEXT = "retained candidate bytes differ";
// Reasons the push itself places in a blocked operation.
inline constexpr std::string_view AMBIGUOUS_OPERATION = "ambiguous_operation_requires_review";
inline constexpr std::string_view OPERATION_RECEIPT_REVIEW = "operation_receipt_requires_review";
inline constexpr std::string_view INCOMPLETE_OPERATION = "incomplete_operation_requires_review";
// Kill points of crash tests: a step marked uncertain is stored; its reply
// arrived and is not read yet; the reply is recorded and not stored yet.
inline constexpr std::string_view PUSH_UNCERTAIN_STORED_POINT = "push-uncertain-stored";
inline constexpr std::string_view PUSH_REPLIED_POINT = "push-replied";
inline constexpr std::string_view PUSH_RECORDED_POINT = "push-recorded";

// The `expectedBase` member of a write: {"revisionId": id or null,
// "version": n}.
zevaved_contracts::json::Value expected_base(const wire::Base& base);
// Protocol "unexpected skill for <kind> step <step>".
SyncError unexpected_skill(const partition::PendingOperation& op);
// The upload session answers this operation: its ids, a status among
// "pending", "complete" and "finalized", and distinct missing indices below
// the file count; protocol "upload status does not match the intent"
// otherwise.
std::expected<void, SyncError> check_upload(const wire::Upload& upload, const partition::PendingOperation& op,
                                            std::size_t file_count);
// A refusal as the JSON kept in a receipt.
std::string remote_error_json(const wire::RemoteError& error);
// Whether the bundle's manifest hash is not `hash`.
bool bundle_hash_differs(std::string_view hash, const zevaved_contracts::Bundle& bundle);

// --- The sync pass -----------------------------------------------------------
// Who asked for a pass: only a scheduled one waits for `next_attempt_at`.
enum class Trigger { Manual, Scheduled };
inline constexpr std::string_view SNAPSHOT_INCOMPLETE_TEXT = "snapshot incomplete";
// Seconds between passes after a success, and the longest retry base.
inline constexpr std::int64_t PASS_INTERVAL_MS = 60'000;
inline constexpr std::uint32_t MAX_RETRY_COUNT = 7;

// --- Retained operations and recovery -----------------------------------
inline constexpr std::string_view ONLY_BLOCKED_RETAINED_TEXT = "only a blocked operation can be retained";
inline constexpr std::string_view NO_BYTES_TEXT = "no bytes for that operation";
inline constexpr std::string_view NOT_VACANT_TEXT = "{} is not vacant";
inline constexpr std::string_view OLD_PARTITION_CHANGED_TEXT = "the old partition changed; review again";
inline constexpr std::string_view NO_CONTENT_OPERATION_TEXT = "no such content operation";
inline constexpr std::string_view INCOMPLETE_OPERATION_TEXT = "incomplete operation";
inline constexpr std::string_view NO_MATCHING_REVISION_TEXT = "the service holds no matching accepted revision";
inline constexpr std::string_view REVISION_BYTES_TEXT = "revision bytes";
inline constexpr std::string_view SKILL_TEXT = "skill";
inline constexpr std::string_view RETAINED_BY_USER = "retained_by_user";
inline constexpr std::string_view ACCEPTED_REVISION_VERIFIED = "accepted_revision_verified";
inline constexpr std::string_view NEW_DEVICE_REQUIRES_REVIEW = "new_device_requires_review";
// Kill points of crash tests: a recovery copy's pending apply is stored and
// nothing is written yet; the copy is written and its record not stored;
// the old partition is archived and its replacement not stored.
inline constexpr std::string_view COPY_PENDING_STORED_POINT = "copy-pending-stored";
inline constexpr std::string_view COPY_APPLIED_POINT = "copy-applied";
inline constexpr std::string_view DEVICE_ARCHIVED_POINT = "device-archived";

// The content of a queued or retained operation, to write into a vacant
// folder as a separate skill enrolled anew. Held in memory only.
struct RecoveryCopyReview {
  wire::Account account;
  std::string operation_id;
  zevaved_contracts::Bundle bundle;
  wire::Metadata metadata;  // `copiedFromSkillId` names the operation's skill
  std::string root;
  std::string name;
};

// Replacing a partition made for another device of the same account: the
// old document is archived and its unsent work kept as retained. Held in
// memory only.
struct DeviceRecoveryReview {
  wire::Account previous_account;
  wire::Account new_account;
  std::vector<partition::PendingOperation> preserved_operations;  // queue, then retained
  std::vector<partition::SkillState> local_skills;                // by skill id
  std::string state_digest;  // SHA-256 of the stored document, lowercase hexadecimal
};

// An engine error as recovery_required "<kind text>: <message>".
SyncError as_recovery_required(const Error& error);

// The refusal of a skill id that names no skill of the loaded partition.
inline constexpr std::string_view UNKNOWN_SKILL_TEXT = "unknown skill";

class SyncEngine {
 public:
  // `generation` is shared with the host, which may move it from any thread.
  SyncEngine(Engine engine, std::string issuer, std::unique_ptr<net::Transport> transport,
             std::unique_ptr<net::Credentials> credentials, std::unique_ptr<Clock> clock,
             std::shared_ptr<std::atomic<std::uint64_t>> generation);
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  Engine& engine() { return engine_; }
  const std::string& issuer() const { return issuer_; }

  // --- Lifecycle ---------------------------------------------------------
  // Binds the engine to the signed-in identity (none: detaches), reloading
  // everything even for the identity already attached. account_mismatch for
  // ids that are not canonical and for a stored document of another device;
  // the engine then stays detached.
  std::expected<void, SyncError> attach(const std::optional<wire::Account>& identity);
  // Retires the account's group placements, moves `generation` and forgets
  // the identity and its partition; the stored partition stays.
  void sign_out();
  // Reloads the attached account's stored partition: the starting point of
  // every operation. account_required when no one is attached.
  std::expected<void, SyncError> begin();
  // Writes the loaded partition, only when it belongs to the attached
  // identity; account_mismatch otherwise, with nothing written.
  std::expected<void, SyncError> persist();
  std::expected<wire::Account, SyncError> partition_identity() const;
  StatusSummary status() const;
  // recovery_required while an interrupted library operation awaits
  // recovery: nothing sync does may touch local state then.
  std::expected<void, SyncError> require_no_incomplete_journal();
  // Leaving the attached identity's groups on this computer: deactivates
  // every placement of its account and device, stops each of its
  // collections (the first failed stop is returned after all were tried),
  // then retires the group links. Without a failed stop,
  // `group_detach_requires_recovery` tells whether that retirement failed;
  // it is not returned. Nothing to do without an attached identity.
  std::expected<void, SyncError> retire_groups();
  // Records the library home (every link resolved) and retires the group
  // links; a failure to retire only sets `group_detach_requires_recovery`.
  std::expected<void, SyncError> set_library_home(const std::filesystem::path& home);

  // --- Reading one cloud skill ------------------------------------------
  // Protocol UNKNOWN_SKILL_TEXT unless the id is canonical and a cloud skill
  // or a mapping of the loaded partition.
  std::expected<void, SyncError> require_known_skill(std::string_view skill_id) const;
  // One page of the skill's stored revisions or of its open conflicts, from
  // the start or from the cursor of the page before. A page of more than
  // 100 items, or with one item of another skill, with an id that is not
  // canonical or (revisions) made by another account, is refused whole.
  // Nothing is stored.
  std::expected<Page<wire::Revision>, SyncError> history(std::string_view skill_id,
                                                         const std::optional<std::string>& cursor);
  std::expected<Page<wire::Conflict>, SyncError> conflicts(std::string_view skill_id,
                                                           const std::optional<std::string>& cursor);

  // --- Downloading one revision ------------------------------------------
  // The revision's bundle, every byte checked against the manifest whose
  // bundle hash both the revision record and the manifest reply state. Both
  // ids must be canonical (nothing is sent otherwise) and the record must be
  // the revision asked for, made by the attached account, "accepted" or
  // "conflict". Files are read one after the other; a move of `generation`
  // ends the download with `paused` after the reply in flight. Nothing is
  // stored: a failure leaves only the error.
  std::expected<zevaved_contracts::Bundle, SyncError> fetch_revision(std::string_view skill_id,
                                                                     std::string_view revision_id);
  // `fetch_revision` of a skill the reloaded partition knows ("unknown
  // skill" with nothing sent otherwise).
  std::expected<zevaved_contracts::Bundle, SyncError> revision_bundle(std::string_view skill_id,
                                                                      std::string_view revision_id);

  // --- A skill's failure ---------------------------------------------------
  // The one way a phase notes or forgets a failure of one skill in its
  // mapping; both change the loaded partition in memory only (the caller
  // persists) and do nothing for a skill without a mapping. A conflict or a
  // skill awaiting recovery keeps its own record unless that record is
  // itself only a "git_checkout" or "unsupported_entry" failure.
  void record_failure(std::string_view cloud_id, std::string_view code, std::string_view detail);
  // Forgets the failure only when it has this code; a failed skill or one
  // awaiting recovery is installed again.
  void clear_failure(std::string_view cloud_id, std::string_view code);

  // --- The cloud library: change feed and snapshot ---------------------------
  // Brings the cloud view up to date from the change feed, from the stored
  // cursor, at most 100 pages a call; every page that passes its checks is
  // stored (cloud view, deferred notifications, cursor, last sequence)
  // before the next is asked for. Personal skill events are fetched and
  // checked; every other known event is kept as a deferred notification,
  // the oldest dropped past 10,000 (the group state then loses continuity).
  // Needs the partition loaded by `begin`.
  std::expected<void, SyncError> pull_changes();
  // Carries one cloud skill record into its mapping (in memory): the desired
  // revision, and for an enabled skill a conflict while one of its queued
  // operations is blocked, or, for a deleted skill, "cloud_deleted" on its
  // queued operations other than restores and uncertain ones.
  void note_cloud_skill(const wire::CloudSkill& skill);
  // Rebuilds the cloud view from a full snapshot, page by page; each page is
  // staged and stored so that a later call resumes from its `next` cursor.
  // The last page replaces the cloud view, memberships, subscriptions and
  // change cursor, is adopted, and the change feed then runs from there.
  std::expected<void, SyncError> pull_snapshot();
  // Reconciles the queue and the mappings with a cloud view just filled from
  // a snapshot (in memory).
  void adopt_snapshot();

  // --- Local bindings (reads only) ---------------------------------------
  // Where the engine records the local skill now: local_conflict "unknown
  // local skill {}" when it records nothing.
  std::expected<partition::LocalBinding, SyncError> local_skill_binding(std::string_view local_id);
  // The local id recorded for exactly this folder name in exactly this root.
  std::expected<std::optional<std::string>, SyncError> local_id_at(const std::filesystem::path& root,
                                                                   std::string_view name);
  // The opened root of an approved library root that does not overlap the
  // engine's state folder and is still the folder that was approved.
  std::expected<zevaved_platform::Root, SyncError> open_library_root(const std::filesystem::path& path);
  // The binding's opened root, once the database still records the skill
  // where the binding says and the root and the folder on disk are still the
  // recorded ones.
  std::expected<zevaved_platform::Root, SyncError> check_binding(const partition::LocalBinding& binding);
  // The bound folder's current bundle and the entries left out of it. The
  // binding is checked before and after the read, so that a folder swapped
  // during the read is never taken for the bound one.
  std::expected<zevaved_platform::BundleReport, SyncError> bound_bundle_reporting(
      const partition::LocalBinding& binding);
  std::expected<zevaved_contracts::Bundle, SyncError> bound_bundle(const partition::LocalBinding& binding);

  // --- How a synced skill relates to this computer -----------------------
  // Accepts the place the engine now records for the mapped skill's local id
  // after the engine moved or renamed it; that place must pass every binding
  // check and read as a bundle.
  std::expected<void, SyncError> approve_local_binding(std::string_view cloud_id);
  // Stops syncing the skill here: its mapping stays, disabled and stopped,
  // and its queued operations are held back as "stopped_by_user".
  std::expected<void, SyncError> stop_sync(std::string_view cloud_id);

  // --- Enrollment and queued edits ---------------------------------------
  // What enrolling the local skill would upload; changes nothing. An
  // already synced skill can be reviewed: `enroll` refuses it.
  std::expected<EnrollmentReview, SyncError> review_enrollment(std::string_view local_id,
                                                               const wire::Metadata& metadata);
  // Maps a new cloud skill to the reviewed folder and queues its upload,
  // once the account, the other accounts' bindings and the folder's content
  // are still as reviewed. Returns the new cloud skill id.
  std::expected<std::string, SyncError> enroll(const EnrollmentReview& review);
  // Stores the bundle's snapshot and appends its upload to the loaded
  // partition's queue: one key per request (create, each file, finish).
  // Does not store the partition.
  std::expected<void, Error> queue_content_operation(std::string_view cloud_id,
                                                     const zevaved_contracts::Bundle& bundle, const wire::Base& base,
                                                     const wire::Metadata& metadata);

  // Each queues one operation on the cached cloud skill, based on its cached
  // version, stores the partition and returns the operation's id.
  std::expected<std::string, SyncError> resolve_conflict(std::string_view cloud_id, std::string_view conflict_id,
                                                         const std::optional<wire::Metadata>& metadata);
  std::expected<std::string, SyncError> restore_revision(std::string_view cloud_id, std::string_view revision_id,
                                                         const std::optional<wire::Metadata>& metadata);
  std::expected<std::string, SyncError> delete_from_cloud(std::string_view cloud_id);
  std::expected<std::string, SyncError> rename_cloud_skill(std::string_view cloud_id, const wire::Metadata& metadata);
  std::expected<std::string, SyncError> discard_cloud_conflict(std::string_view cloud_id,
                                                               std::string_view conflict_id);
  // Queues the reviewed content of a synced skill's bound folder as its next
  // revision, moving the skill's blocked leftovers to the retained list
  // first and enabling its mapping again.
  std::expected<std::string, SyncError> queue_reviewed_edit(std::string_view cloud_id,
                                                            const EnrollmentReview& review);
  // A copy of the cached cloud skill, when it is known, canonical and has no
  // unblocked operation queued.
  std::expected<wire::CloudSkill, SyncError> cloud_skill_for_edit(std::string_view cloud_id);
  // Appends an operation of a kind other than `content` and stores the
  // partition.
  std::expected<std::string, SyncError> queue_cloud_operation(partition::PendingOperationKind kind,
                                                              std::string_view cloud_id, const wire::Base& base,
                                                              const std::optional<wire::Metadata>& metadata,
                                                              const std::optional<std::string>& reference);
  // Moves the skill's blocked, settled operations from the queue to the end
  // of the retained list, unchanged (in memory).
  void retain_blocked_operations(std::string_view cloud_id);

  // --- The sync pass ------------------------------------------------------
  // One pass for the attached account: local edits, pull (feed, or a
  // snapshot when continuity was lost), push, cloud revisions applied here,
  // the acknowledgement. A pass that decides not to run succeeds. A whole
  // pass failure is recorded (retry schedule or stop) and returned; a move
  // of `generation` ends it with paused and records nothing.
  std::expected<void, SyncError> synchronize(Trigger trigger);
  // Queues an acknowledgement of the current change cursor unless one is
  // queued already or there is nothing to acknowledge; stores the partition
  // when it queued one.
  std::expected<void, SyncError> queue_acknowledgement();

  // --- Installation, cloud revisions applied here, local edits ----------
  // Reads the skill and its current revision from the service and plans to
  // write it into `name` of the library root; writes nothing.
  std::expected<InstallationReview, SyncError> review_installation(std::string_view skill_id,
                                                                   const std::filesystem::path& root,
                                                                   std::string_view name);
  // The destination rules for writing `bundle` of `skill` there. Needs the
  // partition loaded; writes nothing.
  std::expected<InstallationReview, SyncError> installation_review(wire::CloudSkill skill,
                                                                   zevaved_contracts::Bundle bundle,
                                                                   const std::filesystem::path& root,
                                                                   std::string_view name);
  // Carries out a reviewed installation once no unblocked operation of the
  // skill is queued.
  std::expected<void, SyncError> approve_installation(const InstallationReview& review);
  // Writes the reviewed revision through the engine's journaled install:
  // the pending apply is stored before the disk is touched, and a failed
  // install is settled before its error is returned. Needs the partition
  // loaded.
  std::expected<void, SyncError> apply_installation(const InstallationReview& review);
  // Rewrites the mapping from the engine's record of the installed folder
  // (in memory).
  std::expected<void, SyncError> record_installed_apply(const partition::PendingApply& pending);
  // Binds a written recovery copy and queues its first upload (in memory).
  std::expected<void, SyncError> record_recovery_copy(std::string_view copy_id,
                                                      const partition::PendingApply& pending);
  // Finishes or forgets every pending apply from the engine's review and
  // operation rows, after recovering interrupted installs; stores the
  // partition when there was one.
  std::expected<void, SyncError> settle_pending_applies();
  // The engine's install review of writing the bundle into `name` of `root`.
  std::expected<install::InstallReview, Error> review_bundle_install(zevaved_contracts::Bundle bundle,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view name);
  // Brings every enabled, bound, idle skill's folder to its current cloud
  // revision; per-skill problems are recorded on the skill. Ends early only
  // with paused, a service or network error, interrupted library work or a
  // failed store.
  std::expected<void, SyncError> apply_cloud_revisions();
  // Queues the upload of every bound folder whose content differs from what
  // was last synced and nothing already covers (in memory; the caller
  // persists). Problems stay with their skill.
  void detect_local_edits();

  // --- Pushing queued operations and reading their replies ---------------
  // Sends the loaded partition's unblocked operations (only acknowledgements
  // when asked), one request per step, each step marked uncertain and stored
  // before it leaves and settled through the service's receipt before it is
  // sent again. At most 1024 steps a call. Needs the partition loaded by
  // `begin`.
  std::expected<void, SyncError> push_operations(bool acknowledgements_only);
  // Checks that a step's reply answers exactly that step and records what it
  // accepts (in memory; the push stores). `bundle` is the operation's loaded
  // bundle, for content operations only. Changes nothing on failure.
  std::expected<void, SyncError> read_operation_reply(const net::HttpResponse& reply,
                                                      const partition::PendingOperation& op,
                                                      const zevaved_contracts::Bundle* bundle);
  // A refused final content step whose upload the service kept as a
  // conflict candidate: stores the candidate's bundle, refreshes the skill,
  // blocks the operation at `index` and stores the partition.
  std::expected<void, SyncError> retain_conflict_candidate(const wire::RemoteError& refusal,
                                                           const partition::PendingOperation& op, std::size_t index);
  // A conflict of the skill settled at the service (its resolve or discard
  // accepted) settles the upload that hit it, in memory: see replies.cpp.
  // `made_current` is the revision a resolve made current and the hash of
  // its bundle; none for a discard.
  void settle_conflict_upload(std::string_view skill_id, std::string_view conflict_id,
                              const std::optional<std::pair<wire::Base, std::string>>& made_current);
  // The conflict a queued upload met, as its stored 409 names it: none for
  // an operation not blocked by one.
  std::optional<std::string> conflict_met(const partition::PendingOperation& op) const;
  // A conflict settled elsewhere (on another computer, or by the service)
  // holds no upload here: for each skill whose upload waits on a conflict,
  // the skill's conflict list is read, and an upload whose conflict is no
  // longer open there is settled as a discard settles it. A list that
  // cannot be read now leaves the conflict as it is, for the next pass.
  // Needs the partition loaded by `begin`; stores it when something changed.
  std::expected<void, SyncError> follow_settled_conflicts();
  // Ties an accepted content revision to the skill's local folder; every
  // outcome lands in the skill's state.
  void record_accepted_revision(std::string_view skill_id, const wire::Base& base, std::string_view bundle_hash,
                                std::string_view revision_id);

  // --- Retained operations and recovery ---------------------------------
  // Moves a blocked queued operation to the end of the retained list and
  // stops its skill's mapping.
  std::expected<void, SyncError> retain_without_retry(std::string_view operation_id);
  // A copy of the operation with this id, queued or else retained.
  std::optional<partition::PendingOperation> pending_operation(std::string_view operation_id) const;
  // Writes nothing.
  std::expected<RecoveryCopyReview, SyncError> review_recovery_copy(std::string_view operation_id,
                                                                    const std::filesystem::path& root,
                                                                    std::string_view name,
                                                                    const wire::Metadata& metadata);
  // Writes the copy through the journaled install (its pending apply stored
  // first, settled on failure), binds it and queues its first upload.
  // Returns the copy's new cloud skill id.
  std::expected<std::string, SyncError> approve_recovery_copy(const RecoveryCopyReview& review);
  // Only on a detached engine; writes nothing.
  std::expected<DeviceRecoveryReview, SyncError> review_device_recovery(std::string_view account_id,
                                                                        std::string_view device_id);
  // Archives the old document, stores its replacement for the new device and
  // attaches the engine to it.
  std::expected<void, SyncError> approve_device_recovery(const DeviceRecoveryReview& review);
  // Settles a queued content upload from the matching accepted revision at
  // the service; the operation then waits in the retained list.
  std::expected<void, SyncError> reconcile_content_operation(std::string_view operation_id);

  // --- Groups and their agent links --------------------------------------
  // The start of every group operation: the groups gate (unavailable),
  // `begin`, then paused.
  std::expected<void, SyncError> group_preamble();
  // Paused when `generation` moved since `seen` was read: a reply that
  // arrived meanwhile may answer an earlier identity and is discarded.
  std::expected<void, SyncError> check_generation(std::uint64_t seen) const;
  // Queues a write for the collection under a fresh id (also its
  // idempotency key) and stores it; returns the id. busy, with nothing
  // stored, when the queue is full or the collection already has a write
  // waiting. A failed store leaves the entry in the loaded partition.
  std::expected<std::string, SyncError> queue_group_operation(const groups::CollectionKey& key, std::string_view kind,
                                                              zevaved_contracts::json::Value body);
  // Finishes the queued operation as "receipt_requires_review" and stores it.
  std::expected<void, SyncError> hold_operation_for_review(std::string_view operation_id);
  // Ends the use of a collection here: marks it stopped (no approval, no
  // failure, no pending apply), finishes every queued write for it as
  // "subscription_stopped" and deactivates its placement row, all stored in
  // one transaction (on failure nothing is stored and the loaded partition
  // is as before); then disconnects its skills from the agents. An unknown
  // collection is left alone.
  std::expected<void, SyncError> mark_collection_stopped(const groups::CollectionKey& key);
  // Brings the agent links of the collection with this key text in line
  // with its state, under the library home; a failure to link is recorded
  // in its `notConnected`, not returned. Stores only a changed connection.
  std::expected<void, SyncError> connect_collection_agents(std::string_view key_text);
  // The host method `groups.stopLocally`: the groups gate, `begin`, no
  // library journal awaiting recovery, a collection kept here; then
  // `mark_collection_stopped`. The pause is not consulted.
  std::expected<void, SyncError> stop_collection_locally(const groups::CollectionKey& key);
  // The group state of this device as loaded in memory, for display. Never
  // fails and calls nothing remote; an apply left unfinished shows as
  // "interrupted".
  groups::GroupStatus group_status();
  // Connects the collection's owned entries for the agent choice (the given
  // one, else its stored one), or disconnects it when it is not approved,
  // is stopped or has no choice. Without a library home: its stored
  // connection, nothing touched.
  std::expected<manage::group_links::Connection, Error> link_collection_skills(
      const groups::LocalCollection& collection, const std::optional<manage::Agents>& choice);
  // The host method `groups.agents.set`: connects and stores the choice.
  std::expected<void, SyncError> set_collection_agents(const groups::CollectionKey& key, bool claude, bool codex);
  // The collection's placement is still active here, still its managed
  // root, and every owned entry (but those named in `skip`, lower-cased)
  // holds what was placed or what the release being applied puts there.
  std::expected<void, SyncError> check_placement_unchanged(const groups::LocalCollection& collection,
                                                           const std::set<std::string>* skip);
  // The bundle hash of the entry folder `name` of the placement; none when
  // nothing is there.
  std::expected<std::optional<std::string>, SyncError> current_bundle_hash(const std::filesystem::path& placement,
                                                                           std::string_view name);

  // --- Group shares and release attribution ------------------------------
  // Shares a revision of the member's skill with a group. The request is
  // stored among the pending shares before it is sent, and a pending one
  // for the same group, skill, revision and consent is sent again with its
  // stored ids; it stays pending after a retryable, paused or network
  // failure and is removed (and the partition stored) on any other outcome.
  std::expected<shares::SharedSkill, SyncError> share_skill(const shares::ShareRequest& request);
  // The member's own shares in the group, each read as a share object.
  std::expected<std::vector<zevaved_contracts::json::Value>, SyncError> group_shares(std::string_view group_id);
  // Withdraws a share; the reply must be that share, withdrawn, at a version
  // above the expected one. Records nothing: a retry sends the same
  // operation id again.
  std::expected<zevaved_contracts::json::Value, SyncError> withdraw_share(std::string_view group_id,
                                                                          std::string_view share_id,
                                                                          std::int64_t expected_version,
                                                                          std::string_view operation_id);
  // Downloads one release of the collection and verifies every byte against
  // the service's manifests and digests, within the whole collection's
  // staging budget (settled from the manifests before any file request).
  // Writes nothing; a move of `generation` after any request ends it with
  // paused.
  std::expected<groups::ReleaseContent, SyncError> fetch_collection_release(const groups::CollectionKey& key,
                                                                            std::string_view release_id);
  // Who owns each skill of a collection release, keyed by skill id.
  std::expected<zevaved_contracts::json::Value, SyncError> release_attribution(const groups::CollectionKey& key,
                                                                               std::string_view release_id);

  // --- Requests ----------------------------------------------------------
  // A reply the caller may use (2xx; with `accept_refusals`, also a 4xx
  // other than 401, 403 and 429 whose envelope says it is not retryable), or
  // the classified failure. A final 401 stops the partition's authorization
  // and stores it.
  std::expected<net::HttpResponse, SyncError> send_checked(const net::HttpRequest& request, bool accept_refusals);
  // The body of a 200 reply to a GET; any other status is a protocol
  // violation. A query name given twice keeps its last value.
  std::expected<std::string, SyncError> get(std::string_view path,
                                            const std::vector<std::pair<std::string, std::string>>& query = {});
  // `get` of the path without a query, its body read as one record through
  // `decode_response`. Defined for wire::CloudSkill, wire::OperationReceipt,
  // wire::Revision and zevaved_contracts::json::Value.
  template <class T>
  std::expected<T, SyncError> fetch_json(std::string_view path);

  // --- Hosted publication operations ------------------------------------
  // `begin`, then `fetch_hosted_source`.
  std::expected<hosted::HostedSource, SyncError> hosted_source(std::string_view skill_id,
                                                               std::string_view revision_id);
  // Fetches one accepted revision of the account's own active skill again
  // and verifies it end to end; a move of `generation` during any request
  // ends it with paused. Changes no local state.
  std::expected<hosted::HostedSource, SyncError> fetch_hosted_source(std::string_view skill_id,
                                                                     std::string_view revision_id);
  // Records a pending operation on the publication and stores the partition
  // before anything is sent; returns its id. Refused while an earlier
  // operation on the publication is unresolved; prunes settled history from
  // 128 operations down to 127 and refuses at 256 that cannot be pruned.
  std::expected<std::string, SyncError> record_hosted_operation(std::string_view kind,
                                                                std::string_view publication_id,
                                                                zevaved_contracts::json::Value body,
                                                                const hosted::HostedSource* source,
                                                                const std::optional<zevaved_contracts::json::Value>& draft);
  // `begin`, then the service's current draft of the publication.
  std::expected<zevaved_contracts::json::Value, SyncError> read_hosted_draft(std::string_view publication_id);
  // Checks the input and the source's generation, records the draft save
  // bound to the source, sends it and answers the draft as read again.
  std::expected<zevaved_contracts::json::Value, SyncError> save_hosted_draft(const hosted::HostedSource& source,
                                                                            const hosted::DraftInput& input,
                                                                            std::string_view publication_id,
                                                                            std::uint64_t expected_version);
  // The service's current draft of the publication, checked.
  std::expected<zevaved_contracts::json::Value, SyncError> fetch_current_draft(std::string_view publication_id);
  // A copy of the first logged operation with this id.
  std::expected<hosted::HostedOperation, SyncError> find_hosted_operation(std::string_view id) const;
  // Puts the record in place of the logged one with its id and stores the
  // partition; the previous record stays in memory when storing fails.
  std::expected<void, SyncError> replace_hosted_operation(hosted::HostedOperation operation);
  // Brings a recorded operation to a definite state: checks that it is still
  // justified, stores its in-doubt mark, sends it keyed by its id, records
  // and verifies the reply. Failures that need a person block it.
  std::expected<hosted::SentOperation, SyncError> send_hosted_operation(std::string_view id);
  // Settles an operation that did not complete normally from the service's
  // receipt, its kept reply and the current draft; answers its resolution.
  std::expected<std::string, SyncError> reconcile_hosted_operation(hosted::HostedOperation operation);
  std::expected<std::string, SyncError> resolve_hosted(std::string_view id);
  // Sends an operation without a blocking code again ("applied" on
  // success); reconciles a blocked one.
  std::expected<std::string, SyncError> retry_hosted(std::string_view id);
  // Settles the one operation of the publication and kind that `existing`
  // does not name.
  std::expected<hosted::SettledOperation, SyncError> settle_refused_hosted(std::string_view publication_id,
                                                                           std::string_view kind,
                                                                           const std::set<std::string>& existing);
  // Asks the service to review publishing the draft from the source and
  // answers the review, usable for 600 s from its request's send instant.
  std::expected<hosted::PublishReview, SyncError> review_hosted_publication(const zevaved_contracts::json::Value& draft,
                                                                            const hosted::HostedSource& source,
                                                                            bool acknowledge_unknown_fields);
  // Publishes exactly what was reviewed with a release id made for this
  // call; answers the release.
  std::expected<zevaved_contracts::json::Value, SyncError> publish_hosted(const hosted::PublishReview& review);
  // Withdraws the publication the draft belongs to; answers its draft as
  // read again.
  std::expected<zevaved_contracts::json::Value, SyncError> withdraw_hosted(const zevaved_contracts::json::Value& draft);
  // Where the publication lives on the service's site: its five address
  // members, checked.
  std::expected<zevaved_contracts::json::Value, SyncError> hosted_address(std::string_view publication_id);
  // The account's publications (at most 200, one request), each checked and
  // reduced to its eight summary members, in the service's order.
  std::expected<std::vector<zevaved_contracts::json::Value>, SyncError> my_publications();
  // A copy of the partition's hosted operation log, in log order.
  std::expected<std::vector<hosted::HostedOperation>, SyncError> hosted_operations();

  // --- State the host reads and sets -------------------------------------
  const std::optional<wire::Account>& account() const { return account_; }
  // The loaded partition: read only after a successful `begin` in the same
  // call (or right after `attach`).
  const std::optional<partition::Partition>& partition() const { return partition_; }
  std::optional<partition::Partition>& partition() { return partition_; }
  bool sync_stopped() const { return sync_stopped_; }
  void set_sync_stopped(bool stopped) { sync_stopped_ = stopped; }
  // Forgets the retry time a failed pass set, so that the next pass is not
  // held back by it.
  void clear_retry_not_before() { next_attempt_at_.reset(); }
  bool groups_available() const { return groups_available_; }
  // Losing groups moves `generation`, so that group work in flight ends
  // with paused; gaining them does not.
  void set_groups_available(bool available) {
    if (groups_available_ && !available) generation_->fetch_add(1);
    groups_available_ = available;
  }
  bool group_detach_requires_recovery() const { return group_detach_requires_recovery_; }
  void set_group_detach_requires_recovery(bool value) { group_detach_requires_recovery_ = value; }
  const std::optional<std::filesystem::path>& library_home() const { return library_home_; }
  std::uint64_t generation() const { return generation_->load(); }
  net::Connection& connection() { return connection_; }
  Clock& clock() { return *clock_; }
  // Whole seconds of the engine's clock; 0 before the epoch.
  std::int64_t now_seconds() { return clock_seconds(); }

 private:
  // Whole seconds of the engine's clock; 0 before the epoch.
  std::int64_t clock_seconds();
  // Forgets the identity and the partition.
  void detach();
  // The page of a listing of the skill: the GET and the page read; items
  // are checked by the caller. Needs the partition loaded.
  template <class T>
  std::expected<Page<T>, SyncError> read_page(std::string_view skill_id, std::string_view listing,
                                              const std::optional<std::string>& cursor);
  // A page of the skill's conflicts, every item checked to be the skill's.
  std::expected<Page<wire::Conflict>, SyncError> conflict_page(std::string_view skill_id,
                                                               const std::optional<std::string>& cursor);
  // `note_cloud_skill` given the positions in the queue of the skill's
  // operations.
  void note_cloud_skill(const wire::CloudSkill& skill, const std::vector<std::size_t>& operations);
  // The positions in the queue of every skill's operations, by skill id.
  std::map<std::string, std::vector<std::size_t>, std::less<>> queue_by_skill() const;

  // Settles an uncertain step through the service's receipt: true when the
  // step may be sent again, false when the operation at `index` is now
  // blocked. `seen` is the generation the push started with.
  std::expected<bool, SyncError> settle_step(const partition::PendingOperation& op, std::size_t index,
                                             const net::HttpRequest& request, std::uint64_t seen);
  // Records a refusal of a sent step: true when the push goes on with the
  // next operation, false when it ends with the refusal.
  std::expected<bool, SyncError> handle_refusal(const SyncError& error, const partition::PendingOperation& op,
                                                std::size_t index, std::uint64_t seen);

  // The body of `synchronize` after the guards that record nothing; `seen`
  // is the generation the pass started with. `forbidden_groups` tells
  // whether the group part was refused with "forbidden".
  std::expected<void, SyncError> run_pass(std::uint64_t seen, bool& forbidden_groups);
  // Records a failed pass and returns what the caller returns.
  SyncError record_pass_failure(SyncError failure, std::uint64_t seen);
  // Sets the retry time after a retryable failure (memory and partition).
  void schedule_retry(const SyncError& failure);

  // Steps after the first checks of `send_hosted_operation`; `seen` is the
  // generation the send started with.
  std::expected<hosted::SentOperation, SyncError> send_logged(const hosted::HostedOperation& op, std::uint64_t seen);
  // What a failed send leaves: paused when `generation` moved; otherwise the
  // first unfinished logged operation with the id is blocked when the
  // failure calls for a person, and the failure is answered.
  SyncError hosted_failure_exit(std::string_view id, SyncError failure, std::uint64_t seen);
  // The first logged operation with this id; none without one.
  hosted::HostedOperation* logged_operation(std::string_view id);

  // The loaded partition's mapping of the cloud skill; none without one.
  partition::SkillState* mapping(std::string_view cloud_id);

  Engine engine_;
  std::string issuer_;
  net::Connection connection_;
  std::unique_ptr<Clock> clock_;
  std::shared_ptr<std::atomic<std::uint64_t>> generation_;

  std::optional<wire::Account> account_;
  std::optional<partition::Partition> partition_;
  // The last stored document's bytes: its room is reused by the next store,
  // which the feed makes after every page.
  std::string document_;
  std::optional<std::filesystem::path> library_home_;
  std::optional<std::int64_t> next_attempt_at_;
  std::optional<std::string> failure_code_;
  std::uint32_t retry_count_ = 0;
  bool sync_stopped_ = false;
  bool groups_available_ = false;
  bool group_detach_requires_recovery_ = false;
};

namespace hosted {
// `valid_address` on the origin the engine serves (its issuer).
bool valid_address(const SyncEngine& engine, const zevaved_contracts::json::Value& value);
}  // namespace hosted

}  // namespace zevaved_core::sync

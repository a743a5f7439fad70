#pragma once
// What every group view sees of the account's collections at one moment, and
// the requests the views send back. The values are plain and immutable: the
// collection session adapter computes them afresh from the session on every
// read, and each view gets one of them and a send function. The builders
// turn the session's group reviews into display-ready reviews; the sharing
// and hosted views build file lists from their own bundles with the same
// types.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ruroz_native_account/group_session_types.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_installation_review.h"
#include "ruroz_skill_core/group_sync/group_local_collection.h"
#include "ruroz_skill_core/group_sync/group_recovery.h"
#include "ruroz_skill_core/group_sync/group_release.h"
#include "ruroz_skill_core/group_sync/group_sync_status.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

// One reviewed file with its content. Its identity is
// skillID "/" revisionID "/" path.
struct CollectionFilePresentation {
  std::string skillID;
  std::string revisionID;
  std::string installName;
  std::string path;
  std::int64_t size = 0;
  bool executable = false;
  std::optional<std::string> digest;      // the manifest's SHA-256
  std::string bytes;                      // the exact content
  std::optional<std::string> validation;  // the whole skill's validation, compact JSON

  std::string id() const { return skillID + "/" + revisionID + "/" + path; }
  // As the file is read: under its install name; a file that has none yet
  // (a bundle not installed anywhere) by its path alone.
  std::string shownPath() const { return installName.empty() ? path : installName + "/" + path; }
  // A bundle's files: its manifest entries paired with its contents by
  // position, up to the shorter list, each under the given identity and
  // validation text.
  static std::vector<CollectionFilePresentation> paired(const SyncBundle& bundle, const std::string& skillID,
                                                        const std::string& revisionID, const std::string& installName,
                                                        const std::optional<std::string>& validation);
  bool operator==(const CollectionFilePresentation&) const = default;
};

// One exact release (or any list of files) shown for reading.
struct CollectionVersionPresentation {
  static constexpr std::string_view validationUnavailable = "Validation unavailable";
  // After the title of the version this computer has.
  static constexpr std::string_view onThisComputerMark = " \u00b7 On this computer";

  std::string id;
  std::string label;
  std::vector<CollectionFilePresentation> files;
  std::string notes;
  // What is said for a file of it whose skill ID or install name is empty,
  // why it has none yet (a public release installs as an independent copy;
  // a shared skill's folder is named when it is placed): the file's row
  // then shows its path alone.
  std::string withoutSkillID;
  std::string withoutInstallName;
  // The files this computer has (its placed release, the local source of a
  // copy): its title says so.
  bool onThisComputer = false;

  // The release of a review under a label: every reviewed skill's manifest
  // entries paired with its contents up to the shorter list, skill by skill.
  static CollectionVersionPresentation release(const GroupReleaseReview& review, std::string label);
  bool operator==(const CollectionVersionPresentation&) const = default;
};

// What a recovery would replace and restore.
struct CollectionRecoveryDetail {
  std::filesystem::path destination;
  std::filesystem::path preservationDirectory;
  std::string journalID;
  std::vector<CollectionFilePresentation> currentFiles;
  std::vector<CollectionFilePresentation> restoredFiles;
  bool operator==(const CollectionRecoveryDetail&) const = default;
};

// One interrupted group change. Its identity is journalID.
struct CollectionRecoveryPresentation {
  static constexpr std::string_view notSupplied = "Not supplied by recovery API";
  static constexpr std::string_view recoveryTree = "Recovery tree";

  std::string journalID;
  bool requiresReview = false;
  std::vector<std::string> paths;
  std::string backupDirectory;
  std::optional<std::string> stagedDirectory;
  std::vector<std::string> preservedDirectories;
  std::optional<CollectionRecoveryDetail> review;  // only when a review is required and given
  std::optional<std::string> issue;

  static CollectionRecoveryPresentation make(const GroupRecoveryRecord& record,
                                             const std::optional<GroupRecoveryReview>& review,
                                             std::optional<std::string> issue);
  bool operator==(const CollectionRecoveryPresentation&) const = default;
};

// One collection row. Its identity is its key.
struct CollectionSummary {
  static constexpr std::string_view savedLocalStatus =
      "Saved local status; refresh this community for current metadata.";

  struct Owner {
    std::string name;   // the entry's install name
    std::string owner;  // who owns or shared it
    bool operator==(const Owner&) const = default;
  };

  GroupCollectionKey key;
  std::optional<std::string> communityName;
  std::optional<std::string> name;
  std::string description;
  std::optional<GroupLocalCollection> local;
  std::vector<GroupOperationStatus> operations;
  std::vector<Owner> owners;
  bool operator==(const CollectionSummary&) const = default;

  // "Not installed" without a local record; else the local status in words.
  std::string statusLabel() const;
  // The same words for a local status code.
  static std::string statusLabel(std::string_view status);
};

// What a group view asks for; the adapter turns each into a session call.
struct CollectionIntent {
  enum class Kind {
    select,
    reviewRelease,
    reviewSubscription,
    reviewInstallation,
    compare,
    reviewPersonalCopy,
    reviewStop,
    reviewUnsubscribe,
    reviewRecovery,
    approve,
    cancelReview,
    retry,
    signIn,
    resume,
    pause,
  };
  Kind kind;
  std::optional<GroupCollectionKey> key;  // the collection intents
  std::string id;                         // a journal id (reviewRecovery) or a review id (approve, cancelReview)

  static CollectionIntent of(Kind kind) { return {kind, std::nullopt, {}}; }
  static CollectionIntent of(Kind kind, GroupCollectionKey key) { return {kind, std::move(key), {}}; }
  static CollectionIntent of(Kind kind, std::string id) { return {kind, std::nullopt, std::move(id)}; }
  bool operator==(const CollectionIntent&) const = default;
};
using CollectionSend = std::function<void(const CollectionIntent&)>;

// One review ready to be shown with its consent controls. Its identity is id.
struct CollectionActionReview {
  enum class Action { subscribe, install, personalCopy, stop, unsubscribe, inspect, compare, rollback };
  static constexpr std::string_view stopNote = "All local files remain. No agent configuration is changed.";

  std::string id;  // the session review's id
  Action action = Action::inspect;
  std::optional<GroupCollectionKey> key;
  std::vector<CollectionVersionPresentation> versions;
  std::optional<std::string> destination;
  std::vector<GroupAgentMapping> mappings;
  std::optional<std::string> confirmedAgentEvidence;
  std::vector<std::string> notes;
  std::optional<CollectionRecoveryPresentation> recovery;

  static CollectionActionReview installation(const GroupInstallationReview& review,
                                             std::optional<std::string> confirmedAgentEvidence);
  static CollectionActionReview personalCopy(const GroupPersonalCopyReview& review);
  // The session's pending review as the views show it: `localDestination` is
  // this computer's destination of a stopped or unsubscribed collection,
  // `localRelease` the release this computer has placed of the collection.
  static CollectionActionReview project(const NativeCollectionReview& review,
                                        std::optional<std::string> localDestination,
                                        const std::optional<std::string>& localRelease = std::nullopt);
};

// Everything a group view shows about the account's collections.
struct CollectionPresentation {
  enum class Availability { ready, loading, empty, unavailable, signedOut, offline, paused };
  // The case names as text, and back; none for any other text.
  static std::string_view name(Availability availability);
  static std::optional<Availability> availabilityNamed(std::string_view name);

  Availability availability = Availability::ready;
  std::vector<CollectionSummary> collections;
  std::optional<GroupCollectionKey> selected;
  std::optional<std::string> error;
  // An approved action's request is queued for the next sync round.
  bool waiting = false;
  bool busy = false;
  std::optional<CollectionActionReview> review;
  std::vector<CollectionRecoveryPresentation> recovery;
  bool historyAvailable = true;

  // The first summary whose key is `selected`.
  const CollectionSummary* selectedSummary() const;
};

}  // namespace ruroz

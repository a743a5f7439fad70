#pragma once
// The two group changes a member reviews before anything changes on disk:
// recovering a change a journal left unfinished, and copying one skill of a
// placed collection into the member's own library. Immutable values, never
// written anywhere and never compared.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/group_sync/group_release.h"
#include "ruroz_skill_core/group_sync/group_tree_witness.h"
#include "ruroz_skill_core/sync/sync_bundle.h"
#include "ruroz_skill_core/sync/sync_types.h"

namespace ruroz {

// One file of a tree a recovery review shows.
struct GroupRecoveryFile {
  std::string path;  // relative to the tree
  std::string bytes;
  bool executable = false;
};

class GroupRecoveryReview {
 public:
  GroupRecoveryReview(SyncAccount account, std::string journalID, std::filesystem::path destination,
                      std::vector<GroupRecoveryFile> currentFiles, std::vector<GroupRecoveryFile> restoredFiles,
                      std::filesystem::path backupDirectory, std::filesystem::path preservationDirectory,
                      std::vector<std::string> parentAncestry, std::vector<std::string> journalAncestry,
                      std::optional<GroupTreeWitness> currentWitness, std::optional<GroupTreeWitness> backupWitness,
                      std::string currentHash, std::string backupHash, std::string journalHash)
      : account_(std::move(account)),
        journalID_(std::move(journalID)),
        destination_(std::move(destination)),
        currentFiles_(std::move(currentFiles)),
        restoredFiles_(std::move(restoredFiles)),
        backupDirectory_(std::move(backupDirectory)),
        preservationDirectory_(std::move(preservationDirectory)),
        parentAncestry_(std::move(parentAncestry)),
        journalAncestry_(std::move(journalAncestry)),
        currentWitness_(std::move(currentWitness)),
        backupWitness_(std::move(backupWitness)),
        currentHash_(std::move(currentHash)),
        backupHash_(std::move(backupHash)),
        journalHash_(std::move(journalHash)) {}

  const SyncAccount& account() const { return account_; }
  const std::string& journalID() const { return journalID_; }
  // The placed collection folder the journal changed.
  const std::filesystem::path& destination() const { return destination_; }
  const std::vector<GroupRecoveryFile>& currentFiles() const { return currentFiles_; }
  const std::vector<GroupRecoveryFile>& restoredFiles() const { return restoredFiles_; }
  const std::filesystem::path& backupDirectory() const { return backupDirectory_; }
  // Where the recovery keeps the files it moves aside.
  const std::filesystem::path& preservationDirectory() const { return preservationDirectory_; }
  const std::vector<std::string>& parentAncestry() const { return parentAncestry_; }
  const std::vector<std::string>& journalAncestry() const { return journalAncestry_; }
  const std::optional<GroupTreeWitness>& currentWitness() const { return currentWitness_; }
  const std::optional<GroupTreeWitness>& backupWitness() const { return backupWitness_; }
  const std::string& currentHash() const { return currentHash_; }
  const std::string& backupHash() const { return backupHash_; }
  const std::string& journalHash() const { return journalHash_; }

 private:
  SyncAccount account_;
  std::string journalID_;
  std::filesystem::path destination_;
  std::vector<GroupRecoveryFile> currentFiles_;
  std::vector<GroupRecoveryFile> restoredFiles_;
  std::filesystem::path backupDirectory_;
  std::filesystem::path preservationDirectory_;
  std::vector<std::string> parentAncestry_;
  std::vector<std::string> journalAncestry_;
  std::optional<GroupTreeWitness> currentWitness_;
  std::optional<GroupTreeWitness> backupWitness_;
  std::string currentHash_;
  std::string backupHash_;
  std::string journalHash_;
};

class GroupPersonalCopyReview {
 public:
  GroupPersonalCopyReview(SyncAccount account, GroupCollectionKey key, GroupReleaseEntry entry, SyncBundle bundle,
                          std::string destinationName, bool locallyModified, std::filesystem::path source,
                          GroupTreeWitness witness)
      : account_(std::move(account)),
        key_(std::move(key)),
        entry_(std::move(entry)),
        bundle_(std::move(bundle)),
        destinationName_(std::move(destinationName)),
        locallyModified_(locallyModified),
        source_(std::move(source)),
        witness_(std::move(witness)) {}
  // From host values: the host does not hand out the file identities of the
  // placed copy, so the witness is empty.
  static GroupPersonalCopyReview presenting(SyncAccount account, GroupCollectionKey key, GroupReleaseEntry entry,
                                            SyncBundle bundle, std::string destinationName, bool locallyModified,
                                            std::filesystem::path source) {
    return {std::move(account),         std::move(key),  std::move(entry),  std::move(bundle),
            std::move(destinationName), locallyModified, std::move(source), GroupTreeWitness()};
  }

  const SyncAccount& account() const { return account_; }
  const GroupCollectionKey& key() const { return key_; }
  const GroupReleaseEntry& entry() const { return entry_; }
  const SyncBundle& bundle() const { return bundle_; }  // what the copy receives
  const std::string& destinationName() const { return destinationName_; }
  // The placed group copy was changed on this computer.
  bool locallyModified() const { return locallyModified_; }
  const std::filesystem::path& source() const { return source_; }
  const GroupTreeWitness& witness() const { return witness_; }

 private:
  SyncAccount account_;
  GroupCollectionKey key_;
  GroupReleaseEntry entry_;
  SyncBundle bundle_;
  std::string destinationName_;
  bool locallyModified_;
  std::filesystem::path source_;
  GroupTreeWitness witness_;
};

}  // namespace ruroz

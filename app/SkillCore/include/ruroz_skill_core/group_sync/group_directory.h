#pragma once
// The group directory as the cloud service exposes it: which directory
// resource to ask for, one group as the directory lists it, and whether the
// group service can be used. The app's own group record, with its strict
// reader, is the session's; these keep the service's shape.
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/group_sync/group_collection.h"
#include "ruroz_skill_core/sync/sync_failure.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

class GroupDirectoryResource {
 public:
  struct Collections {
    std::string groupID;
  };
  struct Releases {
    GroupCollectionKey key;
  };
  struct Groups {};
  struct Memberships {};
  using Choice = std::variant<Collections, Releases, Groups, Memberships>;

  static GroupDirectoryResource collections(std::string groupID) { return {Collections{std::move(groupID)}}; }
  static GroupDirectoryResource releases(GroupCollectionKey key) { return {Releases{std::move(key)}}; }
  static GroupDirectoryResource groups() { return {Groups{}}; }
  static GroupDirectoryResource memberships() { return {Memberships{}}; }

  const Choice& choice() const { return choice_; }

  // Below the service's API base, without query or trailing "/". Only a
  // collections resource checks its id (canonical, else protocolViolation):
  // a key was checked when it was made.
  std::expected<std::string, SyncFailure> path() const;

 private:
  GroupDirectoryResource(Choice choice) : choice_(std::move(choice)) {}
  Choice choice_;
};

// Taken as it comes: ids, dates and the visibility text are not checked.
struct GroupDirectoryDetail {
  std::string groupId;
  std::int64_t version = 0;
  std::string name;
  std::string description;
  std::string visibility;
  SyncJSON ownerAttribution;  // uninterpreted, null included
  std::string createdAt;

  // The seven keys in field order.
  std::string toJSON() const;
  // Every key required; "ownerAttribution" may hold any value, null too;
  // other keys are ignored.
  static RecordResult<GroupDirectoryDetail> read(const JSONValue& value);
  bool operator==(const GroupDirectoryDetail& other) const;
};

struct GroupServiceStatus {
  bool available = false;
  bool resumeRequired = false;

  bool operator==(const GroupServiceStatus&) const = default;
};

}  // namespace ruroz

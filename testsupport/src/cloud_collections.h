#pragma once
// The stand-in's group collections and their releases made from skill
// folders: the collection record, each release's record, its skills'
// manifests and their files by index, and the faults a download must
// refuse.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_writes.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

class CloudCollections {
 public:
  // Whether the request is a GET of a collection record or of a release's
  // record, manifests or files.
  static bool serves(const LoggedRequest& request);
  // The reply to such a request; none for the record of a release not
  // published here (the shares may hold it).
  std::optional<Reply> answer(const LoggedRequest& request) const;

  std::expected<std::string, std::string> publish(const std::string& group_id, const std::string& collection_id,
                                                  const std::string& release_id,
                                                  std::vector<CloudStandIn::ReleaseSkill> skills);
  // A release as its record gives it, answered as given; each entry's files
  // are read from the folder its skill id names. It becomes the
  // collection's current release; the collection's version stays.
  std::expected<void, std::string> publish_record(const zevaved_contracts::json::Value& record,
                                                  const std::map<std::string, std::filesystem::path>& folders);
  // The collection's record holds this version and current release.
  void put_collection(const std::string& group_id, const std::string& collection_id, std::int64_t version,
                      std::optional<std::string> current_release_id);
  // A release made from group copies, whose record the shares answer: its
  // skills' manifests and files are served here, and it becomes the
  // collection's current release.
  struct Copy {
    std::string skill_id;
    std::string revision_id;
    std::string install_name;
    StoredBundle bundle;
  };
  void publish_copies(const std::string& group_id, const std::string& collection_id, const std::string& release_id,
                      std::int64_t sequence, std::vector<Copy> copies);
  bool set_fault(const std::string& release_id, CloudStandIn::ReleaseFault fault, const std::string& skill_id,
                 std::size_t file);

 private:
  struct Skill {
    std::string skill_id;
    std::string revision_id;
    std::string install_name;
    std::vector<zevaved_contracts::FileEntry> entries;  // in manifest order
    std::vector<std::string> contents;                  // one per entry; none when declared
    std::string validation;
    CloudStandIn::ReleaseFault fault = CloudStandIn::ReleaseFault::None;
    std::size_t fault_file = 0;
  };
  struct Release {
    std::string group_id;
    std::string collection_id;
    std::string release_id;
    std::int64_t sequence = 0;
    std::vector<Skill> skills;  // ascending by skill id
    bool unordered = false;
    bool record_from_shares = false;
    std::string record;  // JSON text served as given; empty: made from the fields
  };
  struct Collection {
    std::int64_t version = 0;
    std::optional<std::string> current_release_id;
  };

  static Reply release_record(const Release& release);
  static Reply manifest(const Skill& skill);
  static Reply file(const Skill& skill, std::string_view index);

  mutable std::mutex mutex_;
  std::map<std::string, Collection> collections_;  // by "group/collection"
  std::map<std::string, Release> releases_;        // by "group/collection/release"
};

}  // namespace zevaved_testsupport::detail

#pragma once
// The host's update check as the library facade reads it: when it ran, one
// finding per checked skill with its counts or its failure, and the errors of
// the check as a whole. Then one skill's update: where upstream is, and the
// host's review of it with every changed file's sides read back and verified.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "ruroz_engine_client/engine_error.h"
#include "ruroz_engine_client/host_records.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/update_review.h"

namespace ruroz {

struct HostUpdateFinding {
  std::string id;
  std::string name;
  std::int64_t changedFiles = 0;
  std::int64_t conflicts = 0;
  bool hasBaseline = false;
  std::optional<std::string> upstreamCommit;
  std::optional<EngineError> failure;
  std::optional<std::string> sourceKind;

  // The user's sentence for the failure, worded by the source kind.
  std::optional<std::string> error() const;
  // When GitHub lets checks resume, for a rate-limited finding.
  std::optional<Date> retryNotBefore() const;
  bool needsReconnect() const;

  bool operator==(const HostUpdateFinding&) const = default;
};

struct HostUpdateCheck {
  Date checkedAt{};
  std::vector<HostUpdateFinding> skills;
  std::vector<std::string> errors;
  bool operator==(const HostUpdateCheck&) const = default;
};

// Where to look for upstream when the skill tracks none, or another one is
// wanted: a GitHub folder at a ref, or a folder on this computer.
struct HostUpdateSource {
  struct GitHub {
    std::string repository;
    std::string folder;  // empty: the repository's top
    std::string ref;     // empty: the default branch
    bool operator==(const GitHub&) const = default;
  };
  struct Folder {
    std::filesystem::path path;
    bool operator==(const Folder&) const = default;
  };

  static HostUpdateSource github(std::string repository, std::string folder, std::string ref);
  static HostUpdateSource folder(std::filesystem::path path);

  std::variant<GitHub, Folder> where;
  bool operator==(const HostUpdateSource&) const = default;
};

// Merged file contents by path.
using MergedFiles = std::map<std::string, std::string>;

// The host's review of one skill's update, with the local, upstream and base
// bytes of every changed file fetched and checked against their sizes and
// digests.
struct HostUpdateReview {
  // The digests the host gave for one file's local and upstream content: two
  // reviews with equal sides for a path saw the same two contents of it.
  struct Sides {
    std::optional<std::string> local;
    std::optional<std::string> upstream;
    bool operator==(const Sides&) const = default;
  };

  HostReview review;
  UpdateReview update;
  bool personalCopy = false;
  std::optional<std::string> upstreamCommit;
  std::set<std::string> binary;
  std::map<std::string, Sides> sides;

  // Of texts merged for the review `from`, those still valid for this one:
  // the files whose local and upstream digests both reviews share.
  MergedFiles carrying(const MergedFiles& merged, const HostUpdateReview& from) const;
};

}  // namespace ruroz

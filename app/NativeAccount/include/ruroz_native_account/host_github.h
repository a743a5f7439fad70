#pragma once
// A verified review of a skill folder on GitHub: the host's review with every
// reviewed file read back and checked against the host's bundle hash, and
// where on GitHub the files came from.
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_engine_client/host_records.h"
#include "ruroz_skill_core/sync/sync_bundle.h"

namespace ruroz {

struct HostGitHubReview {
  // Also names the host method: "review." + the raw value.
  enum class Kind { importGitHub, sharedSkillLink };

  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFrom(std::string_view rawValue);  // nothing for another value

  Kind kind = Kind::importGitHub;
  HostReview review;
  SyncBundle bundle;
  std::string repository;
  std::string folder;
  std::string ref;
  std::string commit;  // 40 characters
  std::string origin;
  std::optional<std::string> name;  // the destination name asked for
  bool claude = false;
  bool codex = false;

  // The last component of the folder the host would install to; empty when
  // the reply names none.
  std::string destinationName() const;
  // The bundle's SKILL.md as UTF-8; empty when missing or not UTF-8.
  std::string skillText() const;

  bool operator==(const HostGitHubReview&) const = default;
};

}  // namespace ruroz

#pragma once
// The values in which the community catalogue's answers travel through the
// app: published setups, one page of a setups search, the GitHub skill
// references of one setup revision, and the error of the community client.
// The records store what they are given; the client checks them (the
// memberwise constructors check nothing). They are read through SyncJSON, so
// an integer field refuses a fraction or a number beyond 64 bits; keys the
// records do not name are ignored. Addresses are kept as their text.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_skill_core/community/shared_skill_link.h"
#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_json.h"

namespace ruroz {

// The error of the community client and of the public skill directory. Two
// errors are equal when their cases are, and for `service` their statuses.
class CommunityError {
 public:
  enum class Case { service, invalidOrigin, invalidResponse, tooLarge, unavailable, rateLimited };

  static CommunityError service(int status) { return CommunityError(Case::service, status); }
  static CommunityError invalidOrigin() { return CommunityError(Case::invalidOrigin); }
  static CommunityError invalidResponse() { return CommunityError(Case::invalidResponse); }
  static CommunityError tooLarge() { return CommunityError(Case::tooLarge); }
  static CommunityError unavailable() { return CommunityError(Case::unavailable); }
  static CommunityError rateLimited() { return CommunityError(Case::rateLimited); }

  Case kind() const { return case_; }
  // The status of a `service` error; 0 for the other cases.
  int status() const { return status_; }
  // The one user text of the case (the same for every status).
  std::string errorDescription() const;

  bool operator==(const CommunityError&) const = default;

 private:
  explicit CommunityError(Case c, int status = 0) : case_(c), status_(status) {}
  Case case_;
  int status_;
};

// Why a community call failed: the client's own refusal, or a LibraryError
// that carries either the shared skill link reader's refusal of a reference
// or the platform's description of a failed transfer, unchanged.
using CommunityFailure = std::variant<CommunityError, LibraryError>;
// The user text of either.
std::string describe(const CommunityFailure& failure);

// One published setup at one revision; identified by its handle.
struct CommunitySetup {
  std::string handle;
  std::string displayName;
  std::string summary;
  std::int64_t revision = 0;
  std::int64_t publishedAt = 0;
  std::string url;
  std::string revisionURL;

  const std::string& id() const { return handle; }
  bool operator==(const CommunitySetup&) const = default;

  SyncJSON toSyncJSON() const;
  static RecordResult<CommunitySetup> read(const SyncJSON& value);
};

// One page of a setups search; `nextCursor` is written only when present.
struct CommunityPage {
  std::int64_t version = 0;
  std::vector<CommunitySetup> setups;
  std::optional<std::string> nextCursor;
  bool truncated = false;

  bool operator==(const CommunityPage&) const = default;

  SyncJSON toSyncJSON() const;
  static RecordResult<CommunityPage> read(const SyncJSON& value);
};

// One skill folder named by a setup revision; `folder` may be empty.
struct CommunityReference {
  std::string repository;
  std::string folder;
  std::string ref;

  // repository + "/" + folder + "@" + ref, unescaped.
  std::string id() const;
  // The GitHub page of the skill's SKILL.md at `ref`.
  std::string publisherURL() const;
  // The shared skill link that opening this reference as an app link gives:
  // the link reader's own refusal passes through unchanged.
  std::expected<SharedSkillLink, CommunityFailure> handoff() const;
  // The app link "zevaved://skill?v=1&repository=…&folder=…&ref=…" it
  // stands for.
  std::string linkURL() const;

  bool operator==(const CommunityReference&) const = default;

  SyncJSON toSyncJSON() const;
  static RecordResult<CommunityReference> read(const SyncJSON& value);
};

// The references of one setup revision.
struct CommunityReferences {
  std::int64_t version = 0;
  CommunitySetup setup;
  std::string sourceHash;
  std::vector<CommunityReference> references;
  bool truncated = false;

  bool operator==(const CommunityReferences&) const = default;

  SyncJSON toSyncJSON() const;
  static RecordResult<CommunityReferences> read(const SyncJSON& value);
};

}  // namespace ruroz

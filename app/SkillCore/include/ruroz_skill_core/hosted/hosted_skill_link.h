#pragma once
// The app link of one exact hosted release:
// "zevaved://hosted-skill?v=1&publicationId=<id>&releaseId=<id>". The parser
// accepts only what `url` writes (its three items in any order), so a link
// survives a round trip unchanged and nothing else gets in.
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "ruroz_skill_core/skill.h"
#include "ruroz_skill_core/sync/sync_failure.h"

namespace ruroz {

// A link that is not of the app's form is a LibraryError with
// HostedSkillLink::unsupported; one whose ids are not canonical ids is
// protocolViolation.
using HostedLinkError = std::variant<LibraryError, SyncFailure>;

class HostedSkillLink {
 public:
  static constexpr std::string_view unsupported = "This hosted skill link is not supported.";
  static constexpr std::string_view inertID = "00000000-0000-4000-8000-000000000000";
  static constexpr std::size_t maximumBytes = 256;

  // Both ids must be canonical ids; otherwise protocolViolation.
  static std::expected<HostedSkillLink, SyncFailure> make(std::string_view publicationID, std::string_view releaseID);
  // The link an address names, read from the address exactly as written:
  // the length, the "&" pieces and the ban on "%" look at that text, not at
  // a parser's normalised form.
  static std::expected<HostedSkillLink, HostedLinkError> parse(std::string_view address);
  // Stands in where a link must be shown for a release whose ids are not
  // canonical ids.
  static HostedSkillLink inert();

  const std::string& publicationID() const { return publicationID_; }
  const std::string& releaseID() const { return releaseID_; }
  std::string id() const { return publicationID_ + "/" + releaseID_; }
  // The address text; 124 characters, since both ids are canonical.
  std::string url() const;

  bool operator==(const HostedSkillLink&) const = default;

 private:
  HostedSkillLink(std::string publicationID, std::string releaseID)
      : publicationID_(std::move(publicationID)), releaseID_(std::move(releaseID)) {}
  std::string publicationID_;
  std::string releaseID_;
};

}  // namespace ruroz

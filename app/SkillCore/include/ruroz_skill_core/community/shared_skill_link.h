#pragma once
// The app's link to one skill folder of a public GitHub repository at a
// named ref: "zevaved://skill?v=1&repository=…&folder=…&ref=…". The parser
// accepts exactly that form and refuses everything else with one message.
#include <expected>
#include <string>
#include <string_view>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct SharedSkillLink {
  std::string repository;  // "https://<GitHub's web host>/<owner>/<name>"
  std::string folder;      // "" for the repository's root
  std::string ref;

  // The one refusal, naming the service's website host.
  static std::string refusal();
  static std::expected<SharedSkillLink, LibraryError> fromURL(std::string_view url);

  std::string id() const { return repository + "/" + folder + "@" + ref; }
  bool operator==(const SharedSkillLink&) const = default;
};

}  // namespace ruroz

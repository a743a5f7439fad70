#pragma once
// The SKILL.md reader: YAML front matter between "---" lines naming the
// skill and saying what it is for, then the Markdown body.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct SkillDocumentParts {
  std::string name;
  std::string description;
  std::string content;
  bool operator==(const SkillDocumentParts&) const = default;
};

namespace SkillDocument {

inline constexpr std::string_view kMissingFrontMatter =
    "SKILL.md needs YAML frontmatter enclosed by --- lines, with name and description fields.";
inline constexpr std::string_view kInvalidFields =
    "Frontmatter must contain non-empty text values for name and description.";

// The name, the description (as written) and the body with LF line ends.
std::expected<SkillDocumentParts, LibraryError> parse(std::string_view text);
std::expected<void, LibraryError> validate(std::string_view text);
// The top-level text values of the front matter, plain scalars typed as for
// the name (so `license: 2` or `license: yes` is no text); empty when the
// front matter is no mapping with text keys.
std::expected<std::map<std::string, std::string>, LibraryError> frontMatterTexts(std::string_view text);

}  // namespace SkillDocument

}  // namespace ruroz

#pragma once
// Named groupings of skills: a built-in membership rule with per-skill
// overrides, kept in "Collections.json" in the support folder.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct SkillCollection {
  std::string id;
  std::string name;
  // "cloudflare", "vercel" or "documents"; anything else matches nothing.
  std::optional<std::string> rule;
  // Keyed by the path of a skill's SKILL.md: true puts it in, false keeps it
  // out, whatever the rule says.
  std::map<std::string, bool> overrides;

  bool contains(const Skill& skill) const;
  // Cloudflare, Vercel and Documents, without overrides.
  static std::vector<SkillCollection> defaults();
  bool operator==(const SkillCollection&) const = default;
};

class CollectionStore {
 public:
  explicit CollectionStore(std::filesystem::path file) : file_(std::move(file)) {}
  static CollectionStore inSupport(const std::filesystem::path& support) {
    return CollectionStore(support / "Collections.json");
  }

  const std::filesystem::path& file() const { return file_; }
  // The built-in collections when there is no file (nothing is written); a
  // damaged file is set aside and raised.
  std::expected<std::vector<SkillCollection>, LibraryError> load() const;
  // Pretty-printed with sorted keys, replacing the file whole.
  std::expected<void, LibraryError> save(const std::vector<SkillCollection>& collections) const;

 private:
  std::filesystem::path file_;
};

}  // namespace ruroz

#pragma once
// What a plugin holds, shown before it is installed, updated or compared: its
// readable documents (the SKILL.md and README.md files of its skills, then
// its manifests) and the kinds of components it ships. Reading a folder is
// bounded: at most 2,000 visible entries looked at, 30 documents collected,
// no file over 300,000 bytes read, and no link followed out of the plugin.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ruroz_skill_core/agent_records.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

struct PluginDocument {
  std::filesystem::path file;
  std::string text;   // UTF-8
  std::string title;  // the path relative to the plugin folder
  std::string id() const { return file.string(); }
  bool operator==(const PluginDocument&) const = default;
};

struct IncludedPluginSkill {
  std::string name;
  std::string summary;
  PluginDocument document;  // the skill's SKILL.md
  std::string id() const { return document.id(); }
  bool operator==(const IncludedPluginSkill&) const = default;
};

// A library skill that a plugin also ships.
struct SkillOverlap {
  IncludedPluginSkill included;
  Skill local;
  bool identicalInstructions = false;
  std::string id() const { return included.document.id() + local.file.string(); }
};

struct PluginPreview {
  static constexpr std::size_t kMaxEntries = 2000;
  static constexpr std::size_t kMaxDocuments = 30;
  static constexpr std::uint64_t kMaxFileBytes = 300'000;

  std::vector<PluginDocument> documents;  // walked documents by path, then manifests
  std::vector<std::string> components;    // labels, first found first

  // Fails only when a walked entry's properties cannot be read; a folder that
  // does not exist gives an empty preview.
  static std::expected<PluginPreview, LibraryError> read(const std::filesystem::path& folder);
  // An installed Codex plugin from its cache folder, else its local path;
  // otherwise an empty preview.
  static std::expected<PluginPreview, LibraryError> read(const AgentPlugin& plugin, const std::filesystem::path& home);

  // The SKILL.md documents whose front matter names the skill and describes it.
  std::vector<IncludedPluginSkill> includedSkills() const;
  // The included skills the user also has, unmanaged, in the shared folder,
  // matched by name ignoring case; grouped by included skill.
  std::vector<SkillOverlap> overlaps(const std::vector<Skill>& skills, const std::filesystem::path& shared) const;
};

}  // namespace ruroz

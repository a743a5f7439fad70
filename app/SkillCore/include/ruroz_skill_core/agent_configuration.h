#pragma once
// Whether an agent loads a skill, decided locally from the agents' own
// configuration files: Claude's settings and installed-plugin registry, and
// Codex's config.toml. A snapshot: built once, never following later changes.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_record.h"
#include "ruroz_engine_client/json_value.h"
#include "ruroz_skill_core/skill.h"

namespace ruroz {

// The part of Codex's config.toml the evaluator needs; every other key is
// ignored.
struct CodexConfiguration {
  struct Plugin {
    std::optional<bool> enabled;  // absent: no explicit record
    bool operator==(const Plugin&) const = default;
  };
  struct Skills {
    struct Entry {
      std::string path;
      std::optional<bool> enabled;
      bool operator==(const Entry&) const = default;
    };
    std::optional<std::vector<Entry>> config;  // the [[skills.config]] tables
    bool operator==(const Skills&) const = default;
  };

  std::optional<std::map<std::string, Plugin>> plugins;  // by plugin key "<plugin>@<provider>"
  std::optional<Skills> skills;

  // The configuration in one config.toml: empty when there is no file; read,
  // TOML syntax and decoding errors are raised.
  static std::expected<CodexConfiguration, LibraryError> read(const std::filesystem::path& file);
  bool operator==(const CodexConfiguration&) const = default;
};

struct AgentConfiguration {
  // One installation of a plugin in Claude's installed_plugins.json.
  struct Install {
    std::string installPath;
    std::optional<std::string> scope;
    std::optional<std::string> projectPath;
    static RecordResult<Install> read(const JSONValue& value);
    bool operator==(const Install&) const = default;
  };
  // The whole installed_plugins.json; other top-level keys are ignored.
  struct Registry {
    std::map<std::string, std::vector<Install>> plugins;
    static RecordResult<Registry> read(const JSONValue& value);
  };

  std::map<std::string, bool> claudeEnabled;  // enabledPlugins, by plugin key
  std::map<std::string, std::vector<Install>> claudeInstalls;
  CodexConfiguration codex;
  std::vector<std::string> warnings;  // one per file that failed to read, in reading order

  // The agents' files under `home`, with a project's Claude settings merged
  // over the user's. Never fails: a file that does not read becomes a warning
  // and leaves what it feeds empty.
  static AgentConfiguration read(const std::filesystem::path& home,
                                 const std::optional<std::filesystem::path>& project = std::nullopt);

  // Sets the skill's availability and statusDetail and the agents that load
  // it. `siblings` is the listing the skill belongs to: the Codex plugin rule
  // compares the cached versions of one plugin across it.
  void apply(Skill& skill, std::span<const Skill> siblings) const;

  bool operator==(const AgentConfiguration&) const = default;
};

}  // namespace ruroz

// The local evaluator of whether an agent loads a skill: the agents' files
// are read once into an AgentConfiguration, which then decides each copy.
//
// This is the app's only file that includes toml++, through the core's
// toml_reader.h: the same settings as every other user in the tree, and only
// texts the library reads soundly.
#include "zevaved_core/agents/toml_reader.h"

#include <cstdlib>
#include <pwd.h>
#include <set>
#include <system_error>
#include <unistd.h>

#include "ruroz_skill_core/agent_configuration.h"
#include "ruroz_skill_core/paths.h"
#include "ruroz_skill_core/plugin_source.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/agents/plugin_paths.h"
#include "zevaved_platform/outside_file.h"

namespace fs = std::filesystem;

namespace ruroz {

namespace {

constexpr std::string_view kClaudeWarning = "Claude configuration: ";
constexpr std::string_view kCodexWarning = "Codex configuration: ";

constexpr std::string_view kLocalDetail =
    "Detected in local skill folders. Agent session, project trust, and administrator policy can affect loading.";
constexpr std::string_view kClaudeDetail =
    "Compared with Claude\u2019s installed-plugin registry and enabledPlugins settings. Project and administrator "
    "overrides may differ.";
constexpr std::string_view kCodexVersionsDetail =
    "Multiple cached versions exist. Codex configuration does not identify the active version, so this app does "
    "not guess.";
constexpr std::string_view kCodexSwitchDetailStart = "Plugin is ";
constexpr std::string_view kCodexSwitchDetailEnd =
    " in user config.toml. Workspace-managed plugins and runtime/profile overrides are not exposed by this local "
    "configuration.";
constexpr std::string_view kCodexUnrecordedDetail =
    "Present in the Codex cache, with no explicit user enablement record. It may be workspace-managed; activation "
    "is unverified.";

// ---------------------------------------------------------------------------
// Reading the files.

// The whole file, or nothing when no file is there (a dangling link
// included). The agents' files are commonly links into a dotfiles folder, so
// links are followed, as the agents themselves do. Read the platform's one
// way: a pipe, socket or device in the file's place, or a file larger than
// `limit`, is named and never read, so it can neither hold the reader nor
// fill the memory.
std::expected<std::optional<std::string>, std::string> readIfPresent(const fs::path& path, std::uint64_t limit) {
  auto bytes = zevaved_platform::read_outside_file(path, limit);
  if (bytes) return std::move(*bytes);
  if (bytes.error().kind == zevaved_platform::OutsideReadError::Kind::Missing) return std::nullopt;
  return std::unexpected(bytes.error().text(path));
}

// Claude's enabledPlugins in one settings file. A file of another shape than
// the one expected reads as no switches; only a file that cannot be read or
// parsed fails.
std::expected<std::map<std::string, bool>, std::string> readEnabledPlugins(const fs::path& path) {
  auto bytes = readIfPresent(path, zevaved_core::manage::kClaudeFileLimit);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return std::map<std::string, bool>{};
  auto value = JSONValue::parse(**bytes);
  if (!value) return std::unexpected(path.string() + ": " + value.error());
  if (!value->asObject() && !value->asArray())
    return std::unexpected(path.string() + ": the top level is neither an object nor an array");
  std::map<std::string, bool> enabled;
  const auto* plugins = (*value)["enabledPlugins"].asObject();
  if (!plugins) return enabled;
  for (const auto& [key, on] : *plugins) {
    const auto flag = on.boolean();
    if (!flag) return std::map<std::string, bool>{};
    enabled[key] = *flag;
  }
  return enabled;
}

std::string wrongShape(const fs::path& path, const std::string& field) {
  return path.string() + ": missing or mistyped " + field;
}

// ---------------------------------------------------------------------------
// Paths.

std::string userHome() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) return found->pw_dir;
  return "/";
}

// "~" and "~/..." name the home of the user running the app, "~name/..." that
// user's home; an unknown user leaves the path as written.
std::string expandTilde(const std::string& path) {
  if (!path.starts_with('~')) return path;
  const auto slash = path.find('/');
  const std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  const std::string rest = slash == std::string::npos ? "" : path.substr(slash);
  if (user.empty()) return userHome() + rest;
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return path;
  return found->pw_dir + rest;
}

}  // namespace

// ---------------------------------------------------------------------------
// Codex's config.toml.

std::expected<CodexConfiguration, LibraryError> CodexConfiguration::read(const fs::path& file) {
  auto bytes = readIfPresent(file, zevaved_core::manage::ops::kCodexConfigLimit);
  if (!bytes) return std::unexpected(LibraryError{bytes.error()});
  if (!*bytes) return CodexConfiguration{};
  if (!zevaved_contracts::valid_utf8(**bytes)) return std::unexpected(LibraryError{file.string() + ": not UTF-8 text"});
  auto parsed = zevaved_core::toml_reader::read_toml(**bytes);
  if (!parsed) return std::unexpected(LibraryError{file.string() + ": " + parsed.error()});
  const toml::table& root = parsed->table;
  auto wrong = [&](const std::string& key, std::string_view what) {
    return std::unexpected(LibraryError{file.string() + ": " + key + " " + std::string(what)});
  };

  CodexConfiguration config;
  if (const toml::node* node = root.get("plugins")) {
    const toml::table* table = node->as_table();
    if (!table) return wrong("plugins", "is not a table");
    std::map<std::string, Plugin> plugins;
    for (const auto& [key, value] : *table) {
      const std::string name = "plugins.\"" + std::string(key.str()) + "\"";
      const toml::table* entry = value.as_table();
      if (!entry) return wrong(name, "is not a table");
      Plugin plugin;
      if (const toml::node* enabled = entry->get("enabled")) {
        if (!enabled->is_boolean()) return wrong(name + ".enabled", "is not a boolean");
        plugin.enabled = enabled->as_boolean()->get();
      }
      plugins.emplace(std::string(key.str()), plugin);
    }
    config.plugins = std::move(plugins);
  }
  if (const toml::node* node = root.get("skills")) {
    const toml::table* table = node->as_table();
    if (!table) return wrong("skills", "is not a table");
    Skills skills;
    if (const toml::node* listed = table->get("config")) {
      const toml::array* entries = listed->as_array();
      if (!entries) return wrong("skills.config", "is not an array of tables");
      std::vector<Skills::Entry> list;
      for (std::size_t i = 0; i < entries->size(); ++i) {
        const std::string name = "skills.config[" + std::to_string(i) + "]";
        const toml::table* entry = entries->get(i)->as_table();
        if (!entry) return wrong(name, "is not a table");
        Skills::Entry e;
        const toml::node* path = entry->get("path");
        if (!path) return wrong(name, "has no path");
        if (!path->is_string()) return wrong(name + ".path", "is not a string");
        e.path = path->as_string()->get();
        if (const toml::node* enabled = entry->get("enabled")) {
          if (!enabled->is_boolean()) return wrong(name + ".enabled", "is not a boolean");
          e.enabled = enabled->as_boolean()->get();
        }
        list.push_back(std::move(e));
      }
      skills.config = std::move(list);
    }
    config.skills = std::move(skills);
  }
  return config;
}

// ---------------------------------------------------------------------------
// Claude's installed-plugin registry.

RecordResult<AgentConfiguration::Install> AgentConfiguration::Install::read(const JSONValue& value) {
  RecordReader r(value);
  Install install;
  install.installPath = r.text("installPath");
  install.scope = r.optionalText("scope");
  install.projectPath = r.optionalText("projectPath");
  return r.finish(std::move(install));
}

RecordResult<AgentConfiguration::Registry> AgentConfiguration::Registry::read(const JSONValue& value) {
  if (!value.asObject()) return std::unexpected(RecordError{"(not an object)"});
  const JSONValue& plugins = value["plugins"];
  const auto* keys = plugins.asObject();
  if (!keys) return std::unexpected(RecordError{"plugins"});
  // The map's values read as lists of one reader over the map itself.
  RecordReader r(plugins);
  Registry registry;
  for (const auto& [key, installs] : *keys) registry.plugins[key] = r.list<Install>(key, Install::read);
  if (!r.ok()) return std::unexpected(RecordError{"plugins." + r.error().path});
  return registry;
}

// ---------------------------------------------------------------------------
// Reading every file.

AgentConfiguration AgentConfiguration::read(const fs::path& home, const std::optional<fs::path>& project) {
  AgentConfiguration config;
  // A Claude file that fails ends the Claude reading: what it would have fed,
  // and every Claude file after it, stays unread.
  [&] {
    auto user = readEnabledPlugins(home / ".claude/settings.json");
    if (!user) return config.warnings.push_back(std::string(kClaudeWarning) + user.error());
    config.claudeEnabled = std::move(*user);
    if (project) {
      for (const char* name : {".claude/settings.json", ".claude/settings.local.json"}) {
        auto layer = readEnabledPlugins(*project / name);
        if (!layer) return config.warnings.push_back(std::string(kClaudeWarning) + layer.error());
        for (auto& [key, on] : *layer) config.claudeEnabled[key] = on;
      }
    }
    const fs::path registryFile = home / ".claude/plugins/installed_plugins.json";
    auto bytes = readIfPresent(registryFile, zevaved_core::manage::kClaudeFileLimit);
    if (!bytes) return config.warnings.push_back(std::string(kClaudeWarning) + bytes.error());
    if (!*bytes) return;
    auto value = JSONValue::parse(**bytes);
    if (!value) return config.warnings.push_back(std::string(kClaudeWarning) + registryFile.string() + ": " + value.error());
    auto registry = Registry::read(*value);
    if (!registry)
      return config.warnings.push_back(std::string(kClaudeWarning) + wrongShape(registryFile, registry.error().path));
    config.claudeInstalls = std::move(registry->plugins);
  }();
  auto codex = CodexConfiguration::read(home / ".codex/config.toml");
  if (codex)
    config.codex = std::move(*codex);
  else
    config.warnings.push_back(std::string(kCodexWarning) + codex.error().message);
  return config;
}

// ---------------------------------------------------------------------------
// Deciding one copy.

void AgentConfiguration::apply(Skill& skill, std::span<const Skill> siblings) const {
  const auto source = pluginSource(skill);

  if (!source) {
    // A copy in the skill folders: Codex skips it when a skills.config entry
    // for its file or folder is switched off.
    const fs::path file = paths::standardized(skill.file);
    const fs::path folder = paths::standardized(skill.folder());
    if (codex.skills && codex.skills->config) {
      for (const auto& entry : *codex.skills->config) {
        if (entry.enabled != false) continue;
        const fs::path target = paths::resolved(expandTilde(entry.path));
        if (target == file || target == folder) skill.agents.erase("Codex");
      }
    }
    skill.availability = skill.agents.empty() ? Availability::disabled : Availability::available;
    skill.statusDetail = kLocalDetail;
    return;
  }

  const std::string key = source->plugin + "@" + source->provider;

  if (source->agent == "Claude") {
    static const std::vector<Install> kNone;
    const auto found = claudeInstalls.find(key);
    const auto& installs = found == claudeInstalls.end() ? kNone : found->second;
    // The copy itself is compared unresolved: a copy reached through a link
    // is not the installation Claude loads.
    const std::string file = skill.file.string();
    bool matched = false;
    for (const auto& install : installs) {
      if (file.starts_with(paths::resolved(install.installPath).string() + "/")) {
        matched = true;
        break;
      }
    }
    if (matched) {
      const auto on = claudeEnabled.find(key);
      if (on == claudeEnabled.end()) {
        skill.availability = Availability::unknown;
      } else if (on->second) {
        skill.availability = Availability::enabledPlugin;
        skill.agents.insert("Claude");
      } else {
        skill.availability = Availability::disabled;
      }
    } else {
      skill.availability = installs.empty() ? Availability::cached : Availability::older;
    }
    skill.statusDetail = kClaudeDetail;
    return;
  }

  // A Codex cache copy: with several cached versions of one plugin, Codex's
  // configuration cannot say which one runs.
  std::set<std::string> versions;
  for (const auto& sibling : siblings) {
    if (pluginSource(sibling) != source) continue;
    if (auto version = pluginVersion(sibling)) versions.insert(*version);
  }
  if (versions.size() >= 2) {
    skill.availability = Availability::unknown;
    skill.statusDetail = kCodexVersionsDetail;
    return;
  }
  std::optional<bool> enabled;
  if (codex.plugins) {
    if (const auto found = codex.plugins->find(key); found != codex.plugins->end()) enabled = found->second.enabled;
  }
  if (!enabled) {
    skill.availability = Availability::unknown;
    skill.statusDetail = kCodexUnrecordedDetail;
    return;
  }
  if (*enabled) {
    skill.availability = Availability::configuredPlugin;
    skill.agents.insert("Codex");
  } else {
    skill.availability = Availability::disabled;
  }
  skill.statusDetail =
      std::string(kCodexSwitchDetailStart) + (*enabled ? "enabled" : "disabled") + std::string(kCodexSwitchDetailEnd);
}

}  // namespace ruroz

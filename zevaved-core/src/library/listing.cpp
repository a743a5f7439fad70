// The library listing: scanning the agents' skill folders, the plugin caches,
// the group placements and the project folders, and working out for each
// skill found which agents load it.
#include "zevaved_core/library/listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>
#include <utility>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_contracts/echo.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/agents/plugin_paths.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/outside_file.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kKindBuiltin = "builtin";
constexpr std::string_view kKindPlugin = "plugin";
constexpr std::string_view kKindCollection = "collection";

constexpr std::string_view kAvailable = "available";
constexpr std::string_view kDisabled = "disabled";
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kConfiguredPlugin = "configuredPlugin";
constexpr std::string_view kEnabledPlugin = "enabledPlugin";
constexpr std::string_view kOlder = "older";
constexpr std::string_view kCached = "cached";

constexpr std::string_view kClaudeConfigurationWarning = "Claude configuration: ";
constexpr std::string_view kClaudeRegistryWarning = "Claude plugin registry: ";
constexpr std::string_view kCodexConfigurationWarning = "Codex configuration: ";
constexpr std::string_view kIdentityWarning = "identity: ";
constexpr std::string_view kPathIdPrefix = "path:";
constexpr std::string_view kNoSkillPrefix = "no skill ";
constexpr std::string_view kNoSkillSuffix = "; refresh the library";

// Why a folder holding a SKILL.md that is no regular file (or a link to a
// SKILL.md elsewhere) is not a skill. Such a SKILL.md is never opened: a pipe
// would hold the listing and a device may never end. A link to a file of
// another name is not followed either: it would make whatever folder that
// file lies in, a private one as much as any, look like a skill.
constexpr std::string_view kSkillMdIsFolder = "SKILL.md is a folder, not a file";
constexpr std::string_view kSkillMdIsSpecial = "SKILL.md is a special file (a pipe, socket or device) and is not read";
constexpr std::string_view kSkillMdLinksToOtherFile =
    "SKILL.md is a link to a file not named SKILL.md and is not followed";
constexpr std::string_view kSkillMdLinksToFolder = "SKILL.md is a link to a folder, not a file";
constexpr std::string_view kSkillMdLinksToSpecial =
    "SKILL.md is a link to a special file (a pipe, socket or device) and is not read";
constexpr std::string_view kSkillMdLinksToNothing = "SKILL.md is a link to nothing";

// Folders deeper than this below a location's own folder are never looked at.
constexpr int kMaxDepth = 14;

// Parts of a folder path that mark skills shipped with an agent.
constexpr std::string_view kBuiltinMarks[] = {"/.codex/plugins/cache/", "/.claude/plugins/cache/",
                                              "/.codex/skills/.system/"};

class Directory {
 public:
  explicit Directory(const char* path) : dir_(::opendir(path)) {}
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// Tells, while a SKILL.md is being read, when the bytes read so far already
// decide its front matter: the first line is complete and is no opening
// fence, or a later complete line closes the front matter. What follows is
// body, which the listing never looks at, so the rest of the file is not read.
// Line ends and a byte-order mark are seen as the document reader sees them.
class FenceWatch {
 public:
  bool settled(std::string_view bytes) {
    while (true) {
      // Bytes looked at before hold no line end: they are not searched again.
      const std::size_t lf = bytes.find('\n', std::max(next_, searched_));
      if (lf == std::string_view::npos) {
        searched_ = bytes.size();
        return false;
      }
      std::string_view line = bytes.substr(next_, lf - next_);
      next_ = lf + 1;
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (!opened_) {
        if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
        if (line != "---") return true;
        opened_ = true;
      } else if (line == "---") {
        return true;
      }
    }
  }

 private:
  std::size_t next_ = 0;
  std::size_t searched_ = 0;
  bool opened_ = false;
};

struct SkillFileRead {
  std::string head;  // the file up to the end of its front matter, at least
  struct stat status;  // of the open file
};

std::int64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Reads a SKILL.md far enough to know its name and description, the
// platform's one way: without blocking, so that a file swapped for a pipe
// after the walk looked at it cannot hang the listing, and no further than
// the limit of a file read whole, so that a front matter that never ends
// cannot fill the memory.
std::expected<SkillFileRead, zevaved_platform::OutsideReadError> read_skill_file(const std::string& path) {
  SkillFileRead out;
  FenceWatch watch;
  auto head = zevaved_platform::read_outside_head(
      path, ops::kReadFileLimit, [&](std::string_view bytes) { return watch.settled(bytes); }, &out.status);
  if (!head) return std::unexpected(head.error());
  out.head = std::move(*head);
  return out;
}

enum class NodeType { Missing, Directory, File, Other };

NodeType node_type(const char* path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path, &st) : ::lstat(path, &st)) != 0) return NodeType::Missing;
  if (S_ISDIR(st.st_mode)) return NodeType::Directory;
  if (S_ISREG(st.st_mode)) return NodeType::File;
  return NodeType::Other;
}

NodeType node_type(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return NodeType::Directory;
  if (S_ISREG(st.st_mode)) return NodeType::File;
  return NodeType::Other;
}

bool is_folder(const char* path) { return node_type(path, true) == NodeType::Directory; }

// The path of `name` in `folder`, as `fs::path`'s `/` joins them: the walk
// keeps its paths as text, which spares splitting each into components.
std::string joined(std::string_view folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!out.empty() && out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The head of a SKILL.md in `folder`, from the bytes read.
SkillHead head_of(const std::string& folder, const SkillFileRead& read) {
  SkillHead head;
  if (auto doc = parse_document(zevaved_contracts::utf8_lossy(read.head))) {
    head.name = doc->name;
    head.summary = doc->description;
  } else {
    head.name = zevaved_contracts::utf8_lossy(paths::file_name(fs::path(folder)).value_or(std::string()));
    head.summary = kNoDescriptionYet;
  }
  head.modified = modified_ms(read.status);
  return head;
}

// A SKILL.md the walk met: the path it was reached through, the file with
// links resolved and its folder, and its status (links followed) as the walk
// found it.
struct MetSkill {
  std::string path;
  std::string skill_md;
  std::string folder;
  struct stat seen;
};

// A subfolder's SKILL.md looked at ahead of the walk's visit: the paths the
// visit needs and the answer of lstat.
struct Probe {
  std::string child;     // the subfolder as reached
  std::string resolved;  // the subfolder resolved
  std::string skill_md;  // its SKILL.md
  std::string folder;    // the SKILL.md's folder, when it is a regular file
  bool found = false;
  struct stat seen;
};

void probe(Probe& p, const std::string& resolved) {
  p.skill_md = joined(resolved, zevaved_contracts::kSkillMd);
  p.found = ::lstat(p.skill_md.c_str(), &p.seen) == 0;
  // A resolved folder has no "." or repeated separators: its SKILL.md's
  // folder is itself.
  if (p.found && node_type(p.seen) == NodeType::File) p.folder = resolved;
}

// A SKILL.md's head as read from the file, with the status of the open file.
struct ReadHead {
  SkillHead head;
  struct stat status;
};

std::expected<ReadHead, zevaved_platform::OutsideReadError> read_head(const MetSkill& met) {
  auto read = read_skill_file(met.skill_md);
  if (!read) return std::unexpected(read.error());
  return ReadHead{head_of(met.folder, *read), read->status};
}

// Records one skill folder the walk met, whose SKILL.md has the head given;
// the paths are moved out of `met`.
void add_skill(MetSkill& met, const SkillHead& head, const SkillLocation& location, FoundSkills& found) {
  // The walk meets folders in ascending order, so a new skill most often
  // goes last: one comparison instead of a search.
  auto it = !found.empty() && PathLess{}(std::prev(found.end())->first, met.folder) ? found.end()
                                                                                    : found.lower_bound(met.folder);
  if (it == found.end() || PathLess{}(met.folder, it->first)) {
    Skill skill;
    skill.id = std::string(kPathIdPrefix) + zevaved_platform::display_path(std::string_view(met.folder));
    skill.folder = met.folder;
    skill.skillFile = std::move(met.skill_md);
    skill.name = head.name;
    skill.summary = head.summary;
    skill.managed = location.kind;
    skill.modified = head.modified;
    it = found.emplace_hint(it, std::move(met.folder), std::move(skill));
  }
  Skill& skill = it->second;
  skill.agents.insert(location.agents.begin(), location.agents.end());
  skill.browsingSources.insert(location.label);
  skill.location.insert(fs::path(std::move(met.path)));
  skill.scopes.insert(std::string(location.project ? kScopeProject : kScopeUser));
  if (location.kind != kKindNone && skill.managed == kKindNone) skill.managed = location.kind;
}

// Records the skills the walk met, in the order it met them, moving their
// paths. The SKILL.md files no kept head answers for are read side by side
// first: a library's first listing reads thousands of them.
void add_skills(std::vector<MetSkill>& met, const SkillLocation& location, FoundSkills& found,
                std::vector<std::string>& warnings, SkillHeads* heads) {
  constexpr std::size_t kReaders = 8;
  // Fewer files than this are read by the listing's own thread.
  constexpr std::size_t kAlone = 32;
  std::vector<std::size_t> unread;
  std::vector<const SkillHead*> kept(met.size(), nullptr);
  for (std::size_t i = 0; i < met.size(); ++i)
    if (!heads || !(kept[i] = heads->find(met[i].skill_md, met[i].seen))) unread.push_back(i);
  std::vector<std::optional<std::expected<ReadHead, zevaved_platform::OutsideReadError>>> read(met.size());
  zevaved_contracts::spread(unread.size(), unread.size() < kAlone ? 1 : zevaved_contracts::spread_threads(kReaders),
                            [&](std::size_t k) { read[unread[k]] = read_head(met[unread[k]]); });
  for (std::size_t i = 0; i < met.size(); ++i) {
    // With a file to read, asked again rather than kept from above: keeping
    // a head may drop another one of the same file. Without one, nothing is
    // kept below and the heads found above stand.
    const SkillHead* head = !heads ? nullptr : unread.empty() ? kept[i] : heads->find(met[i].skill_md, met[i].seen);
    if (!head) {
      if (!read[i]) read[i] = read_head(met[i]);
      auto& fresh = *read[i];
      if (!fresh) {
        warnings.push_back(fresh.error().text(fs::path(met[i].skill_md)));
        continue;
      }
      head = heads ? &heads->keep(met[i].skill_md, fresh->status, std::move(fresh->head)) : &fresh->head;
    }
    add_skill(met[i], *head, location, found);
  }
}

// Adds the warning that the folder (resolved) is no skill, and why; once,
// however many locations and links lead to it.
void not_a_skill(const std::string& folder, std::string_view why, std::vector<std::string>& warnings) {
  std::string warning = zevaved_platform::display_path(std::string_view(folder)) + ": " + std::string(why);
  if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end()) warnings.push_back(std::move(warning));
}

// The SKILL.md that the link `skill_md` leads to, when it is a regular file
// named SKILL.md; otherwise nothing, with `why` saying what it is instead.
// Only the link's target itself is looked at, never its folder.
std::optional<fs::path> linked_skill_md(const std::string& skill_md, struct stat& seen, std::string_view& why) {
  if (::stat(skill_md.c_str(), &seen) != 0) {
    why = kSkillMdLinksToNothing;
    return std::nullopt;
  }
  switch (node_type(seen)) {
    case NodeType::Directory: why = kSkillMdLinksToFolder; return std::nullopt;
    case NodeType::File: break;
    default: why = kSkillMdLinksToSpecial; return std::nullopt;
  }
  auto real = paths::real_path(skill_md);
  if (!real) {
    why = kSkillMdLinksToNothing;
    return std::nullopt;
  }
  if (real->filename() != zevaved_contracts::kSkillMd) {
    why = kSkillMdLinksToOtherFile;
    return std::nullopt;
  }
  return real;
}

// The walk with the canonical form of `path` already known: the real path of
// the location's folder, or of a link met on the way, and otherwise the
// resolved parent joined with the entry's name (an entry that is no link
// resolves to exactly that), which saves resolving every folder anew. A
// subfolder's SKILL.md may have been looked at already (`probed`).
void walk_resolved(const std::string& path, const std::string& resolved, const SkillLocation& location, int depth,
                   VisitedFolders& visited, std::vector<MetSkill>& met, std::vector<std::string>& warnings,
                   Probe* probed = nullptr) {
  if (depth > kMaxDepth) return;
  // Folders are visited in ascending order (entries by name, depth first),
  // so each most often goes last: the end is tried first.
  const std::size_t before = visited.size();
  visited.emplace_hint(visited.end(), resolved);
  if (visited.size() == before) return;

  Probe own;
  if (!probed) probe(own, resolved);
  Probe& p = probed ? *probed : own;
  // A SKILL.md that is a link has been judged by its target's status alone
  // when it makes no skill: the folder it may lead to is not walked below.
  const bool skill_md_link = p.found && S_ISLNK(p.seen.st_mode);
  if (p.found) {
    switch (node_type(p.seen)) {
      case NodeType::File:
        met.push_back(MetSkill{path, std::move(p.skill_md), std::move(p.folder), p.seen});
        return;
      case NodeType::Directory:
        not_a_skill(resolved, kSkillMdIsFolder, warnings);
        break;
      case NodeType::Other: {
        if (!S_ISLNK(p.seen.st_mode)) {
          not_a_skill(resolved, kSkillMdIsSpecial, warnings);
          break;
        }
        // A link to a SKILL.md in another folder makes that folder the
        // skill's folder.
        std::string_view why;
        if (auto skill_md = linked_skill_md(p.skill_md, p.seen, why)) {
          fs::path folder = paths::parent(*skill_md).value_or(fs::path());
          met.push_back(MetSkill{path, skill_md->native(), folder.native(), p.seen});
          return;
        }
        not_a_skill(resolved, why, warnings);
        break;
      }
      default:
        break;
    }
  }

  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  {
    Directory dir(resolved.c_str());
    if (dir.get() == nullptr) return;
    while (const dirent* e = ::readdir(dir.get())) {
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), e->d_type});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  const bool dot_names = location.kind == kKindBuiltin;
  const auto skipped = [&](const Entry& entry) { return entry.name.front() == '.' && !dot_names; };

  // A folder of many subfolders (a library's skills folder holds thousands)
  // has their SKILL.md files looked at side by side before they are visited
  // in order.
  constexpr std::size_t kProbedAlone = 32;
  constexpr std::size_t kProbers = 8;
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<Probe> probes;
  std::vector<std::size_t> probe_of;  // entry -> its probe, or kNone
  if (entries.size() >= kProbedAlone && depth < kMaxDepth) {
    probe_of.assign(entries.size(), kNone);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].type != DT_DIR || skipped(entries[i])) continue;
      probe_of[i] = probes.size();
      probes.emplace_back();
    }
    if (probes.size() < kProbedAlone) {
      probes.clear();
      probe_of.clear();
    } else {
      std::vector<std::size_t> entry_of;
      entry_of.reserve(probes.size());
      for (std::size_t i = 0; i < entries.size(); ++i)
        if (probe_of[i] != kNone) entry_of.push_back(i);
      zevaved_contracts::spread(probes.size(), zevaved_contracts::spread_threads(kProbers), [&](std::size_t k) {
        const std::string& name = entries[entry_of[k]].name;
        probes[k].child = joined(path, name);
        probes[k].resolved = joined(resolved, name);
        probe(probes[k], probes[k].resolved);
      });
    }
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (skipped(entry)) continue;
    if (!probe_of.empty() && probe_of[i] != kNone) {
      Probe& ahead = probes[probe_of[i]];
      walk_resolved(ahead.child, ahead.resolved, location, depth + 1, visited, met, warnings, &ahead);
      continue;
    }
    if (skill_md_link && entry.name == zevaved_contracts::kSkillMd) continue;
    const std::string child_resolved = joined(resolved, entry.name);
    bool link = false;
    switch (entry.type) {
      case DT_DIR:
        break;
      case DT_LNK:
        link = true;
        break;
      case DT_UNKNOWN: {
        // The file system does not say; ask it without following the entry.
        struct stat st;
        if (::lstat(child_resolved.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) link = true;
        else if (!S_ISDIR(st.st_mode)) continue;
        break;
      }
      default:
        continue;
    }
    if (link && !is_folder(child_resolved.c_str())) continue;  // a broken link is no directory
    const std::string child = joined(path, entry.name);
    if (!link) {
      walk_resolved(child, child_resolved, location, depth + 1, visited, met, warnings);
    } else if (auto real = paths::real_path(child_resolved)) {
      walk_resolved(child, real->native(), location, depth + 1, visited, met, warnings);
    }
  }
}

// --- The agents' settings, read once per listing -----------------------------

struct AgentSettings {
  std::map<std::string, bool> claudeSwitches;                      // plugin key -> enabled
  std::map<std::string, std::vector<fs::path>> claudeRegistry;  // plugin key -> resolved install paths
  std::vector<fs::path> codexSkillsOff;                             // resolved entry paths
  std::optional<ops::CodexDocument> codex;
};

// A settings file as JSON: nothing when it cannot be read (no warning); a
// warning with the reader's text when it is no JSON. A pipe, socket or
// device in its place, or a file larger than the limit, is not read and is
// named in a warning: it would hold the listing, or fill the memory. A
// folder there is named too: the agent's settings are not what it reads.
std::optional<json::Value> read_settings_json(const fs::path& path, std::string_view warning_prefix,
                                              std::vector<std::string>& warnings) {
  auto bytes = zevaved_platform::read_outside_file(path, kClaudeFileLimit);
  if (!bytes) {
    using Refusal = zevaved_platform::OutsideReadError::Kind;
    if (bytes.error().kind == Refusal::Special || bytes.error().kind == Refusal::TooLarge ||
        (bytes.error().kind == Refusal::Unreadable && bytes.error().os_error == EISDIR))
      warnings.push_back(bytes.error().text(path));
    return std::nullopt;
  }
  auto value = json::parse(*bytes);
  if (!value) {
    warnings.push_back(std::string(warning_prefix) + value.error().text());
    return std::nullopt;
  }
  return std::move(*value);
}

AgentSettings read_agent_settings(const fs::path& home, std::vector<std::string>& warnings) {
  AgentSettings settings;
  if (auto doc = read_settings_json(home / ".claude/settings.json", kClaudeConfigurationWarning, warnings)) {
    if (const json::Value* enabled = doc->find("enabledPlugins"); enabled != nullptr && enabled->is_object()) {
      for (const auto& member : enabled->as_object())
        if (member.value.is_bool()) settings.claudeSwitches[member.key] = member.value.as_bool();
        else settings.claudeSwitches.erase(member.key);  // a later member replaces an earlier one
    }
  }
  if (auto doc = read_settings_json(home / ".claude/plugins/installed_plugins.json", kClaudeRegistryWarning,
                                    warnings)) {
    if (const json::Value* plugins = doc->find("plugins"); plugins != nullptr && plugins->is_object()) {
      for (const auto& member : plugins->as_object()) {
        // Resolved here once rather than for every skill of the plugin.
        std::vector<fs::path> install_paths;
        if (member.value.is_array()) {
          auto records = installed_plugin_paths(&member.value.as_array());
          while (auto p = records.next()) install_paths.push_back(paths::canonical_or_self(*p));
        }
        settings.claudeRegistry[member.key] = std::move(install_paths);
      }
    }
  }
  auto codex = ops::load_codex_document(ops::codex_config_path(home));
  if (!codex) {
    // A file not read for what it is, named as such; any other failure
    // with the configuration's prefix.
    warnings.push_back(codex.error().kind() == ErrorKind::Unsupported
                           ? codex.error().message()
                           : std::string(kCodexConfigurationWarning) + codex.error().text());
  } else if (*codex) {
    for (const auto& entry : ops::codex_skill_entries(**codex)) {
      if (entry.enabled != false) continue;
      fs::path p = entry.path.starts_with("~/") ? home / entry.path.substr(2) : fs::path(entry.path);
      settings.codexSkillsOff.push_back(paths::canonical_or_self(p));
    }
    settings.codex = std::move(**codex);
  }
  return settings;
}

// --- Finishing each skill ------------------------------------------------------

void mark_builtin_by_path(Skill& skill) {
  if (skill.managed != kKindNone) return;
  std::string text = zevaved_platform::display_path(skill.folder);
  std::replace(text.begin(), text.end(), '\\', '/');
  for (std::string_view mark : kBuiltinMarks) {
    const std::string_view without_slash = mark.substr(0, mark.size() - 1);
    if (text.find(mark) != std::string::npos || std::string_view(text).ends_with(without_slash)) {
      skill.managed = std::string(kKindBuiltin);
      return;
    }
  }
}

std::string agent_display_name(std::string_view agent) { return agent == kAgentClaude ? "Claude" : "Codex"; }

json::Value plugin_value(const PluginCacheOrigin& origin, const std::string& key) {
  json::Value plugin = json::Value::object();
  plugin.add("agent", origin.agent);
  plugin.add("id", key);
  plugin.add("label", origin.second + " \u00B7 " + agent_display_name(origin.agent) + " / " + origin.first);
  plugin.add("name", origin.second);
  plugin.add("provider", origin.first);
  plugin.add("version", origin.third ? json::Value(*origin.third) : json::Value(nullptr));
  return plugin;
}

void judge_local(Skill& skill, const AgentSettings& settings) {
  for (const fs::path& off : settings.codexSkillsOff) {
    if (paths::same(off, skill.skillFile) || paths::same(off, skill.folder)) {
      skill.agents.erase(std::string(kAgentCodex));
      break;
    }
  }
  skill.availability = std::string(skill.agents.empty() ? kDisabled : kAvailable);
  skill.statusDetail = std::string(kLocalDetail);
}

void judge_codex_plugin(Skill& skill, const std::string& key, std::size_t cached_versions,
                        const AgentSettings& settings) {
  if (cached_versions > 1) {
    skill.availability = std::string(kUnknown);
    skill.statusDetail = std::string(kCodexVersionsDetail);
    return;
  }
  const std::optional<bool> enabled = settings.codex ? settings.codex->plugin_enabled(key) : std::nullopt;
  if (enabled == true) {
    skill.availability = std::string(kConfiguredPlugin);
    skill.statusDetail = std::string(kCodexEnabledDetail);
    skill.agents.insert(std::string(kAgentCodex));
  } else if (enabled == false) {
    skill.availability = std::string(kDisabled);
    skill.statusDetail = std::string(kCodexDisabledDetail);
  } else {
    skill.availability = std::string(kUnknown);
    skill.statusDetail = std::string(kCodexUnswitchedDetail);
  }
}

void judge_claude_plugin(Skill& skill, const std::string& key, const AgentSettings& settings) {
  skill.statusDetail = std::string(kClaudeDetail);
  const auto registered = settings.claudeRegistry.find(key);
  const bool has_paths = registered != settings.claudeRegistry.end() && !registered->second.empty();
  if (has_paths) {
    for (const fs::path& install : registered->second) {
      if (!paths::starts_with(skill.skillFile, install)) continue;
      const auto sw = settings.claudeSwitches.find(key);
      if (sw == settings.claudeSwitches.end()) {
        skill.availability = std::string(kUnknown);
      } else if (sw->second) {
        skill.availability = std::string(kEnabledPlugin);
        skill.agents.insert(std::string(kAgentClaude));
      } else {
        skill.availability = std::string(kDisabled);
      }
      return;
    }
  }
  skill.availability = std::string(has_paths ? kOlder : kCached);
}

}  // namespace

namespace {

// The names of a path after its root directory, as its iterator yields
// them: the texts between runs of "/", and an empty name after a final "/".
class Elements {
 public:
  explicit Elements(std::string_view text) : text_(text) { skip_separators(); }

  std::optional<std::string_view> next() {
    if (at_ == text_.size()) {
      if (!trailing_) return std::nullopt;
      trailing_ = false;
      return std::string_view();
    }
    const std::size_t end = std::min(text_.find('/', at_), text_.size());
    const std::string_view name = text_.substr(at_, end - at_);
    at_ = end;
    if (at_ < text_.size()) {
      skip_separators();
      trailing_ = at_ == text_.size();
    }
    return name;
  }

 private:
  void skip_separators() {
    while (at_ < text_.size() && text_[at_] == '/') ++at_;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool trailing_ = false;
};

// Compares name by name; what the byte comparison below cannot decide.
bool less_by_elements(std::string_view x, std::string_view y) {
  Elements ex(x), ey(y);
  while (true) {
    const auto nx = ex.next(), ny = ey.next();
    if (!nx || !ny) return !nx && ny;
    if (const int c = nx->compare(*ny); c != 0) return c < 0;
  }
}

}  // namespace

// The texts are compared byte by byte up to their first difference, which
// decides as the names do: a name that ends there ("/" or the end of the
// text) comes before one that goes on, and two bytes of a name compare as
// themselves. Only a difference next to a doubled or final separator, where
// the bytes and the names disagree, is left to the comparison by names.
bool PathLess::operator()(std::string_view x, std::string_view y) const {
  // A path without a root directory comes before one with it.
  const bool rooted_x = x.starts_with('/'), rooted_y = y.starts_with('/');
  if (rooted_x != rooted_y) return rooted_y;
  const std::size_t common = std::min(x.size(), y.size());
  std::size_t at = 0;
  // Eight bytes at a time up to the word holding the first difference.
  for (std::uint64_t wx, wy; at + 8 <= common; at += 8) {
    std::memcpy(&wx, x.data() + at, 8);
    std::memcpy(&wy, y.data() + at, 8);
    if (wx != wy) break;
  }
  while (at < common && x[at] == y[at]) ++at;
  const bool after_separator = at > 0 && x[at - 1] == '/';
  if (at == common) {
    if (x.size() == y.size()) return false;
    const std::string_view& longer = x.size() > y.size() ? x : y;
    if (after_separator && longer[at] == '/') return less_by_elements(x, y);
    return x.size() < y.size();
  }
  if (after_separator && (x[at] == '/' || y[at] == '/')) return less_by_elements(x, y);
  if (x[at] == '/') return true;
  if (y[at] == '/') return false;
  return static_cast<unsigned char>(x[at]) < static_cast<unsigned char>(y[at]);
}

void walk(const fs::path& path, const SkillLocation& location, int depth, VisitedFolders& visited,
          FoundSkills& found, std::vector<std::string>& warnings, SkillHeads* heads) {
  const auto resolved = paths::real_path(path);
  if (!resolved) return;
  std::vector<MetSkill> met;
  walk_resolved(path.native(), resolved->native(), location, depth, visited, met, warnings);
  add_skills(met, location, found, warnings, heads);
}

SkillHeads::SkillHeads() : tables_(std::make_unique<Tables>()) {}

SkillHeads::Stamp SkillHeads::stamp_of(const struct stat& status) {
  return Stamp{status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_mtim, status.st_ctim};
}

bool SkillHeads::same(const Stamp& a, const Stamp& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.mode == b.mode &&
         same_time(a.modified, b.modified) && same_time(a.changed, b.changed);
}

void SkillHeads::begin(const timespec& now) {
  tables_->previous = std::move(tables_->current);
  tables_->current.clear();
  settled_before_ = now;
  settled_before_.tv_sec -= 2;
}

const SkillHead* SkillHeads::find(const std::string& path, const struct stat& status) {
  Table& current = tables_->current;
  Table& previous = tables_->previous;
  const Stamp now = stamp_of(status);
  // Found again in this listing (through a second location).
  if (auto it = current.find(std::string_view(path)); it != current.end())
    return same(it->second.stamp, now) ? &it->second.head : nullptr;
  auto it = previous.find(std::string_view(path));
  if (it == previous.end() || !same(it->second.stamp, now)) return nullptr;
  return &current.insert(previous.extract(it)).position->second.head;
}

const SkillHead& SkillHeads::keep(const std::string& path, const struct stat& status, SkillHead head) {
  Table& current = tables_->current;
  if (!before(status.st_mtim, settled_before_) || !before(status.st_ctim, settled_before_)) {
    if (auto it = current.find(std::string_view(path)); it != current.end()) current.erase(it);
    unkept_ = std::move(head);
    return unkept_;
  }
  // The texts are copied into the tables' memory; the key and the head are
  // moved into the node, which takes from the same memory.
  std::pmr::memory_resource* memory = &tables_->memory;
  Kept kept{stamp_of(status), SkillHead{std::pmr::string(head.name, memory), std::pmr::string(head.summary, memory),
                                        head.modified}};
  return current.insert_or_assign(std::pmr::string(path, memory), std::move(kept)).first->second.head;
}

bool outside_folders(const fs::path& folder, const std::vector<fs::path>& folders) {
  return std::none_of(folders.begin(), folders.end(),
                      [&](const fs::path& each) { return paths::starts_with(folder, each); });
}

}  // namespace zevaved_core::manage

namespace zevaved_core {

namespace fs = std::filesystem;
using manage::FoundSkills;
using manage::Skill;

std::expected<std::vector<manage::SkillLocation>, Error> Engine::listed_locations(
    const manage::Layout& layout, const std::vector<fs::path>& projects) {
  const fs::path& home = layout.home();
  std::vector<manage::SkillLocation> scan;
  if (!home.empty()) scan = layout.locations(home);
  {
    auto stmt = ZV_TRY(db_.prepare("SELECT path, active FROM managed_placements"));
    while (ZV_TRY(stmt.step())) {
      const bool active = stmt.column_int(1) == 1;
      scan.push_back({fs::path(stmt.column_text(0)), std::string(manage::kGroupCollectionLabel), {},
                      std::string(active ? manage::kKindCollection : manage::kKindNone), false});
    }
  }
  const std::vector<std::string> codex{std::string(manage::kAgentCodex)};
  const std::vector<std::string> claude{std::string(manage::kAgentClaude)};
  for (const fs::path& project : projects) {
    for (const manage::ProjectScope& scope : layout.project_roots(project)) {
      scan.push_back({scope.folder / ".agents/skills", scope.label, codex, std::string(manage::kKindNone), true});
      scan.push_back({scope.folder / ".claude/skills", scope.label, claude, std::string(manage::kKindNone), true});
    }
  }
  return scan;
}

namespace {

// The folders the locations lead to, links resolved.
std::vector<fs::path> location_folders(const std::vector<manage::SkillLocation>& locations) {
  std::vector<fs::path> folders;
  folders.reserve(locations.size());
  for (const manage::SkillLocation& location : locations)
    folders.push_back(manage::paths::canonical_or_self(location.path));
  return folders;
}

}  // namespace

std::expected<std::vector<fs::path>, Error> Engine::library_folders(const manage::Layout& layout,
                                                                    const std::vector<fs::path>& projects) {
  return location_folders(ZV_TRY(listed_locations(layout, projects)));
}

std::expected<std::vector<std::expected<std::string, Error>>, Error> Engine::adopted_local_ids(
    const std::vector<fs::path>& folders) {
  // The folders an interrupted change was working in are left unadopted
  // until recovery has settled them. A journal that cannot be read holds
  // nothing back: recovery reports it, and the listing still gives ids.
  const std::vector<fs::path> held = manage::journal::pending_paths(*this).value_or(std::vector<fs::path>{});
  {
    // Every adoption goes into one commit (each adoption is a savepoint of
    // its own): a first listing of thousands of new folders would otherwise
    // flush the database thousands of times.
    auto batch = Transaction::begin(db_);
    if (batch) {
      auto ids = local_ids_for_folders(folders, held);
      if (ids && batch->commit()) return ids;
    }
  }  // a batch that did not commit is rolled back here
  // The batch's commit refused (a full disk refuses every write): one
  // adoption that cannot be recorded must not cost the others theirs, nor
  // the listing its skills. Each folder is adopted on its own commit; the
  // ones recorded before are only looked up, and each one that fails has
  // its own error.
  return local_ids_for_folders(folders, held);
}

std::expected<manage::LibraryListing, Error> Engine::list_library(const manage::Layout& layout,
                                                                  const std::vector<fs::path>& projects) {
  manage::LibraryListing listing;
  const fs::path& home = layout.home();

  manage::AgentSettings settings;
  if (!home.empty()) settings = manage::read_agent_settings(home, listing.warnings);

  const std::vector<manage::SkillLocation> scan = ZV_TRY(listed_locations(layout, projects));
  // For telling the skills that lie outside all of them, reached through a
  // link from one.
  const std::vector<fs::path> folders = location_folders(scan);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  skill_heads_.begin(now);
  FoundSkills found;
  for (const manage::SkillLocation& location : scan) {
    if (!manage::is_folder(location.path.c_str())) continue;
    manage::VisitedFolders visited;
    manage::walk(location.path, location, 0, visited, found, listing.warnings, &skill_heads_);
  }

  const auto bindings = ZV_TRY(cloud_bindings());
  // The recorded sources, read in one pass rather than one query per skill.
  std::map<std::string, zevaved_contracts::json::Value, std::less<>> sources;
  {
    auto stmt = ZV_TRY(db_.prepare("SELECT local_id, document FROM skill_meta"));
    while (ZV_TRY(stmt.step()))
      if (auto source = manage::SkillMeta::read_source(stmt.column_view(1)))
        sources.emplace(stmt.column_text(0), manage::source_summary(*source));
  }

  // Every skill's plugin origin first: a Codex plugin's verdict depends on
  // the versions cached for all of its skills.
  std::vector<std::optional<manage::PluginCacheOrigin>> origins;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> codex_versions;
  origins.reserve(found.size());
  for (const auto& [folder, skill] : found) {
    origins.push_back(manage::plugin_cache_origin(skill.skillFile));
    const auto& origin = origins.back();
    if (origin && origin->agent == manage::kAgentCodex && origin->third)
      codex_versions[{origin->first, origin->second}].insert(*origin->third);
  }

  // The user's own folders are looked up (and the new ones adopted) in one
  // pass per parent folder.
  std::vector<fs::path> own;
  for (auto& [folder, skill] : found) {
    manage::mark_builtin_by_path(skill);
    skill.outsideLibrary = manage::outside_folders(skill.folder, folders);
    if (skill.managed == manage::kKindNone) own.push_back(skill.folder);
  }
  auto local_ids = adopted_local_ids(own);
  if (!local_ids) {
    const std::expected<std::string, Error> failed = std::unexpected(local_ids.error());
    local_ids = std::vector<std::expected<std::string, Error>>(own.size(), failed);
  }
  std::size_t index = 0, own_index = 0;
  for (auto& [folder, skill] : found) {
    const auto& origin = origins[index++];

    if (skill.managed == manage::kKindNone) {
      if (auto& local_id = (*local_ids)[own_index++]) {
        if (auto bound = bindings.find(*local_id); bound != bindings.end()) skill.cloudSkillId = bound->second;
        if (auto source = sources.find(*local_id); source != sources.end()) skill.source = source->second;
        skill.id = *local_id;
        skill.localId = std::move(*local_id);
      } else {
        skill.warnings.push_back(std::string(manage::kIdentityWarning) + local_id.error().text());
      }
    }

    if (!origin) {
      manage::judge_local(skill, settings);
      continue;
    }
    const std::string key = origin->second + "@" + origin->first;
    skill.plugin = manage::plugin_value(*origin, key);
    skill.browsingSources = {skill.plugin->find("label")->as_string()};
    if (origin->agent == manage::kAgentCodex) {
      const auto versions = codex_versions.find({origin->first, origin->second});
      manage::judge_codex_plugin(skill, key, versions == codex_versions.end() ? 0 : versions->second.size(),
                                 settings);
    } else {
      manage::judge_claude_plugin(skill, key, settings);
    }
  }

  // Stable: skills equal in name and kind keep the folder order.
  struct Keyed {
    std::string name;
    Skill* skill;
  };
  std::vector<Keyed> order;
  order.reserve(found.size());
  for (auto& [folder, skill] : found) order.push_back({manage::text::lower(skill.name), &skill});
  std::stable_sort(order.begin(), order.end(), [](const Keyed& a, const Keyed& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.skill->managed < b.skill->managed;
  });
  listing.skills.reserve(order.size());
  for (const Keyed& k : order) listing.skills.push_back(std::move(*k.skill));
  return listing;
}

namespace {

// A location of the listing with its folder resolved.
struct ResolvedLocation {
  fs::path folder;
  std::string kind;
};

// The recorded folder of `id` when it lies in the user's own folders only.
std::optional<fs::path> own_folder(std::expected<fs::path, Error> recorded,
                                   const std::vector<ResolvedLocation>& locations) {
  if (!recorded) return std::nullopt;
  Skill skill;
  skill.folder = *recorded;
  skill.managed = std::string(manage::kKindNone);
  manage::mark_builtin_by_path(skill);
  if (skill.managed != manage::kKindNone) return std::nullopt;
  const fs::path resolved = manage::paths::canonical_or_self(skill.folder);
  bool own = false;
  for (const ResolvedLocation& location : locations) {
    if (!manage::paths::starts_with(resolved, location.folder)) continue;
    if (location.kind != manage::kKindNone) return std::nullopt;
    own = true;
  }
  if (!own) return std::nullopt;
  return std::move(skill.folder);
}

}  // namespace

std::expected<std::optional<fs::path>, Error> Engine::own_skill_folder(const manage::Layout& layout,
                                                                      const std::vector<fs::path>& projects,
                                                                      std::string_view id) {
  auto folders = ZV_TRY(own_skill_folders(layout, projects, {std::string(id)}));
  return std::move(folders.front());
}

std::expected<std::vector<std::optional<fs::path>>, Error> Engine::own_skill_folders(
    const manage::Layout& layout, const std::vector<fs::path>& projects, const std::vector<std::string>& ids) {
  std::vector<ResolvedLocation> locations;
  for (const manage::SkillLocation& location : ZV_TRY(listed_locations(layout, projects)))
    locations.push_back({manage::paths::canonical_or_self(location.path), location.kind});
  // One read of the database for all the ids, not one each.
  auto reading = ZV_TRY(Transaction::begin(db_));
  std::vector<std::optional<fs::path>> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(own_folder(skill_dir(id), locations));
  ZV_TRY(reading.commit());
  return out;
}

std::expected<manage::Skill, Error> Engine::find_skill(const manage::Layout& layout,
                                                       const std::vector<fs::path>& projects, std::string_view id) {
  auto listing = ZV_TRY(list_library(layout, projects));
  for (Skill& skill : listing.skills)
    if (skill.id == id) return std::move(skill);
  return std::unexpected(no_skill(id));
}

Error Engine::no_skill(std::string_view id) {
  std::string message(manage::kNoSkillPrefix);
  message.append(zevaved_contracts::echoed(id)).append(manage::kNoSkillSuffix);
  return Error::invalid_input(std::move(message));
}

}  // namespace zevaved_core

// The setup health report: how the shared library, Claude's and Codex's
// skills folders stand, and one finding per problem with its repairs.
//
// Nothing here fails and nothing here writes a file: every place that cannot
// be read becomes a location text or a finding, or is skipped. (Reading the
// recorded agent choices may record a shared skill folder in the state
// database, as every lookup by folder does.)
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/error.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/utf8.h"

namespace zevaved_core::manage::setup {

namespace {

// Location texts.
constexpr std::string_view kBrokenDirectoryLink = "Broken directory link → ";
constexpr std::string_view kDirectoryLink = "Directory link → ";
constexpr std::string_view kReadsShared =
    "Reads .agents/skills directly. No additional shared-library link is needed.";
constexpr std::string_view kNotConnected = "Not connected yet";
constexpr std::string_view kFolderChecked = "Folder · individual skill links are checked below";

// Finding ids and messages.
constexpr std::string_view kSharedMissingId = "shared-missing";
constexpr std::string_view kSharedMissing = "The shared library folder does not exist yet.";
constexpr std::string_view kSharedBrokenId = "shared-broken";
constexpr std::string_view kSharedBroken =
    "Shared library is a broken link. Choose its intended destination before repairing it.";
constexpr std::string_view kMisplacedId = "misplaced:{}:{}";
constexpr std::string_view kMisplacedInside =
    "‘{}’ lives in {}’s own folder. Move it into the shared library, keeping it available to {} only, with a "
    "link left where it was.";
constexpr std::string_view kMisplacedOutside =
    "‘{}’ lives in {}, outside the library home; move it yourself if you want it in the shared library.";
constexpr std::string_view kDuplicateId = "duplicate:{}:{}";
constexpr std::string_view kDuplicate = "Duplicate name ‘{}’: rename one copy before consolidating.";
constexpr std::string_view kClaudeRootBrokenId = "claude-root-broken";
constexpr std::string_view kClaudeRootBroken =
    "Claude’s skills folder is a broken link to {}. Replace it with a folder of individual skill links.";
constexpr std::string_view kClaudeRootAmbiguous =
    "Claude’s broken root link points to {}. Its intended destination is ambiguous.";
constexpr std::string_view kClaudeRootMissingId = "claude-root-missing";
constexpr std::string_view kClaudeRootMissing =
    "Claude’s skills folder does not exist yet; create it with a link for each shared skill.";
constexpr std::string_view kExposesExcludedId = "claude-root-exposes-excluded";
constexpr std::string_view kExposesExcluded =
    "Claude’s whole-library link exposes skills you turned off. Reapply those skills’ agent availability to "
    "restore individual links.";
constexpr std::string_view kLinkMissingId = "claude-link-missing:{}";
constexpr std::string_view kLinkMissing = "Claude has no link to ‘{}’.{}";
constexpr std::string_view kLinkBrokenId = "claude-link-broken:{}";
constexpr std::string_view kLinkBroken = "Claude’s link to ‘{}’ is broken (it points to {}).{}";
constexpr std::string_view kDifferentId = "claude-different:{}";
constexpr std::string_view kDifferent = "Claude has a different ‘{}’ at {}. Keep both or rename before connecting.";
constexpr std::string_view kClaudeOutside =
    " Claude’s skills folder resolves to {}, outside the library home, so it is not changed here.";
constexpr std::string_view kPointedOutside =
    " It pointed outside the shared library; check where it should go before repairing it.";

constexpr int kMaxSharedDepth = 15;
using zevaved_contracts::kSkillMd;

bool is_link(const fs::path& p) { return ops::is_link(p); }
bool reachable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}
bool is_folder(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
bool regular_file_at(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
// The link's stored target; nothing when the path is no link.
std::optional<fs::path> link_target(const fs::path& p) {
  if (!is_link(p)) return std::nullopt;
  std::error_code ec;
  fs::path target = fs::read_symlink(p, ec);
  if (ec) return std::nullopt;
  return target;
}
bool dangles(const fs::path& p) { return is_link(p) && !reachable(p); }

Finding make_finding(std::string id, std::string_view kind, std::string message, fs::path path,
                     std::vector<SetupAction> actions, bool optional) {
  Finding f;
  f.id = std::move(id);
  f.message = std::move(message);
  f.path = std::move(path);
  f.repairable = !actions.empty();
  f.actions = std::move(actions);
  f.kind = std::string(kind);
  f.optional = optional;
  return f;
}

SetupLocation location(std::string_view name, const fs::path& place, const fs::path& shared) {
  SetupLocation loc{std::string(name), place, {}, false};
  if (const auto target = link_target(place)) {
    loc.healthy = reachable(place);
    loc.detail = std::string(loc.healthy ? kDirectoryLink : kBrokenDirectoryLink) + zevaved_platform::display_path(*target);
  } else if (name == kCodex && reachable(shared)) {
    loc.detail = kReadsShared;
    loc.healthy = true;
  } else if (!reachable(place)) {
    loc.detail = kNotConnected;
  } else {
    loc.detail = kFolderChecked;
    loc.healthy = true;
  }
  return loc;
}

// The places every write of a repair touches, for the last check that no
// repair leaves the library home: a link inside a linked subfolder, or a Codex
// configuration that is itself a link, could otherwise lead a repair out.
std::vector<fs::path> written_paths(const SetupAction& action, const fs::path& home) {
  if (const auto* a = std::get_if<action::Directory>(&action.value)) return {a->path};
  if (const auto* a = std::get_if<action::Link>(&action.value)) return {a->link};
  if (const auto* a = std::get_if<action::Unlink>(&action.value)) return {a->link};
  if (const auto* a = std::get_if<action::Move>(&action.value)) return {a->from, a->to};
  const auto& a = std::get<action::Availability>(action.value);
  if (!a.codex) return {ops::codex_config_path(home)};
  return {};
}

// Everything one run works with.
struct Run {
  Engine& engine;
  fs::path home;
  fs::path shared;
  fs::path claude_root;
  fs::path codex_root;
  fs::path anchor;
  fs::path shared_resolved;
  std::vector<SharedSkill> skills;
  std::set<std::string> taken_folded;
  // Shared skills whose recorded choice keeps them from Claude, and those
  // with no recorded choice: for these, Claude's own folder says whether
  // Claude is to see them (an entry there, or a whole-library link).
  std::set<std::string> turned_off;
  std::set<std::string> unrecorded;
  std::vector<Finding> findings;

  void add(Finding f) { findings.push_back(std::move(f)); }

  void check_shared() {
    if (!path_exists(shared)) {
      add(confine_to_home(make_finding(std::string(kSharedMissingId), kind::kMissingFolder,
                                       std::string(kSharedMissing), shared, {{action::Directory{shared}}}, false),
                          anchor, shared));
      return;
    }
    if (!is_folder(shared)) {
      add(make_finding(std::string(kSharedBrokenId), kind::kBrokenLink, std::string(kSharedBroken), shared, {},
                       false));
      return;
    }
    std::set<fs::path, PathLess> visited;
    collect(shared, "", 0, visited, skills);
    for (const auto& [name, folder] : skills) taken_folded.insert(updates::fold(name));
  }

  bool folds_like_shared_skill(const std::string& folded) const {
    return std::any_of(skills.begin(), skills.end(),
                       [&](const SharedSkill& s) { return updates::fold(s.first) == folded; });
  }

  void scan_copies(std::string_view agent, std::string_view label, const fs::path& root) {
    if (!is_folder(root)) return;
    const fs::path canonical_root = paths::canonical_or_self(root);
    // A whole-library link shows the shared skills themselves.
    if (paths::same(canonical_root, paths::canonical_or_self(shared))) return;
    const bool inside = paths::starts_with(canonical_root, anchor);
    const auto names = paths::sorted_entry_names(root);
    if (!names) return;
    for (const std::string& raw : *names) {
      const std::string name = zevaved_contracts::utf8_lossy(raw);
      if (name.starts_with('.')) continue;
      const fs::path entry = root / raw;
      if (is_link(entry)) continue;
      if (!regular_file_at(entry / kSkillMd)) continue;
      const std::string folded = updates::fold(name);
      const fs::path destination = shared_resolved / raw;
      const bool clash = taken_folded.contains(folded) || path_exists(destination) ||
                         existing_folded_name(shared_resolved, name).has_value();
      if (!clash) {
        taken_folded.insert(folded);
        const std::string id = text::fill(kMisplacedId, {agent, name});
        if (inside) {
          std::vector<SetupAction> actions{
              {action::Move{entry, destination}},
              {action::Link{entry, destination}},
              {action::Availability{destination, agent == kAgentClaude, agent == kAgentCodex}},
          };
          // The move writes into the shared library, wherever that resolves.
          add(confine_to_home(make_finding(id, kind::kMisplacedCopy, text::fill(kMisplacedInside, {name, label, label}),
                                           entry, std::move(actions), true),
                              anchor, shared / raw));
        } else {
          add(make_finding(id, kind::kMisplacedCopy, text::fill(kMisplacedOutside, {name, zevaved_platform::display_path(canonical_root)}),
                           entry, {}, true));
        }
        continue;
      }
      // Claude's copy of a shared skill's name is reported by the link check.
      if (agent == kAgentClaude && folds_like_shared_skill(folded)) continue;
      add(make_finding(text::fill(kDuplicateId, {agent, name}), kind::kDuplicate, text::fill(kDuplicate, {name}),
                       entry, {}, true));
    }
  }

  void note_recorded_choices() {
    std::vector<fs::path> folders;
    folders.reserve(skills.size());
    for (const auto& skill : skills) folders.push_back(skill.second);
    const auto recorded = recorded_agents(engine, folders);
    for (std::size_t i = 0; i < skills.size(); ++i) {
      if (!recorded[i]) unrecorded.insert(skills[i].first);
      else if (!recorded[i]->claude) turned_off.insert(skills[i].first);
    }
  }

  // The shared skills Claude is not to see when Claude's folder is made anew:
  // those turned off, and those no choice gives to Claude.
  std::set<std::string> left_out_of_new_folder() const {
    std::set<std::string> out = turned_off;
    out.insert(unrecorded.begin(), unrecorded.end());
    return out;
  }

  // Returns true when the root is a folder of its own whose links are checked
  // one by one.
  bool check_claude_root() {
    if (const auto target = link_target(claude_root); target && !reachable(claude_root)) {
      const fs::path destination = normalize_lexically(*paths::parent(claude_root) / *target);
      const bool to_shared =
          paths::same(destination, normalize_lexically(shared)) || paths::same(destination, shared_resolved);
      if (to_shared) {
        std::vector<SetupAction> actions{{action::Unlink{claude_root}}, {action::Directory{claude_root}}};
        for (auto& link : shared_skill_links(turned_off, claude_root, skills)) actions.push_back(std::move(link));
        add(confine_to_home(make_finding(std::string(kClaudeRootBrokenId), kind::kBrokenLink,
                                         text::fill(kClaudeRootBroken, {zevaved_platform::display_path(*target)}), claude_root,
                                         std::move(actions), false),
                            anchor, claude_root));
      } else {
        add(make_finding(std::string(kClaudeRootBrokenId), kind::kBrokenLink,
                         text::fill(kClaudeRootAmbiguous, {zevaved_platform::display_path(*target)}), claude_root, {}, false));
      }
      return false;
    }
    if (!path_exists(claude_root)) {
      std::vector<SetupAction> actions{{action::Directory{claude_root}}};
      for (auto& link : shared_skill_links(left_out_of_new_folder(), claude_root, skills))
        actions.push_back(std::move(link));
      add(confine_to_home(make_finding(std::string(kClaudeRootMissingId), kind::kMissingFolder,
                                       std::string(kClaudeRootMissing), claude_root, std::move(actions), false),
                          anchor, claude_root));
      return false;
    }
    if (paths::same(paths::canonical_or_self(claude_root), paths::canonical_or_self(shared))) {
      if (!turned_off.empty())
        add(make_finding(std::string(kExposesExcludedId), kind::kExposesExcluded, std::string(kExposesExcluded),
                         claude_root, {}, false));
      return false;
    }
    return true;
  }

  void check_claude_links() {
    const bool claude_inside = paths::starts_with(ops::resolve_path(claude_root), anchor);
    const std::string outside_note = text::fill(kClaudeOutside, {zevaved_platform::display_path(paths::canonical_or_self(claude_root))});
    const fs::path shared_normal = normalize_lexically(shared);
    for (const auto& [name, folder] : skills) {
      if (turned_off.contains(name)) continue;
      const fs::path link = claude_root / name;
      if (paths::same(paths::canonical_or_self(link), paths::canonical_or_self(folder))) continue;
      if (!path_exists(link)) {
        // Without a recorded choice, a skill Claude's folder has no entry for
        // is one the user keeps from Claude: linking it would turn Claude on.
        if (unrecorded.contains(name)) continue;
        std::vector<SetupAction> actions;
        if (claude_inside) actions.push_back({action::Link{link, folder}});
        add(make_finding(text::fill(kLinkMissingId, {name}), kind::kMissingLink,
                         text::fill(kLinkMissing, {name, claude_inside ? "" : outside_note}), link,
                         std::move(actions), false));
        continue;
      }
      if (dangles(link)) {
        const fs::path target = link_target(link).value_or(fs::path());
        const fs::path pointed = normalize_lexically(*paths::parent(link) / target);
        const bool into_library =
            paths::starts_with(pointed, shared_normal) || paths::starts_with(pointed, shared_resolved);
        std::string_view suffix = !claude_inside ? std::string_view(outside_note)
                                  : into_library ? std::string_view()
                                                 : kPointedOutside;
        std::vector<SetupAction> actions;
        if (claude_inside && into_library) {
          actions.push_back({action::Unlink{link}});
          actions.push_back({action::Link{link, folder}});
        }
        add(make_finding(text::fill(kLinkBrokenId, {name}), kind::kBrokenLink,
                         text::fill(kLinkBroken, {name, zevaved_platform::display_path(target), suffix}), link, std::move(actions), false));
        continue;
      }
      add(make_finding(text::fill(kDifferentId, {name}), kind::kDuplicate,
                       text::fill(kDifferent, {name, zevaved_platform::display_path(link)}), link, {}, false));
    }
  }

  void confine_every_write() {
    for (auto& finding : findings) {
      if (!finding.repairable) continue;
      std::vector<fs::path> written;
      for (const auto& a : finding.actions) {
        for (auto& p : written_paths(a, home)) written.push_back(std::move(p));
      }
      for (const auto& p : written) {
        finding = confine_to_home(std::move(finding), anchor, p);
        if (!finding.repairable) break;
      }
    }
  }
};

}  // namespace

void collect(const fs::path& folder, const std::string& prefix, int depth, std::set<fs::path, PathLess>& visited,
             std::vector<SharedSkill>& out) {
  const fs::path canonical = paths::canonical_or_self(folder);
  if (depth > kMaxSharedDepth) return;
  if (!visited.insert(canonical).second) return;
  if (!prefix.empty() && regular_file_at(canonical / kSkillMd)) {
    out.emplace_back(prefix, canonical);
    return;
  }
  const auto names = paths::sorted_entry_names(folder);
  if (!names) return;
  for (const std::string& raw : *names) {
    if (raw.starts_with('.')) continue;
    struct stat st;
    // Links are never entered: a skill reached only through a link is not
    // the shared library's own.
    if (::lstat((folder / raw).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const std::string name = zevaved_contracts::utf8_lossy(raw);
    collect(folder / raw, prefix.empty() ? name : prefix + "/" + name, depth + 1, visited, out);
  }
}

std::optional<RecordedAgents> recorded_agents(Engine& engine, const fs::path& folder) {
  return recorded_agents(engine, std::span(&folder, 1)).front();
}

std::vector<std::optional<RecordedAgents>> recorded_agents(Engine& engine, std::span<const fs::path> folders) {
  std::vector<std::optional<RecordedAgents>> out(folders.size());
  const auto held = journal::pending_paths(engine);
  if (!held) return out;
  const auto local_ids = engine.local_ids_for_folders(folders, *held);
  if (!local_ids) return out;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto& local_id = (*local_ids)[i];
    if (!local_id) continue;
    const auto meta = engine.skill_meta(*local_id);
    if (!meta || !meta->agents) continue;
    if (const auto agents = Agents::from_value(*meta->agents)) out[i] = RecordedAgents{agents->claude, agents->codex};
  }
  return out;
}

}  // namespace zevaved_core::manage::setup

namespace zevaved_core {

std::expected<manage::setup::SetupHealth, Error> Engine::setup_health(const std::filesystem::path& library_home) {
  using namespace manage::setup;
  namespace paths = manage::paths;
  Run run{*this, library_home, library_home / ".agents/skills", library_home / ".claude/skills",
          library_home / ".codex/skills", paths::canonical_or_self(library_home), {}, {}, {}, {}, {}};
  run.shared_resolved = manage::ops::resolve_path(run.shared);

  SetupHealth health;
  health.locations = {location(kSharedLibrary, run.shared, run.shared),
                      location(kClaude, run.claude_root, run.shared),
                      location(kCodex, run.codex_root, run.shared)};

  run.check_shared();
  run.scan_copies(manage::kAgentClaude, kClaude, run.claude_root);
  run.scan_copies(manage::kAgentCodex, kCodex, run.codex_root);
  run.note_recorded_choices();
  if (run.check_claude_root()) run.check_claude_links();
  run.confine_every_write();
  health.findings = std::move(run.findings);
  return health;
}

}  // namespace zevaved_core

#pragma once
// How the library home is wired to the coding agents, what is wrong with it,
// and the repairs that put it right.
//
// Three places under the library home matter: the shared library
// `.agents/skills`, which Codex reads directly; Claude's `.claude/skills`,
// which sees a shared skill through one link per skill (or, as a whole, by
// being a link to the shared library); and Codex's `.codex/skills`, which is
// only scanned for copies that belong in the shared library.
//
// A health report (Engine::setup_health) is computed fresh on every call and
// changes no files. Setup planning (Engine::setup_plan) turns chosen findings
// into deduplicated repair actions with a digest of everything they depend
// on; applying a plan (Engine::apply_setup) refuses when anything changed
// since and otherwise runs the actions as one journaled change. No repair is
// ever offered that would write outside the library home.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_core {
class Engine;
}  // namespace zevaved_core

namespace zevaved_core::manage::setup {

namespace fs = std::filesystem;

// Path arithmetic of the setup checks. Paths compare component by component:
// doubled and trailing separators do not count.
struct PathLess {
  bool operator()(const fs::path& a, const fs::path& b) const;
};

// The path rebuilt without touching the disk: "." dropped, ".." removing the
// last component kept so far, a root component restarting at "/".
fs::path normalize_lexically(const fs::path& path);

// --- Repair actions ----------------------------------------------------------

namespace action {
// Create the folder and its missing parents.
struct Directory {
  fs::path path;
};
// Create a symbolic link at `link` pointing to `target`.
struct Link {
  fs::path link;
  fs::path target;
};
// Remove the symbolic link at `link`, never what it points to.
struct Unlink {
  fs::path link;
};
// Move the skill folder `from` to `to`.
struct Move {
  fs::path from;
  fs::path to;
};
// Record which agents see the skill at `folder`.
struct Availability {
  fs::path folder;
  bool claude = false;
  bool codex = false;
};
}  // namespace action

struct SetupAction {
  std::variant<action::Directory, action::Link, action::Unlink, action::Move, action::Availability> value;

  // "directory", "link", "unlink", "move" or "availability".
  std::string_view kind() const;
  // One line for the user: "Create folder: {}", "Link {} → {}", ...
  std::string description() const;
  // {"action", the kind's path fields, "agents" (availability only),
  // "description"}, keys in ascending byte order. A path that is not UTF-8
  // cannot be a JSON string: such an action keeps only its description.
  zevaved_contracts::json::Value to_json() const;
  // Same kind and equal fields, paths compared component by component.
  bool same_as(const SetupAction& other) const;
};

// --- Health report -------------------------------------------------------------

inline constexpr std::string_view kSharedLibrary = "Shared library";
inline constexpr std::string_view kClaude = "Claude";
inline constexpr std::string_view kCodex = "Codex";

// One status line per place, for display.
struct SetupLocation {
  std::string name;  // "Shared library", "Claude" or "Codex"
  fs::path path;     // as joined, not resolved
  std::string detail;
  bool healthy = false;
};

// Finding kinds.
namespace kind {
inline constexpr std::string_view kMissingFolder = "missingFolder";
inline constexpr std::string_view kBrokenLink = "brokenLink";
inline constexpr std::string_view kMissingLink = "missingLink";
inline constexpr std::string_view kDuplicate = "duplicate";
inline constexpr std::string_view kMisplacedCopy = "misplacedCopy";
inline constexpr std::string_view kExposesExcluded = "exposesExcluded";
}  // namespace kind

// One problem. Its id is built from fixed words and names, so it stays the
// same between runs while the situation does, and a plan can refer to it.
struct Finding {
  std::string id;
  std::string message;
  fs::path path;
  std::vector<SetupAction> actions;  // empty when it cannot be repaired automatically
  std::string kind;
  bool repairable = false;  // exactly when `actions` is not empty
  bool optional = false;    // a clean-up the user may skip

  // {"actions", "id", "kind", "message", "optional", "path", "repairable"}.
  // With a path that is not UTF-8 only "actions" is kept.
  zevaved_contracts::json::Value to_json() const;
};

struct SetupHealth {
  std::vector<SetupLocation> locations;  // shared library, Claude, Codex
  std::vector<Finding> findings;         // in the order they were found

  // True when every finding is optional.
  bool healthy() const;
};

// A shared skill: its name relative to the shared library ("writing/memo")
// and its canonical folder.
using SharedSkill = std::pair<std::string, fs::path>;

// Walks a folder of the shared library for skill folders: depth first with
// sorted siblings, at most 15 levels deep, never into a link or a hidden
// entry, each canonical folder once, stopping at a folder that holds a
// SKILL.md (one directly in the starting folder does not count).
void collect(const fs::path& folder, const std::string& prefix, int depth, std::set<fs::path, PathLess>& visited,
             std::vector<SharedSkill>& out);

// The agent choice recorded for the skill in `folder` (recording the folder as
// a skill when the state database does not know it yet); nothing when there
// is none or it cannot be read.
struct RecordedAgents {
  bool claude = false;
  bool codex = false;
};
std::optional<RecordedAgents> recorded_agents(Engine& engine, const fs::path& folder);
// The same for many folders, in the order given; the folders the state
// database does not know yet are recorded in one pass per parent.
std::vector<std::optional<RecordedAgents>> recorded_agents(Engine& engine, std::span<const fs::path> folders);

// The finding made non-repairable, with a note appended, when `path` resolves
// outside the home anchor; unchanged otherwise or when it is not repairable.
Finding confine_to_home(Finding finding, const fs::path& home_anchor, const fs::path& path);

// One link action per shared skill not left out by name: the claude root
// joined with the skill's name, pointing at the skill's folder.
std::vector<SetupAction> shared_skill_links(const std::set<std::string>& left_out, const fs::path& claude_root,
                                            const std::vector<SharedSkill>& shared);

// --- Setup plan ------------------------------------------------------------------

// The repairs of chosen findings, with what they depend on.
struct SetupPlan {
  std::vector<std::string> findings;  // in report order, each once
  std::vector<SetupAction> actions;   // without duplicates
  // Setup path (as joined and resolved) -> SHA-256 of its tree description.
  std::map<fs::path, std::string, PathLess> state;
  // A move's source folder -> its identity text when planned.
  std::map<fs::path, std::string, PathLess> sources;
};

// At most this many entries are described under one key of the state.
inline constexpr std::size_t kDescribeBudget = 200000;

// The state of the setup paths (`.agents/skills`, `.claude/skills`,
// `.codex/skills`, `.codex/config.toml`), each under its resolved form and
// its joined form.
std::expected<std::map<fs::path, std::string, PathLess>, Error> setup_state(const fs::path& library_home);

// Appends the description of `path` (one line per entry, three levels deep,
// links not followed) to `out`, spending one of `budget` per entry.
std::expected<void, Error> describe_tree(const fs::path& path, const std::string& rel, std::string& out,
                                         std::size_t& budget);

// The identity text of a folder, read without following a final link:
// "missing" when nothing is there.
std::expected<std::string, Error> node_identity(const fs::path& folder);

// Refuses a destination folder that the state database still records for a
// skill.
std::expected<void, Error> check_destination_unrecorded(Engine& engine, const fs::path& folder);

}  // namespace zevaved_core::manage::setup

// Agent availability of a scope's shared skills, the journaled metadata
// update, and the placement lookups that guard writes into group folders.
#include "zevaved_core/agents/availability.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "../journal/journal_fs.h"
#include "../journal/journal_internal.h"
#include "../names/paths.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;
namespace pf = zevaved_platform;
namespace fsx = journal::fsx;
using fsx::io_text;

namespace {

constexpr std::string_view kDeleteSkillMeta = "DELETE FROM skill_meta WHERE local_id = ?1";

bool resolves_to(const fs::path& path, const fs::path& canonical) {
  auto real = paths::real_path(path);
  return real && paths::same(*real, canonical);
}

// Replaces the linked folder `dir` by a real folder holding one link per
// entry of the link's target, so that one entry can be taken out of what
// Claude sees there without touching the target.
std::expected<void, Error> split_alias(Engine& engine, journal::Journal& j, const fs::path& dir) {
  auto content = fsx::read_link(dir);
  if (!content) return std::unexpected(Error::internal(zevaved_platform::display_path(dir) + ": " + io_text(content.error())));
  auto target = paths::real_path(dir);
  if (!target) return std::unexpected(Error::invalid_input(std::string(kBrokenParentLink)));
  auto names = fsx::names(*target);
  auto alias_failed = [](const pf::Error& e) {
    return std::unexpected(Error::internal(std::string(kAliasPrefix) + io_text(e)));
  };
  if (!names) return alias_failed(names.error());

  ZV_TRY(journal::record_step(engine, j, journal::SplitAlias{dir, fs::path(*content)}));
  if (auto removed = fsx::unlink(dir); !removed) return alias_failed(removed.error());
  if (auto made = fsx::create_dir(dir); !made) return alias_failed(made.error());
  for (const auto& name : *names)
    if (auto linked = fsx::create_link(dir / name, *target / name); !linked)
      return std::unexpected(Error::unsupported(io_text(linked.error())));
  zevaved_platform::fault::crash_point("acted");
  return {};
}

// Where the skill stands, worked out before anything changes.
struct Plan {
  fs::path skill;   // canonical skill folder
  fs::path skill_md;
  fs::path entry;   // the Claude entry
  std::vector<fs::path> chain;  // `.claude/skills` and the folders down to the entry
  bool codex_changes = false;
};

}  // namespace

}  // namespace zevaved_core::manage

namespace zevaved_core {

namespace fs = std::filesystem;
namespace journal = manage::journal;

std::expected<void, Error> Engine::set_agents(const manage::Layout& layout, std::string_view local_id,
                                              const fs::path& scope, bool claude, bool codex) {
  using namespace manage;
  ZV_TRY(journal::require_no_pending_journal(*this));
  Plan plan;
  const fs::path recorded = ZV_TRY(skill_dir(local_id));
  auto canonical = paths::real_path(recorded);
  if (!canonical) {
    const int err = errno;
    return std::unexpected(Error::review_stale(std::string(kSkillMoved) +
                                               io_text(pf::Error::io(pf::op::kResolve, recorded.native(), err))));
  }
  plan.skill = *canonical;
  const fs::path shared = paths::canonical_or_self(scope / ".agents" / "skills");
  const auto relative = paths::below(plan.skill, shared);
  if (!relative) return std::unexpected(Error::invalid_input(std::string(kMoveIntoSharedLibrary)));
  plan.skill_md = plan.skill / zevaved_contracts::kSkillMd;
  plan.codex_changes = ZV_TRY(ops::read_codex_config(layout.home(), plan.skill_md, codex)).has_value();

  const fs::path claude_root = scope / ".claude" / "skills";
  plan.entry = claude_root / *relative;
  plan.chain.push_back(claude_root);
  for (auto it = relative->begin(); std::next(it) != relative->end(); ++it)
    plan.chain.push_back(plan.chain.back() / *it);

  const bool entry_exists = path_exists(plan.entry);
  bool chain_linked = false;
  for (const auto& folder : plan.chain) chain_linked = chain_linked || ops::is_link(folder);
  if (entry_exists && !resolves_to(plan.entry, plan.skill))
    return std::unexpected(Error::review_stale(std::string(kClaudeHasOtherSkill)));
  // A real folder that happens to be the skill (the shared library reached
  // through Claude's folder) is not a link this control may remove.
  if (!claude && entry_exists && !ops::is_link(plan.entry) && !chain_linked)
    return std::unexpected(Error::review_stale(std::string(kIndependentClaudeFolder)));

  SkillMeta meta = ZV_TRY(skill_meta(local_id));
  meta.agents = Agents{claude, codex}.serialize();

  auto j = ZV_TRY(journal::begin(*this, kAgentsTitle));
  auto steps = [&]() -> std::expected<void, Error> {
    if (claude) {
      if (!path_exists(plan.entry)) ZV_TRY(journal::step_make_link(*this, j, plan.skill, plan.entry));
    } else if (path_exists(plan.entry)) {
      // Outer folders first: a link that splitting an outer one made is
      // split in turn when it is reached.
      for (const auto& folder : plan.chain)
        if (ops::is_link(folder)) ZV_TRY(split_alias(*this, j, folder));
      if (!ops::is_link(plan.entry) || !resolves_to(plan.entry, plan.skill))
        return std::unexpected(Error::review_stale(std::string(kClaudeEntryChanged)));
      ZV_TRY(journal::step_remove_link(*this, j, plan.entry));
    }
    if (plan.codex_changes) ZV_TRY(prepare_codex_config(*this, j, layout.home(), plan.skill_md, codex));
    return update_skill_meta(j, local_id, meta);
  };
  if (auto done = steps(); !done) return std::unexpected(journal::rollback(*this, std::move(j), done.error()));
  return journal::finish(*this, std::move(j));
}

std::expected<void, Error> Engine::update_skill_meta(journal::Journal& j, std::string_view local_id,
                                                     const manage::SkillMeta& meta) {
  using namespace manage;
  std::optional<std::string> previous;
  {
    auto stmt = ZV_TRY(db_.prepare("SELECT document FROM skill_meta WHERE local_id = ?1"));
    ZV_TRY(stmt.bind(1, local_id));
    if (ZV_TRY(stmt.step())) previous = stmt.column_text(0);
  }
  namespace json = zevaved_contracts::json;
  const json::Value now = static_cast<std::int64_t>(unix_seconds());
  const json::Value id = local_id;
  journal::Sql forward{std::string(kUpsertSkillMeta), {id, skill_meta_json(meta), now}};
  journal::Sql undo = previous ? journal::Sql{std::string(kUpsertSkillMeta), {id, *previous, now}}
                               : journal::Sql{std::string(kDeleteSkillMeta), {id}};
  return journal::step_db(*this, j, {forward}, {undo});
}

std::expected<std::optional<Engine::PlacementKey>, Error> Engine::placement_of(const fs::path& path) {
  namespace paths = manage::paths;
  auto stmt = ZV_TRY(db_.prepare("SELECT path, group_id, collection_id FROM managed_placements"));
  while (ZV_TRY(stmt.step()))
    if (paths::starts_with(path, fs::path(stmt.column_text(0)))) return PlacementKey{stmt.column_text(1), stmt.column_text(2)};
  return std::nullopt;
}

std::expected<bool, Error> Engine::inside_active_placement(const fs::path& path) {
  namespace paths = manage::paths;
  const fs::path resolved = paths::canonical_or_self(path);
  auto stmt = ZV_TRY(db_.prepare("SELECT path FROM managed_placements WHERE active = 1"));
  while (ZV_TRY(stmt.step()))
    if (paths::starts_with(resolved, fs::path(stmt.column_text(0)))) return true;
  return false;
}

}  // namespace zevaved_core

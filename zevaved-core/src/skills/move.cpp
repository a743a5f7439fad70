// Moving a skill: checks that change nothing, then one journaled change,
// "Move skill", that moves the folder, leaves a link at the old place, adds
// the destination's Claude link and keeps Codex's choice.
#include "zevaved_core/skills/move.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "../names/paths.h"
#include "../names/text.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/setup/relocate.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_platform/error.h"

namespace zevaved_core {

namespace fs = std::filesystem;
namespace paths = manage::paths;
namespace text = manage::text;
namespace journal = manage::journal;

namespace {

constexpr std::string_view kEmptySlug = "enter a destination name containing letters or numbers";
constexpr std::string_view kMovedOrRemoved = "the skill moved or was removed: {}";
constexpr std::string_view kIsALink = "this skill is a link; move the folder it points to";
constexpr std::string_view kAlreadyThere = "{} is already there";
constexpr std::string_view kInsideItself = "a skill cannot move inside itself";
constexpr std::string_view kDestinationExists = "destination already exists: {}";
constexpr std::string_view kFoldedCollision = "{} differs from {} only by case or accents; choose another name";
constexpr std::string_view kClaudeHasOther = "Claude has a different skill named {} ({})";
constexpr std::string_view kInsidePlacement = "the destination is inside a managed group collection";
constexpr std::string_view kMoveJournalTitle = "Move skill";

// Both entries exist and are the same file, links not followed.
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::expected<manage::MoveResult, Error> Engine::move_skill(const fs::path& library_home, std::string_view local_id,
                                                           const fs::path& destination_home,
                                                           std::string_view requested_name, bool claude, bool codex) {
  ZV_TRY(journal::require_no_pending_journal(*this));
  const std::string slug = manage::slug(requested_name);
  if (slug.empty()) return std::unexpected(Error::invalid_input(std::string(kEmptySlug)));
  ZV_TRY(manage::validate_folder_name(slug));
  ZV_TRY(manage::check_skill_folder(library_home, destination_home));

  const fs::path current = ZV_TRY(skill_dir(local_id));
  std::error_code ec;
  const fs::path canonical = fs::canonical(current, ec);
  if (ec) return std::unexpected(Error::review_stale(text::fill(kMovedOrRemoved, {ec.message()})));
  if (manage::ops::is_link(current)) return std::unexpected(Error::invalid_input(std::string(kIsALink)));

  const fs::path skills = manage::ops::resolve_path(destination_home / ".agents/skills");
  const fs::path target = skills / slug;
  const Error already_there = Error::invalid_input(text::fill(kAlreadyThere, {zevaved_platform::display_path(canonical)}));
  if (const auto folded = manage::existing_folded_name(skills, slug); folded && same_file(*folded, canonical))
    return std::unexpected(already_there);
  if (paths::same(target, canonical)) return std::unexpected(already_there);
  if (manage::path_exists(target) && same_file(target, canonical)) return std::unexpected(already_there);
  if (paths::starts_with(target, canonical)) return std::unexpected(Error::invalid_input(std::string(kInsideItself)));
  if (manage::path_exists(target))
    return std::unexpected(Error::name_taken(text::fill(kDestinationExists, {zevaved_platform::display_path(target)})));
  if (const auto folded = manage::existing_folded_name(skills, slug))
    return std::unexpected(Error::name_taken(text::fill(kFoldedCollision, {zevaved_platform::display_path(*folded), slug})));

  const fs::path claude_entry = destination_home / ".claude/skills" / slug;
  const bool claude_entry_exists = manage::path_exists(claude_entry);
  if (claude_entry_exists && !paths::same(paths::canonical_or_self(claude_entry), canonical))
    return std::unexpected(Error::name_taken(text::fill(kClaudeHasOther, {slug, zevaved_platform::display_path(claude_entry)})));
  if (ZV_TRY(inside_active_placement(target)))
    return std::unexpected(Error::invalid_input(std::string(kInsidePlacement)));
  ZV_TRY(manage::setup::check_destination_unrecorded(*this, target));

  if (const auto recorded = manage::setup::recorded_agents(*this, canonical)) {
    claude = recorded->claude;
    codex = recorded->codex;
  }
  const fs::path skill_md = target / zevaved_contracts::kSkillMd;
  const bool codex_change =
      !codex && ZV_TRY(manage::ops::read_codex_config(library_home, skill_md, false)).has_value();
  const manage::SkillMeta meta = ZV_TRY(skill_meta(local_id));
  const bool had_meta = meta.agents || meta.source || meta.baseline;
  // A Claude folder that is the shared folder itself already shows the skill.
  const bool claude_is_shared =
      paths::same(manage::ops::resolve_path(*paths::parent(claude_entry)), skills);

  manage::MoveResult result{target, {}};
  auto j = ZV_TRY(journal::begin(*this, kMoveJournalTitle));
  auto run = [&]() -> std::expected<void, Error> {
    ZV_TRY(manage::relocate_skill(*this, j, local_id, canonical, target));
    ZV_TRY(journal::step_make_link(*this, j, target, canonical));
    result.links.push_back(canonical);
    if (claude && !claude_entry_exists && !claude_is_shared) {
      ZV_TRY(journal::step_make_link(*this, j, target, claude_entry));
      result.links.push_back(claude_entry);
    }
    if (codex_change) ZV_TRY(manage::prepare_codex_config(*this, j, library_home, skill_md, false));
    if (!had_meta) {
      manage::SkillMeta agents_only;
      agents_only.agents = manage::Agents{claude, codex}.serialize();
      ZV_TRY(update_skill_meta(j, local_id, agents_only));
    }
    return {};
  };
  if (auto done = run(); !done) return std::unexpected(journal::rollback(*this, std::move(j), done.error()));
  ZV_TRY(journal::finish(*this, std::move(j)));
  return result;
}

}  // namespace zevaved_core

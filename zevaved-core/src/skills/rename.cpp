// Renaming a skill: its folder, the `name` line of its SKILL.md, the agents'
// links to it and a Codex switch-off that names it move together, as one
// journaled change.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "../journal/journal_fs.h"
#include "../names/paths.h"
#include "skill_links.h"
#include "skill_lock.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/names/fold.h"
#include "zevaved_core/setup/folder_checks.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/names.h"
#include "zevaved_core/names/ops.h"

namespace zevaved_core {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace journal = manage::journal;
using journal::Sql;

namespace {

constexpr std::string_view kRenameTitle = "Rename skill";
constexpr std::string_view kRenameTempPrefix = ".zevaved-rename-";
using zevaved_contracts::kSkillMd;

constexpr std::string_view kSkillMdIsLink = "this SKILL.md is a link; rename the skill it points to";

constexpr std::string_view kUpdateName = "UPDATE skills SET name = ?2, updated_at = ?3 WHERE local_id = ?1";

// Whether the Codex configuration switches the skill at `folder` off by an
// entry naming its SKILL.md or the folder itself.
std::expected<bool, Error> codex_switched_off(const fs::path& home, const fs::path& folder) {
  auto document = ZV_TRY(manage::ops::load_codex_document(manage::ops::codex_config_path(home)));
  if (!document) return false;
  for (const auto& entry : manage::ops::codex_skill_entries(*document)) {
    if (entry.enabled == std::optional<bool>(false) &&
        manage::setup::codex_entry_matches(home, folder / kSkillMd, folder, entry.path))
      return true;
  }
  return false;
}

}  // namespace

std::expected<fs::path, Error> Engine::rename_skill(const fs::path& home, std::string_view local_id,
                                                    std::string_view new_name, const std::vector<fs::path>& entries) {
  ZV_TRY(journal::require_no_pending_journal(*this));
  const std::string folder_name = manage::slug(new_name);
  if (folder_name.empty()) return std::unexpected(Error::invalid_input(std::string(manage::kNameWithoutLetters)));
  ZV_TRY(manage::validate_folder_name(folder_name));
  const fs::path current = ZV_TRY(skill_dir(local_id));
  const fs::path parent = manage::paths::parent(current).value_or(fs::path());
  const std::string old_name = zevaved_platform::display_path(current.filename());
  const fs::path renamed = parent / folder_name;
  if (manage::paths::same(renamed, current)) return current;
  // Held through the whole change, so that a save (of this host or another
  // managing the same library home) waits and then finds the folder gone
  // from its old path, instead of making it again there.
  const auto locked = ZV_TRY(manage::lock_skill_folder(manage::ops::resolve_path(current)));

  // Only links that still lead to this skill move with it.
  std::vector<std::pair<fs::path, fs::path>> moves;
  for (const auto& link : manage::links_to(current, entries)) {
    const auto link_parent = manage::paths::parent(link.first).value_or(fs::path());
    moves.emplace_back(link.first, link_parent / folder_name);
  }
  ZV_TRY(manage::check_name_free(renamed, folder_name, current));
  for (const auto& [from, to] : moves) ZV_TRY(manage::check_name_free(to, folder_name, from));
  const bool case_only = manage::updates::fold(old_name) == manage::updates::fold(folder_name);

  const fs::path skill_md = current / kSkillMd;
  if (manage::ops::is_link(skill_md)) return std::unexpected(Error::invalid_input(std::string(kSkillMdIsLink)));
  auto text = journal::fsx::read_following(skill_md, manage::ops::kReadFileLimit);
  if (!text) return std::unexpected(Error::review_stale(journal::fsx::io_text(text.error())));
  const std::string document = ZV_TRY(manage::rename_document(zevaved_platform::display_path(*text), folder_name));

  // A switch-off that names the skill follows it to its new place; the
  // entry naming the old place stays as it was.
  const fs::path new_skill_md = manage::ops::resolve_path(renamed) / kSkillMd;
  bool codex_change = false;
  if (ZV_TRY(codex_switched_off(home, current)))
    codex_change = ZV_TRY(manage::ops::read_codex_config(home, new_skill_md, false)).has_value();

  const auto now = static_cast<std::int64_t>(unix_seconds());
  auto running = ZV_TRY(journal::begin(*this, kRenameTitle));
  auto change = [&]() -> std::expected<void, Error> {
    if (case_only) {
      const fs::path temporary = parent / (std::string(kRenameTempPrefix) + running.record.id);
      ZV_TRY(journal::step_rename(*this, running, current, temporary));
      ZV_TRY(journal::step_rename(*this, running, temporary, renamed));
    } else {
      ZV_TRY(journal::step_rename(*this, running, current, renamed));
    }
    // Into the folder the lock holds, now at its new name: never a folder
    // made again there after an outside move took it away.
    ZV_TRY(journal::step_write_file(*this, running, journal::SkillFolder{locked.fd(), renamed}, renamed / kSkillMd,
                                    document));
    for (const auto& move : moves) ZV_TRY(journal::step_remove_link(*this, running, move.first));
    for (const auto& move : moves) ZV_TRY(journal::step_make_link(*this, running, renamed, move.second));
    if (codex_change) ZV_TRY(manage::prepare_codex_config(*this, running, home, new_skill_md, false));
    ZV_TRY(journal::step_db(*this, running,
                            {Sql{std::string(kUpdateName), {json::Value(local_id), json::Value(folder_name),
                                                            json::Value(now)}}},
                            {Sql{std::string(kUpdateName), {json::Value(local_id), json::Value(old_name),
                                                            json::Value(now)}}}));
    return {};
  };
  if (auto done = change(); !done) return std::unexpected(journal::rollback(*this, std::move(running), done.error()));
  ZV_TRY(journal::finish(*this, std::move(running)));
  return renamed;
}

}  // namespace zevaved_core

#include "zevaved_core/setup/relocate.h"

#include "../names/paths.h"
#include "../skills/skill_lock.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/library.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/journal/journal_steps.h"
#include "zevaved_core/names/ops.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

namespace {

constexpr std::string_view kNeedsParent = "a skill folder needs a parent";
constexpr std::string_view kInvalidFolderName = "invalid folder name";
constexpr std::string_view kUnknownSkill = "unknown skill {}; refresh the library";

constexpr std::string_view kMoveSkill = "UPDATE skills SET root_id = ?2, name = ?3, updated_at = ?4 WHERE local_id = ?1";
// Removes a root row the move itself created, but only while nothing uses it:
// another change may have placed a skill or a review there since.
constexpr std::string_view kDropNewRoot =
    "DELETE FROM roots WHERE path = ?1 AND NOT EXISTS (SELECT 1 FROM skills s WHERE s.root_id = roots.root_id) "
    "AND NOT EXISTS (SELECT 1 FROM reviews v WHERE v.root_id = roots.root_id)";

}  // namespace

std::expected<void, Error> relocate_skill(Engine& engine, journal::Journal& journal, std::string_view local_id,
                                          const fs::path& from, const fs::path& to) {
  const auto parent = paths::parent(to);
  const auto name = paths::file_name(to);
  if (!parent || !name) return std::unexpected(Error::invalid_input(std::string(kNeedsParent)));
  const auto name_text = library::utf8_path(*name);
  if (!name_text) return std::unexpected(Error::invalid_input(std::string(kInvalidFolderName)));

  // A save waiting on the folder finds it gone from its old path once the
  // move is done, and never makes it again there.
  const auto locked = ZV_TRY(lock_skill_folder(ops::resolve_path(from)));
  ZV_TRY(journal::step_create_dir(engine, journal, *parent));
  ZV_TRY(journal::step_rename(engine, journal, from, to));
  const std::string parent_text = ZV_TRY(library::utf8_path(*parent));

  const auto old = ZV_TRY(Engine::skill_location(engine.db(), local_id));
  if (!old) {
    std::string message(kUnknownSkill);
    message.replace(message.find("{}"), 2, local_id);
    return std::unexpected(Error::invalid_input(std::move(message)));
  }
  if (!ZV_TRY(Engine::root_id_at(engine.db(), parent_text))) {
    // Recorded before the root row exists, so an interruption right after
    // registering it still removes it.
    ZV_TRY(journal::step_db(engine, journal, {}, {journal::Sql{std::string(kDropNewRoot), {json::Value(parent_text)}}}));
  }
  const auto root = ZV_TRY(zevaved_platform::Root::open(*parent));
  const std::string root_id = ZV_TRY(library::bind_root(engine, root, library::kLibraryKind));

  const auto now = static_cast<std::int64_t>(unix_seconds());
  const journal::Sql forward{std::string(kMoveSkill),
                             {json::Value(std::string(local_id)), json::Value(root_id), json::Value(*name_text),
                              json::Value(now)}};
  const journal::Sql undo{std::string(kMoveSkill),
                          {json::Value(std::string(local_id)), json::Value(old->root_id), json::Value(old->name),
                           json::Value(now)}};
  return journal::step_db(engine, journal, {forward}, {undo});
}

}  // namespace zevaved_core::manage

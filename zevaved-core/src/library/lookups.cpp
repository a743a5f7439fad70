// Single-row questions to the state database that recur across the engine.
// Each returns its row, or nothing when there is none: callers that need the
// row decide whether its absence is an error.
#include "zevaved_contracts/try.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"

namespace zevaved_core {

std::expected<std::optional<std::string>, Error> Engine::root_id_at(Db& db, std::string_view path) {
  auto stmt = ZV_TRY(db.prepare("SELECT root_id FROM roots WHERE path = ?1"));
  ZV_TRY(stmt.bind(1, path));
  if (!ZV_TRY(stmt.step())) return std::nullopt;
  return stmt.column_text(0);
}

std::expected<std::optional<Engine::SkillLocation>, Error> Engine::skill_location(Db& db, std::string_view local_id) {
  auto stmt = ZV_TRY(db.prepare("SELECT root_id, name FROM skills WHERE local_id = ?1"));
  ZV_TRY(stmt.bind(1, local_id));
  if (!ZV_TRY(stmt.step())) return std::nullopt;
  return SkillLocation{stmt.column_text(0), stmt.column_text(1)};
}

}  // namespace zevaved_core

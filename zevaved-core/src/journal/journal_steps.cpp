// The step writers of skill operations on top of the journal core.
#include "zevaved_core/journal/journal_steps.h"

#include <optional>
#include <string>
#include <utility>

#include "journal_fs.h"
#include "journal_internal.h"
#include "../names/paths.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage::journal {

namespace {

using detail::kUpdateDocument;

std::expected<void, Error> append_and_persist(Engine& engine, Journal& journal, Step step) {
  journal.record.steps.push_back(std::move(step));
  ZV_TRY(persist(engine, journal.record));
  zevaved_platform::fault::crash_point("persisted");
  return {};
}

}  // namespace

std::expected<void, Error> step_db(Engine& engine, Journal& journal, const std::vector<Sql>& forward,
                                   const std::vector<Sql>& undo) {
  JournalRecord next = journal.record;
  next.steps.push_back(Db{undo});
  const auto document = next.to_document();
  if (!document) return std::unexpected(json_error(document.error()));

  // The change and the step that can undo it commit together or not at all;
  // the transaction guard rolls back whatever a failure left open.
  zevaved_core::Db& db = engine.db();
  auto tx = ZV_TRY(Transaction::begin(db));
  ZV_TRY(run_sql(db, forward));
  ZV_TRY(db.run(kUpdateDocument, next.id, *document));
  ZV_TRY(tx.commit());
  journal.record = std::move(next);
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> step_make_link(Engine& engine, Journal& journal, const std::filesystem::path& target,
                                          const std::filesystem::path& link) {
  if (const auto parent = paths::parent(link); parent && !parent->empty())
    ZV_TRY(step_create_dir(engine, journal, *parent));
  ZV_TRY(append_and_persist(engine, journal, MakeLink{link, target}));
  if (auto made = fsx::create_link(link, target); !made) {
    // Creating a link either happens whole or not at all, so a failure made
    // nothing. The step must not stay: undo would find the entry that was
    // already at the link's path and refuse it, leaving the library blocked
    // on a change that never touched that entry.
    journal.record.steps.pop_back();
    (void)persist(engine, journal.record);
    return std::unexpected(Error::unsupported(zevaved_platform::display_path(link) + ": " + fsx::io_text(made.error())));
  }
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> step_write_file(Engine& engine, Journal& journal, const std::filesystem::path& path,
                                           std::string_view bytes) {
  std::optional<std::string> backup;
  std::optional<std::string> old_sha;
  auto previous = fsx::read_following(path, fsx::kWholeFile);
  if (previous) {
    backup = backup_name(journal.record.steps.size());
    ZV_TRY(detail::write_state_file(engine, detail::journal_rel(journal.record.id) + "/" + *backup, *previous));
    old_sha = zevaved_contracts::sha256_hex(*previous);
  } else if (!fsx::not_found(previous.error())) {
    return std::unexpected(Error::internal(zevaved_platform::display_path(path) + ": " + fsx::io_text(previous.error())));
  }
  ZV_TRY(append_and_persist(engine, journal,
                            WriteFile{path, std::move(backup), std::move(old_sha), zevaved_contracts::sha256_hex(bytes)}));
  ZV_TRY(ops::write_atomic(path, bytes));
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> record_step(Engine& engine, Journal& journal, Step step) {
  return append_and_persist(engine, journal, std::move(step));
}

}  // namespace zevaved_core::manage::journal

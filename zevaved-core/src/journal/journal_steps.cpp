// The step writers of skill operations on top of the journal core.
#include "zevaved_core/journal/journal_steps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "journal_fs.h"
#include "journal_internal.h"
#include "../names/paths.h"
#include "../skills/skill_texts.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/outside_file.h"

namespace zevaved_core::manage::journal {

namespace fs = std::filesystem;

namespace {

using detail::kUpdateDocument;

using detail::kNotInsideSkill;

std::string step_errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Error step_system_error(const fs::path& path, int err) {
  return Error::system_call(zevaved_platform::display_path(path) + ": " + step_errno_text(err), err);
}

Error moved_or_removed(std::string_view why) {
  return Error::review_stale(std::string(skill_texts::kSkillMovedOrRemoved) + std::string(why));
}

// Whether the folder open at `fd` is the entry at `path` itself (a link put
// in its place is not).
std::expected<bool, Error> same_folder(int fd, const fs::path& path) {
  struct stat held, named;
  if (::fstat(fd, &held) != 0) return std::unexpected(step_system_error(path, errno));
  if (::lstat(path.c_str(), &named) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(step_system_error(path, errno));
  }
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

std::expected<void, Error> append_and_persist(Engine& engine, Journal& journal, Step step) {
  journal.record.steps.push_back(std::move(step));
  ZV_TRY(persist(engine, journal.record));
  zevaved_platform::fault::crash_point("persisted");
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, Error> detail::copy_into_state(const Engine& engine, const std::string& rel,
                                                                         int folder_fd, const fs::path& name,
                                                                         const fs::path& shown) {
  const std::size_t slash = rel.rfind('/');
  const std::string folder_rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string file = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const fs::path folder = folder_rel.empty() ? engine.path() : engine.path() / folder_rel;
  UniqueFd into(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (into.get() < 0) return std::unexpected(step_system_error(folder / file, errno));

  zevaved_contracts::Sha256 hash;
  std::optional<zevaved_platform::OutsideReadError> unread;
  const ops::Fill fill = [&](const std::function<bool(std::string_view)>& put) {
    bool written = true;
    auto read = zevaved_platform::stream_outside_file_at(folder_fd, name, zevaved_platform::FinalLink::Follow,
                                                         [&](std::string_view piece) {
                                                           hash.update(piece);
                                                           return written = put(piece);
                                                         });
    if (!read) unread = std::move(read.error());
    return read && written;
  };
  auto copied = ops::write_atomic_at(into.get(), folder, file, fill, {}, {});
  if (unread) {
    if (unread->kind == zevaved_platform::OutsideReadError::Kind::Missing) return std::nullopt;
    return std::unexpected(Error::internal(unread->text(shown)));
  }
  if (!copied) return std::unexpected(std::move(copied.error().error));
  return std::optional<std::string>(hash.finish_hex());
}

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

namespace {

// The write step's work: the file `name` of the folder reached from the skill
// folder open at `skill_fd` through `subfolders`, recorded as `path`. Before
// anything is recorded and again right before the replace, the skill folder
// must still be the entry at `skill_path`.
std::expected<void, Error> write_in_folder(Engine& engine, Journal& journal, int skill_fd, const fs::path& skill_path,
                                           const std::vector<std::string>& subfolders, const std::string& name,
                                           const fs::path& path, std::string_view bytes) {
  auto still_there = [&]() -> std::optional<Error> {
    auto there = same_folder(skill_fd, skill_path);
    if (!there) return std::move(there.error());
    if (!*there) return moved_or_removed(skill_texts::kNotThereNow);
    return std::nullopt;
  };
  if (auto gone = still_there()) return std::unexpected(std::move(*gone));
  // The file's folder, reached from the skill folder one name at a time,
  // never through a link and never made.
  UniqueFd folder(::fcntl(skill_fd, F_DUPFD_CLOEXEC, 0));
  if (folder.get() < 0) return std::unexpected(step_system_error(path, errno));
  for (const auto& sub : subfolders) {
    UniqueFd next(::openat(folder.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      const int err = errno;
      if (err == ENOENT || err == ENOTDIR) return std::unexpected(moved_or_removed(step_errno_text(err)));
      return std::unexpected(step_system_error(path, err));
    }
    folder = std::move(next);
  }

  // The previous bytes go into the backup as they are read: a file of any
  // size is never held whole.
  std::optional<std::string> backup = backup_name(journal.record.steps.size());
  std::optional<std::string> old_sha =
      ZV_TRY(detail::copy_into_state(engine, detail::journal_rel(journal.record.id) + "/" + *backup, folder.get(), name, path));
  if (!old_sha) backup.reset();
  const std::string new_sha = zevaved_contracts::sha256_hex(bytes);
  ZV_TRY(append_and_persist(engine, journal, WriteFile{path, std::move(backup), std::move(old_sha), new_sha}));
  const fs::path file_folder = paths::parent(path).value_or(fs::path());
  auto written = ops::write_atomic_at(folder.get(), file_folder, name, bytes, {}, still_there);
  if (!written) {
    // Not replaced (refused before the replace, or the replace failed): the
    // step must not stay, or undo would find no file where the skill went
    // and stop on a change that never touched it.
    zevaved_contracts::Sha256 now;
    auto read = zevaved_platform::stream_outside_file_at(folder.get(), name, zevaved_platform::FinalLink::Refuse,
                                                         [&](std::string_view piece) {
                                                           now.update(piece);
                                                           return true;
                                                         });
    if (!read || now.finish_hex() != new_sha) {
      journal.record.steps.pop_back();
      (void)persist(engine, journal.record);
    }
    return std::unexpected(std::move(written.error().error));
  }
  zevaved_platform::fault::crash_point("acted");
  return {};
}

}  // namespace

std::expected<void, Error> step_write_file(Engine& engine, Journal& journal, const SkillFolder& skill,
                                           const fs::path& path, std::string_view bytes) {
  const auto inside = paths::below(path, skill.path);
  std::vector<std::string> names = inside ? paths::components(*inside) : std::vector<std::string>{};
  bool plain = !names.empty();
  for (const auto& name : names) plain = plain && !name.empty() && name != "." && name != ".." && name != "/";
  if (!plain)
    return std::unexpected(Error::internal(zevaved_platform::display_path(path) + std::string(kNotInsideSkill) +
                                           zevaved_platform::display_path(skill.path)));
  const std::string name = std::move(names.back());
  names.pop_back();
  return write_in_folder(engine, journal, skill.fd, skill.path, names, name, path, bytes);
}

std::expected<void, Error> record_step(Engine& engine, Journal& journal, Step step) {
  return append_and_persist(engine, journal, std::move(step));
}

}  // namespace zevaved_core::manage::journal

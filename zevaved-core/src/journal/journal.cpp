// Running a file journal: begin, store, the basic journaled steps, finish;
// and the file-system helpers that undo and recovery share with them.
#include "zevaved_core/journal/journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "journal_fs.h"
#include "journal_internal.h"
#include "../names/paths.h"
#include "../skills/skill_texts.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/spread.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/agents/codex_changes.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage {

namespace fs = std::filesystem;

fs::path canonical_path(const fs::path& path) {
  auto name = paths::file_name(path);
  auto parent = paths::parent(path);
  if (!name || !parent) return path;
  auto real = paths::real_path(*parent);
  if (!real) return path;
  return *real / *name;
}

bool path_exists(const fs::path& path) {
  auto mode = journal::fsx::look(path);
  return mode && mode->has_value();
}

}  // namespace zevaved_core::manage

namespace zevaved_core::manage::journal {

namespace pf = zevaved_platform;
namespace json = zevaved_contracts::json;
using fsx::io_text;

namespace {

constexpr std::string_view kSelectDocuments = "SELECT document FROM file_journals ORDER BY created_at";
constexpr std::string_view kInsertJournal =
    "INSERT INTO file_journals (journal_id, title, document, created_at) VALUES (?1, ?2, ?3, ?4)";
using detail::kDeleteJournal;
using detail::kUpdateDocument;
constexpr std::string_view kJournalFolder = "journal";
constexpr std::string_view kNameTaken = " already exists; choose a different name";
constexpr std::string_view kCouldNotMove = " could not be moved to ";
constexpr std::string_view kOneVolume = " (both must be on one volume)";
constexpr std::string_view kWrongParameterCount = "Wrong number of parameters passed to query. Got ";
constexpr std::string_view kJournalsRel = "library/journals";

// "<path>: <system text>", the form of every failed action on a path; a
// full disk or quota keeps its reason.
Error path_error(const fs::path& path, const pf::Error& error) {
  return Error::system_call(zevaved_platform::display_path(path) + ": " + io_text(error),
                            error.os_error().value_or(0));
}

}  // namespace

std::string detail::journal_rel(std::string_view id) { return std::string(kJournalsRel) + "/" + std::string(id); }

fs::path journal_dir(const Engine& engine, std::string_view id) { return engine.path() / detail::journal_rel(id); }

std::expected<void, pf::Error> detail::make_state_dirs(const Engine& engine, std::string_view rel) {
  const pf::Root& root = engine.root();
  std::size_t end = 0;
  while (end != std::string_view::npos) {
    end = rel.find('/', end + 1);
    const std::string prefix(rel.substr(0, end));
    auto made = root.create_dir(prefix);
    if (made) continue;
    if (made.error().os_error() != EEXIST) return made;
    auto mode = ZV_TRY(root.mode(prefix));
    // Something else in a folder's place is named for what it is: a link
    // there is never followed.
    if (!mode || !S_ISDIR(*mode))
      return std::unexpected(pf::Error::io("create directory", prefix, mode && S_ISLNK(*mode) ? ELOOP : ENOTDIR));
  }
  return {};
}

std::expected<void, Error> detail::write_state_file(const Engine& engine, const std::string& rel,
                                                    std::string_view bytes) {
  const pf::Root& root = engine.root();
  const std::size_t slash = rel.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  const std::string temp =
      (folder.empty() ? std::string() : folder + "/") + std::string(pf::kWriteTemporaryPrefix) +
      ZV_TRY(random_uuid()) + std::string(pf::kWriteTemporarySuffix);
  auto failed = [&](const pf::Error& e) {
    (void)root.remove_file(temp);
    return std::unexpected(path_error(engine.path() / rel, e));
  };
  if (auto written = root.write_temporary(temp, bytes); !written) return failed(written.error());
  if (auto placed = root.replace_file(temp, rel); !placed) return failed(placed.error());
  if (auto flushed = root.sync_dir(folder); !flushed) return failed(flushed.error());
  return {};
}

namespace {

// "a/b/c" as the names {"a", "b", "c"}.
std::vector<std::string> segments(std::string_view rel) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= rel.size()) {
    const std::size_t slash = std::min(rel.find('/', start), rel.size());
    out.emplace_back(rel.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// The folders directly inside `rel`, links and other entries left out.
std::vector<std::string> subfolders(const pf::Root& state, const std::string& rel) {
  std::vector<std::string> out;
  auto entries = state.list(rel);
  if (!entries) return out;
  for (const auto& entry : *entries)
    if (entry.kind.is_directory()) out.push_back(rel + "/" + entry.name);
  return out;
}

}  // namespace

void detail::sweep_state_temporaries(const pf::Root& state) {
  const auto sweep = [&](const std::string& rel) {
    const auto names = segments(rel);
    if (auto folder = state.open_folder(names)) ops::remove_abandoned_temporaries(folder->fd());
  };
  sweep(std::string(kConfigBackupsRel));
  for (const std::string_view history : {kHistoryRel, kFileHistoryRel})
    for (const auto& folder : subfolders(state, std::string(history))) sweep(folder);
  // A journal folder holds its backups and kept list; of its "kept" folder
  // only the subfolders named for a backup ("file-<n>", where undo keeps a
  // backup whose folder went) are written here: the others hold what was set
  // aside from the user's folders.
  for (const auto& journal : subfolders(state, std::string(kJournalsRel))) {
    sweep(journal);
    for (const auto& kept : subfolders(state, journal + "/" + std::string(detail::kKeptFolder)))
      if (kept.substr(kept.rfind('/') + 1).starts_with(detail::kBackupPrefix)) sweep(kept);
  }
}

// ---------------------------------------------------------------------------
// Running a journal.

std::expected<std::vector<JournalRecord>, Error> open_journals(Engine& engine) {
  auto stmt = ZV_TRY(engine.db().prepare(kSelectDocuments));
  std::vector<JournalRecord> out;
  while (ZV_TRY(stmt.step())) out.push_back(ZV_TRY(decode_journal_record(stmt.column_text(0))));
  return out;
}

std::expected<Journal, Error> begin(Engine& engine, std::string_view title) {
  ZV_TRY(require_no_pending_journal(engine));
  const std::string id = ZV_TRY(random_uuid());
  if (auto made = detail::make_state_dirs(engine, detail::journal_rel(id)); !made)
    return std::unexpected(Error::internal(std::string(kJournalFolder) + ": " + io_text(made.error())));
  JournalRecord record{id, std::string(title), {}, {}, std::nullopt, std::nullopt};
  auto document = record.to_document();
  if (!document) return std::unexpected(json_error(document.error()));
  ZV_TRY(engine.db().run(kInsertJournal, id, record.title, *document, static_cast<std::int64_t>(unix_seconds())));
  return Journal{std::move(record), journal_dir(engine, id)};
}

std::expected<void, Error> persist(Engine& engine, const JournalRecord& record) {
  auto document = record.to_document();
  if (!document) return std::unexpected(json_error(document.error()));
  return engine.db().run(kUpdateDocument, record.id, *document);
}

// Every step: appended and stored before its action is carried out.
static std::expected<void, Error> append_step(Engine& engine, Journal& journal, Step step) {
  journal.record.steps.push_back(std::move(step));
  ZV_TRY(persist(engine, journal.record));
  zevaved_platform::fault::crash_point("persisted");
  return {};
}

// Every level of `path` that cannot be looked at, made outermost first, one
// CreateDir step each. With `within`, the walk up ends at that folder, which
// is never made: when it is missing, nothing is.
static std::expected<void, Error> create_missing(Engine& engine, Journal& journal, const fs::path& path,
                                                 const fs::path* within) {
  std::vector<fs::path> missing;
  fs::path current = path;
  for (;;) {
    auto mode = fsx::look(current);
    const bool there = mode && *mode;
    if (within && paths::same(current, *within)) {
      if (!there)
        return std::unexpected(Error::review_stale(std::string(skill_texts::kSkillMovedOrRemoved) +
                                                   std::string(skill_texts::kNotThereNow)));
      break;
    }
    if (there) break;
    missing.push_back(current);
    auto up = paths::parent(current);
    if (!up || up->empty()) break;
    current = *up;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    ZV_TRY(append_step(engine, journal, CreateDir{*it}));
    if (auto made = fsx::create_dir(*it); !made) return std::unexpected(path_error(*it, made.error()));
    zevaved_platform::fault::crash_point("acted");
  }
  return {};
}

std::expected<void, Error> step_create_dir(Engine& engine, Journal& journal, const fs::path& path) {
  return create_missing(engine, journal, path, nullptr);
}

std::expected<void, Error> step_create_dir_inside(Engine& engine, Journal& journal, const fs::path& skill,
                                                  const fs::path& path) {
  if (!paths::starts_with(path, skill))
    return std::unexpected(Error::internal(zevaved_platform::display_path(path) + std::string(detail::kNotInsideSkill) +
                                           zevaved_platform::display_path(skill)));
  return create_missing(engine, journal, path, &skill);
}

std::expected<void, Error> step_remove_file(Engine& engine, Journal& journal, const fs::path& path) {
  // Copied into the backup as it is read: a file of any size is never held
  // whole.
  const std::string backup = backup_name(journal.record.steps.size());
  const auto digest =
      ZV_TRY(detail::copy_into_state(engine, detail::journal_rel(journal.record.id) + "/" + backup, AT_FDCWD, path, path));
  if (!digest) return std::unexpected(path_error(path, pf::Error::io(pf::op::kOpen, path.native(), ENOENT)));
  std::optional<std::uint32_t> mode;
  if (auto m = fsx::mode_following(path)) mode = *m & 07777;
  ZV_TRY(append_step(engine, journal, RemoveFile{path, backup, *digest, mode}));
  if (auto removed = fsx::unlink(path); !removed) return std::unexpected(path_error(path, removed.error()));
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> step_remove_link(Engine& engine, Journal& journal, const fs::path& link) {
  auto target = fsx::read_link(link);
  if (!target) return std::unexpected(path_error(link, target.error()));
  ZV_TRY(append_step(engine, journal, RemoveLink{link, fs::path(*target)}));
  if (auto removed = fsx::unlink(link); !removed) return std::unexpected(path_error(link, removed.error()));
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> step_rename(Engine& engine, Journal& journal, const fs::path& from, const fs::path& to) {
  // Never onto an existing entry: a file replaced here would be lost for
  // good, since undo can only move the renamed entry back.
  if (manage::path_exists(to)) return std::unexpected(Error::name_taken(zevaved_platform::display_path(to) + std::string(kNameTaken)));
  ZV_TRY(append_step(engine, journal, Rename{from, to}));
  auto moved = fsx::rename(from, to);
  if (!moved) {
    // A failed rename changed nothing. The step must not stay: with both
    // names taken, undo could not tell this apart from a rename whose old
    // name was reused since, and would refuse or move the wrong entry.
    journal.record.steps.pop_back();
    (void)persist(engine, journal.record);
    const pf::Error& e = moved.error();
    if (e.os_error() == EEXIST || e.os_error() == ENOTEMPTY)
      return std::unexpected(Error::name_taken(zevaved_platform::display_path(to) + std::string(kNameTaken)));
    std::string message = zevaved_platform::display_path(from) + std::string(kCouldNotMove) + zevaved_platform::display_path(to) + ": " + io_text(e);
    if (e.kind() == pf::Error::Kind::CrossVolume)
      return std::unexpected(Error::unsupported(message + std::string(kOneVolume)));
    return std::unexpected(Error::internal(std::move(message)));
  }
  zevaved_platform::fault::crash_point("acted");
  return {};
}

std::expected<void, Error> finish(Engine& engine, Journal&& journal) {
  ZV_TRY(engine.db().run(kDeleteJournal, journal.record.id));
  (void)engine.root().remove_tree(detail::journal_rel(journal.record.id));
  return {};
}

// ---------------------------------------------------------------------------
// Trees.

namespace {

// A folder's listing is "dir:" and the digest of one line per entry, in
// name byte order: the name, ":" and the entry's own listing. The walk enters
// each folder relative to its parent, so the cost grows with the number of
// entries whatever the depth, and records the tree; its files are hashed
// afterwards, side by side, each through its own folder opened once, and the
// folders are finished deepest first.
class ListingVisitor final : public pf::TreeVisitor {
 public:
  ListingVisitor() {
    folders_.emplace_back();
    open_.push_back(0);
  }

  pf::Result<pf::Visit> entry(const pf::VisitedFolder& folder, const pf::ListEntry& e) override {
    const std::size_t at = open_.back();
    if (e.kind.is_directory()) {
      const std::size_t inner = folders_.size();
      folders_.push_back(Folder{std::string(folder.prefix()) + e.name + "/", {}});
      folders_[at].entries.push_back(Entry{e.name, {}, inner, kNone});
      open_.push_back(inner);
      return pf::Visit::Descend;
    }
    if (S_ISLNK(e.mode)) {
      folders_[at].entries.push_back(
          Entry{e.name, "link:" + pf::display_path(ZV_TRY(folder.read_link(e.name))), kNone, kNone});
    } else {
      folders_[at].entries.push_back(Entry{e.name, {}, kNone, files_.size()});
      files_.push_back(File{at, e.name});
    }
    return pf::Visit::Skip;
  }

  pf::Result<pf::Visit> leave(const pf::VisitedFolder&, const std::string&) override {
    open_.pop_back();
    return pf::Visit::Skip;
  }

  // The listing of the walked folder `rel` of `root`, once its files are
  // hashed; the first file (in the walk's order) that fails to read fails it.
  pf::Result<std::string> finish(const pf::Root& root, const std::string& rel) {
    // Each folder that holds files, opened once by its names.
    std::vector<std::optional<pf::Result<pf::OpenFolder>>> opened(folders_.size());
    for (const auto& file : files_) {
      if (opened[file.folder]) continue;
      std::vector<std::string> names{rel};
      const std::string& prefix = folders_[file.folder].prefix;
      for (std::size_t from = 0; from < prefix.size();) {
        const std::size_t slash = prefix.find('/', from);
        names.push_back(prefix.substr(from, slash - from));
        from = slash + 1;
      }
      opened[file.folder] = root.open_folder(names);
    }
    // Hashed as it is read: a large file is never held whole.
    std::vector<std::optional<pf::Result<pf::FileDigest>>> digests(files_.size());
    const auto hash = [&](std::size_t i) {
      const auto& folder = *opened[files_[i].folder];
      digests[i] = folder ? folder->hash_file(files_[i].name, std::numeric_limits<std::uint64_t>::max())
                          : pf::Result<pf::FileDigest>(std::unexpected(folder.error()));
    };
    zevaved_contracts::spread(files_.size(),
                              files_.size() < kHashAlone ? 1 : zevaved_contracts::spread_threads(kHashers), hash);
    for (auto& digest : digests)
      if (!*digest) return std::unexpected(std::move(digest->error()));

    // A folder's entries come after it, so the deepest are finished first.
    std::vector<std::string> listings(folders_.size());
    for (std::size_t f = folders_.size(); f-- > 0;) {
      std::string lines;
      for (const auto& e : folders_[f].entries) {
        lines += pf::display_path(e.name);
        lines += ':';
        if (e.folder != kNone) lines += listings[e.folder];
        else if (e.file != kNone) lines += "file:" + (*digests[e.file])->sha256;
        else lines += e.listing;
        lines += '\n';
      }
      listings[f] = "dir:" + zevaved_contracts::sha256_hex(lines);
    }
    return std::move(listings.front());
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Fewer files are hashed on the calling thread alone.
  static constexpr std::size_t kHashAlone = 32;
  static constexpr std::size_t kHashers = 8;

  struct Entry {
    std::string name;
    std::string listing;  // a link's
    std::size_t folder;   // a folder's index in folders_, else kNone
    std::size_t file;     // a file's index in files_, else kNone
  };
  struct Folder {
    std::string prefix;  // from the walked folder: empty at its top, "a/b/" below
    std::vector<Entry> entries;
  };
  struct File {
    std::size_t folder;
    std::string name;
  };
  std::vector<Folder> folders_;
  std::vector<std::size_t> open_;  // the folders entered and not yet left
  std::vector<File> files_;
};

}  // namespace

std::expected<void, pf::Error> copy_tree(const fs::path& from, const fs::path& to, OtherEntries others,
                                         pf::CopyFlush flush) {
  auto source = ZV_TRY(fsx::Entry::open(from));
  auto destination = ZV_TRY(fsx::Entry::open(to));
  return source.parent.copy_tree(source.name, destination.parent, destination.name,
                                 others == OtherEntries::Refuse ? pf::CopyOthers::Refuse : pf::CopyOthers::Copy,
                                 flush);
}

std::expected<void, pf::Error> flush_volume(const fs::path& path) {
  auto entry = ZV_TRY(fsx::Entry::open(path));
  return entry.parent.flush_volume();
}

std::expected<std::string, pf::Error> tree_listing(const fs::path& path) {
  auto entry = fsx::Entry::open(path);
  if (!entry) {
    if (fsx::not_found(entry.error())) return "missing";
    return std::unexpected(std::move(entry).error());
  }
  const pf::Root& root = entry->parent;
  const std::string& rel = entry->name;
  auto mode = ZV_TRY(root.mode(rel));
  if (!mode) return "missing";
  if (S_ISLNK(*mode)) return "link:" + pf::display_path(ZV_TRY(root.read_link(rel)));
  if (S_ISDIR(*mode)) {
    ListingVisitor visitor;
    ZV_TRY(root.visit(rel, visitor));
    return visitor.finish(root, rel);
  }
  return "file:" + ZV_TRY(fsx::digest_in(root, rel));
}

std::expected<void, pf::Error> remove_path(const fs::path& path) {
  auto entry = fsx::Entry::open(path);
  if (!entry) {
    if (fsx::not_found(entry.error())) return {};
    return std::unexpected(std::move(entry).error());
  }
  auto mode = ZV_TRY(entry->parent.mode(entry->name));
  if (!mode) return {};
  if (S_ISDIR(*mode)) return entry->parent.remove_tree(entry->name);
  auto removed = entry->parent.remove_file(entry->name);
  if (!removed && fsx::not_found(removed.error())) return {};
  return removed;
}

std::expected<std::optional<std::string>, pf::Error> file_digest(const fs::path& path) {
  auto digest = fsx::digest_following(path);
  if (!digest) {
    if (fsx::not_found(digest.error())) return std::nullopt;
    return std::unexpected(std::move(digest).error());
  }
  return std::move(*digest);
}

std::expected<detail::FoundFile, pf::Error> detail::found_file(const fs::path& path) {
  auto digest = file_digest(path);
  if (digest) return *digest ? FoundFile{FoundFile::Kind::File, std::move(**digest)} : FoundFile{};
  // The file could not be read because it is no longer a file: that is what
  // is there now, not a failure.
  if (auto mode = fsx::mode_following(path); mode && !S_ISREG(*mode)) return FoundFile{FoundFile::Kind::Other, {}};
  return std::unexpected(std::move(digest).error());
}

// ---------------------------------------------------------------------------
// Database steps.

namespace {

std::expected<void, Error> bind_json(Statement& stmt, int index, const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null: return stmt.bind(index, Null{});
    case json::Type::Bool: return stmt.bind(index, std::int64_t{value.as_bool() ? 1 : 0});
    case json::Type::Number: {
      const json::Number& n = value.as_number();
      if (auto i = n.as_i64()) return stmt.bind(index, *i);
      return stmt.bind(index, n.as_double());
    }
    case json::Type::String: return stmt.bind(index, std::string_view(value.as_string()));
    case json::Type::Array:
    case json::Type::Object:
    case json::Type::Written: return stmt.bind(index, json::write(value));
  }
  return stmt.bind(index, Null{});
}

}  // namespace

std::expected<void, Error> run_sql(zevaved_core::Db& db, const std::vector<Sql>& statements) {
  for (const Sql& sql : statements) {
    auto stmt = ZV_TRY(db.prepare(sql.statement));
    const std::size_t needed = static_cast<std::size_t>(stmt.parameter_count());
    if (sql.params.size() != needed)
      return std::unexpected(database_error(std::string(kWrongParameterCount) + std::to_string(sql.params.size()) +
                                            ", needed " + std::to_string(needed)));
    for (std::size_t i = 0; i < needed; ++i) ZV_TRY(bind_json(stmt, static_cast<int>(i + 1), sql.params[i]));
    ZV_TRY(stmt.run());
  }
  return {};
}

}  // namespace zevaved_core::manage::journal

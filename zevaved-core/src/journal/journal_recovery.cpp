// Journal recovery: undoing every journal an interruption left behind, and
// keeping the current content of a path at which an undo stopped.
#include "journal_fs.h"
#include "journal_internal.h"
#include "../names/paths.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/uuid.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/text.h"
#include "zevaved_platform/fault.h"

namespace zevaved_core::manage::journal {

namespace pf = zevaved_platform;
namespace json = zevaved_contracts::json;
using fsx::io_text;

namespace {

constexpr std::string_view kUndone = ") undone";
constexpr std::string_view kNoSuchJournal = "no interrupted library change ";
constexpr std::string_view kOtherResolution = "a resolution of another path is in progress; keep ";
constexpr std::string_view kToFinishIt = " to finish it";
constexpr std::string_view kDidNotStop = "recovery did not stop at ";
constexpr std::string_view kRunRecoveryFirst = "; run recovery first and keep the path it names";
using detail::kRefusedStep;
constexpr std::string_view kKeptFolderCannot = "the journal's kept folder cannot take files: ";
using detail::kBackupOf;
using detail::kJournalBackup;
using detail::kKeep;
constexpr std::string_view kTouchedByPending =
    " is where an interrupted library change was working; it gets a local identity once recovery has settled "
    "it (zevaved library recovery run)";
// The library home's kept folder and its notes.
constexpr std::string_view kHomeKept = "zevaved-kept";
constexpr std::string_view kNoteSuffix = ".json";
constexpr std::uint64_t kNoteLimit = 65'536;
constexpr std::string_view kToldSetting = "library.keptTold";
constexpr std::string_view kHomeKeptCannot = "the library home's kept folder cannot take files: ";
constexpr std::string_view kKeptByAnother =
    "{} changed after an interrupted change (\"{}\") of another profile of this library home; its recovery set "
    "what was there aside, and it is kept in {}";
constexpr std::string_view kDamagedNothingChanged = " is damaged; nothing was changed. Backups: ";

bool same_place(const fs::path& recorded, const fs::path& normalised) {
  return paths::same(canonical_path(recorded), normalised);
}

// The kept folder exists and can take a new file, proved by writing and
// removing one.
std::expected<void, Error> prove_kept_folder(const Engine& engine, const std::string& rel) {
  auto unsupported = [](const pf::Error& e) {
    return std::unexpected(Error::unsupported(std::string(kKeptFolderCannot) + io_text(e)));
  };
  if (auto made = detail::make_state_dirs(engine, rel); !made) return unsupported(made.error());
  const std::string probe = rel + "/.probe-" + ZV_TRY(random_uuid());
  if (auto written = engine.root().write_file(probe, "", false); !written) return unsupported(written.error());
  if (auto removed = engine.root().remove_file(probe); !removed) return unsupported(removed.error());
  return {};
}

// The journal's backup must still hold the bytes it was made of.
std::expected<void, Error> check_backup(const Engine& engine, const JournalRecord& record, const fs::path& path,
                                        const std::string& backup, const std::string& old_sha) {
  // Hashed as it is read: a backup of any size is never held whole.
  auto digest = fsx::digest_following(journal_dir(engine, record.id) / backup);
  if (!digest) return std::unexpected(Error::internal(std::string(kJournalBackup) + ": " + io_text(digest.error())));
  if (*digest != old_sha)
    return std::unexpected(Error::recovery_required(std::string(kBackupOf) + zevaved_platform::display_path(path) +
                                                    std::string(kDamagedNothingChanged) +
                                                    zevaved_platform::display_path(journal_dir(engine, record.id))));
  return {};
}

// The note beside a thing kept in a library home's kept folder, written
// before it moves there; the folder is made when it is not there yet.
std::expected<void, Error> write_note(const Engine& engine, const JournalRecord& record, const fs::path& folder,
                                      const std::string& uuid, const fs::path& from) {
  if (auto made = fsx::create_dir_all(folder); !made)
    return std::unexpected(Error::unsupported(std::string(kHomeKeptCannot) + io_text(made.error())));
  json::Value note = json::Value::object();
  note.add("at", json::Value(static_cast<std::int64_t>(unix_seconds())))
      .add("from", zevaved_platform::display_path(from))
      .add("journal", record.title)
      .add("keptAt", zevaved_platform::display_path(folder / uuid))
      .add("keptBy", zevaved_platform::display_path(engine.path()));
  if (auto written = ops::write_atomic(folder / (uuid + std::string(kNoteSuffix)), json::write(note)); !written)
    return std::unexpected(Error::unsupported(std::string(kHomeKeptCannot) + written.error().message()));
  return {};
}

}  // namespace

std::expected<std::vector<fs::path>, Error> pending_paths(Engine& engine) {
  std::vector<fs::path> out;
  for (const auto& record : ZV_TRY(open_journals(engine))) {
    for (const auto& path : record.paths()) out.push_back(canonical_path(path));
    for (const auto& kept : record.kept) out.push_back(canonical_path(kept.from));
  }
  return out;
}

std::optional<Error> held_back(const fs::path& folder, std::span<const fs::path> held) {
  if (held.empty()) return std::nullopt;
  const fs::path at = canonical_path(folder);
  for (const auto& path : held)
    if (paths::starts_with(path, at))
      return Error::recovery_required(zevaved_platform::display_path(at) + std::string(kTouchedByPending));
  return std::nullopt;
}

std::expected<std::vector<std::string>, Error> recover_journals(Engine& engine) {
  std::vector<std::string> lines;
  for (const auto& record : ZV_TRY(open_journals(engine))) {
    auto kept = ZV_TRY(undo(engine, record));
    std::string line = record.title + " (" + record.id + std::string(kUndone);
    if (!kept.empty()) line += detail::describe_kept_there(kept);
    lines.push_back(std::move(line));
  }
  return lines;
}

fs::path home_kept_folder(const fs::path& library_home) { return library_home / ".agents" / std::string(kHomeKept); }

bool is_home_kept_folder(const fs::path& folder) {
  const auto parent = paths::parent(folder);
  return paths::file_name(folder) == std::optional<std::string>(std::string(kHomeKept)) && parent &&
         paths::file_name(*parent) == std::optional<std::string>(".agents");
}

std::expected<std::vector<std::string>, Error> untold_kept(Engine& engine, const fs::path& library_home) {
  const fs::path folder = home_kept_folder(paths::canonical_or_self(library_home));
  auto names = fsx::names(folder);
  if (!names) return std::vector<std::string>{};  // nothing was ever kept there
  std::sort(names->begin(), names->end());
  std::vector<std::string> told;
  if (auto stored = ZV_TRY(engine.setting(kToldSetting)); stored && stored->is_array())
    for (const auto& id : stored->as_array())
      if (id.is_string()) told.push_back(id.as_string());
  std::vector<std::string> lines;
  // Only the notes still there stay listed as told, so the list never
  // outgrows the folder.
  json::Value still_told = json::Value::array();
  for (const auto& name : *names) {
    if (!name.ends_with(kNoteSuffix)) continue;
    const std::string id = name.substr(0, name.size() - kNoteSuffix.size());
    // A note is written before its thing moves in: until it is there, there
    // is nothing to tell of yet.
    if (!path_exists(folder / id)) continue;
    if (std::find(told.begin(), told.end(), id) != told.end()) {
      still_told.push(json::Value(id));
      continue;
    }
    auto text = fsx::read_following(folder / name, kNoteLimit);
    if (!text) continue;
    auto note = json::parse(*text);
    if (!note || !note->is_object()) continue;
    auto member = [&](std::string_view key) {
      const json::Value* v = note->find(key);
      return v != nullptr && v->is_string() ? v->as_string() : std::string();
    };
    const std::string kept_by = member("keptBy");
    if (kept_by.empty() || paths::same(fs::path(kept_by), engine.path())) continue;
    lines.push_back(zevaved_contracts::fill(kKeptByAnother, {member("from"), member("journal"), member("keptAt")}));
    still_told.push(json::Value(id));
  }
  if (!lines.empty()) ZV_TRY(engine.set_setting(kToldSetting, still_told));
  return lines;
}

std::expected<std::vector<Kept>, Error> keep_current(Engine& engine, std::string_view journal_id,
                                                     const fs::path& path, const fs::path& library_home) {
  std::optional<JournalRecord> found;
  for (auto& record : ZV_TRY(open_journals(engine)))
    if (record.id == journal_id) found = std::move(record);
  if (!found) return std::unexpected(Error::invalid_input(std::string(kNoSuchJournal) + std::string(journal_id)));
  JournalRecord& record = *found;
  const fs::path wanted = canonical_path(path);

  bool resume = false;
  if (record.resolving) {
    if (!same_place(*record.resolving, wanted))
      return std::unexpected(Error::invalid_input(std::string(kOtherResolution) + zevaved_platform::display_path(*record.resolving) +
                                                  std::string(kToFinishIt)));
    resume = true;
  } else if (!record.refused || !same_place(*record.refused, wanted)) {
    return std::unexpected(Error::invalid_input(std::string(kDidNotStop) + zevaved_platform::display_path(wanted) +
                                                std::string(kRunRecoveryFirst)));
  }

  if (resume) {
    ZV_TRY(resolve_refused(engine, record));
  } else {
    const std::string kept_rel = detail::journal_rel(record.id) + "/kept";
    if (record.steps.empty()) return std::unexpected(Error::internal(std::string(kRefusedStep)));
    ZV_TRY(prove_kept_folder(engine, kept_rel));

    // Held from the look at what to keep through its move and the settling
    // of the step: the kept copy is exactly what was looked at. A save that
    // landed before is what is there now and is kept; one that comes later
    // waits for the keep, and then finds the file it read replaced.
    const auto locked = ZV_TRY(detail::lock_refused(engine, record.steps.back(), record.refused));

    // What to keep, decided by the refused step; nothing moves yet.
    std::optional<fs::path> keep;
    const Step& refused = record.steps.back();
    if (auto* s = std::get_if<RemoveFile>(&refused)) {
      ZV_TRY(check_backup(engine, record, s->path, s->backup, s->old_sha));
      if (path_exists(s->path)) keep = s->path;
    } else if (auto* s = std::get_if<WriteFile>(&refused)) {
      if (s->backup && s->old_sha) ZV_TRY(check_backup(engine, record, s->path, *s->backup, *s->old_sha));
      if (path_exists(s->path)) {
        // Something that is no longer a regular file is kept like any change.
        auto found = detail::found_file(s->path);
        if (!found) return std::unexpected(Error::internal(std::string(kKeep) + ": " + io_text(found.error())));
        using Found = detail::FoundFile::Kind;
        const bool unchanged = found->kind == Found::File ? (s->old_sha && found->digest == *s->old_sha)
                                                          : found->kind == Found::Missing && !s->old_sha;
        if (!unchanged) keep = s->path;
      }
    } else if (auto* s = std::get_if<Rename>(&refused)) {
      // Both names taken: the one the change had left is someone else's. Only
      // the new name taken: a tree the change made and put there, which was
      // refused because someone worked in it since.
      const bool to = path_exists(s->to);
      if (path_exists(s->from) && to) keep = s->from;
      else if (to) keep = s->to;
    } else if (auto* s = std::get_if<NewTree>(&refused)) {
      if (path_exists(s->path)) keep = s->path;
    } else if (!std::holds_alternative<CodexPlugin>(refused) && !std::holds_alternative<CodexEntry>(refused)) {
      // A link, a folder or a database record the undo met in the way: what
      // is at the path goes aside, whatever it is, and the undo then puts
      // back what the change had found there. A Codex configuration the user
      // changed since stays in place as the user left it.
      if (path_exists(*record.refused)) keep = *record.refused;
    }
    if (keep) {
      // Inside the library home it may be another profile's save: it goes
      // where every profile of the home finds it, with a note that this
      // profile's listing passes over and the others tell of.
      const fs::path home = library_home.empty() ? fs::path() : paths::canonical_or_self(library_home);
      const bool in_home = !home.empty() && paths::starts_with(canonical_path(*keep), home);
      const std::string uuid = ZV_TRY(random_uuid());
      const fs::path into = in_home ? home_kept_folder(home) : engine.path() / kept_rel;
      record.kept.push_back(Kept{*keep, into / uuid, false});
      if (in_home) ZV_TRY(write_note(engine, record, into, uuid, *keep));
    }

    // Recorded before anything moves, so an interruption is resumed by
    // asking again for the same path.
    record.resolving = wanted;
    ZV_TRY(persist(engine, record));
    zevaved_platform::fault::crash_point("keep-recorded");
    ZV_TRY(detail::resolve_refused_held(engine, record));
  }

  std::vector<Kept> out;
  for (const auto& k : record.kept)
    if (same_place(k.from, wanted)) out.push_back(k);
  return out;
}

}  // namespace zevaved_core::manage::journal

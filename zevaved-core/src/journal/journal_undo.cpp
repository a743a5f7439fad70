// Undo and rollback of a journal: the steps are reversed newest first, each
// only after the disk was seen to still hold what the step left behind, and
// the record is stored without a step only once that step is reversed, so an
// undo that stops or is interrupted resumes where it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <system_error>

#include "journal_fs.h"
#include "journal_internal.h"
#include "../names/paths.h"
#include "../skills/skill_lock.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/json_error.h"
#include "zevaved_core/db.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_core/journal/journal.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/uuid.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/folder_lock.h"
#include "zevaved_platform/node_id.h"
#include "zevaved_platform/outside_file.h"

namespace zevaved_core::manage::journal {

namespace pf = zevaved_platform;
using fsx::io_text;

namespace {

constexpr std::string_view kUndo = "undo";
constexpr std::string_view kUndoRename = "undo rename";
constexpr std::string_view kUndoConfig = "undo config";
constexpr std::string_view kUndoGroupLink = "undo group link";
using detail::kJournalBackup;
using detail::kKeep;
using detail::kRefusedStep;
using detail::kKeptFolder;
constexpr std::string_view kKeptJson = "kept.json";
constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
constexpr std::string_view kNotInKeptFolder = " is not in the journal's kept folder";
using detail::kDeleteJournal;
using detail::kUpdateDocument;
using detail::FoundFile;
using Found = detail::FoundFile::Kind;
// The moment an undo has found a file or a moved folder as its step left
// it, right before it takes the skill folder's lock, looks again and
// replaces, removes or moves it back.
constexpr std::string_view kReplacePoint = "undo-replace";
// The write's own refusal when the path changed; the undo then refuses the
// step, with the text that tells the user what to do.
constexpr std::string_view kChangedMeanwhile = " changed while it was being put back";

// Refusal and damage texts, in their parts.
constexpr std::string_view kChangedAfter = " changed after the interrupted change \"";
constexpr std::string_view kNothingOverwritten =
    "); nothing there was overwritten. To keep a copy of what is there now and finish undoing, run "
    "`zevaved library recovery keep ";
constexpr std::string_view kThenRecovery = "` (recovery.keepCurrent), then recovery again. Backups: ";
using detail::kBackupOf;
constexpr std::string_view kDamagedNothingRestored = " is damaged; nothing was restored. Backups: ";
constexpr std::string_view kUndoStopped = "; undoing it stopped: ";
constexpr std::string_view kWhatWasKept = "; what it had created was kept in ";
constexpr std::string_view kWhatWasThere = "; what was there was kept in ";
constexpr std::string_view kWhatWasBefore = "; what was there before the change was kept in ";
constexpr std::string_view kWhoseFolderIsGone = ", whose folder is gone";
using detail::kBackupPrefix;

bool only_blanks(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// "<word>: <system text>".
Error failed(std::string_view word, const pf::Error& e) {
  return Error::internal(std::string(word) + ": " + io_text(e));
}

// A reversal either happened (or found nothing to do), or ended the undo
// with an error (a refusal among them).
using Reversal = std::expected<void, Error>;

// Whether an undo takes the skill folders' locks itself, or its caller holds
// them already: a failed change through its rollback, or the settling of a
// refused file (taken again by the same process, a lock would wait on
// itself).
enum class Locks { Take, Held };

// The skill folder that holds `path`: the folder directly inside a recorded
// library root, where every writer of a skill takes the skill's lock; the
// path's own folder when no recorded root holds it.
std::expected<fs::path, Error> skill_folder_of(Engine& engine, const fs::path& path) {
  fs::path at = path;
  while (const auto up = paths::parent(at)) {
    if (up->empty()) break;
    if (ZV_TRY(Engine::root_id_at(engine.db(), up->native()))) return at;
    at = *up;
  }
  return paths::parent(path).value_or(path);
}

// The lock of the skill folder that holds `path`, taken on the folder it
// resolves to as the skill's changes take it; none when that folder is gone
// (a file whose folder went is kept aside, never written there).
std::expected<std::optional<pf::FolderLock>, Error> lock_skill_of(Engine& engine, const fs::path& path) {
  const fs::path folder = ZV_TRY(skill_folder_of(engine, path));
  if (!path_exists(folder)) return std::nullopt;
  return std::optional<pf::FolderLock>(ZV_TRY(lock_skill_folder(ops::resolve_path(folder))));
}

}  // namespace

std::expected<std::optional<pf::FolderLock>, Error> detail::lock_folder_at(const fs::path& path) {
  auto mode = fsx::mode_following(path);
  if (!mode || !S_ISDIR(*mode)) return std::nullopt;
  auto locked = lock_skill_folder(ops::resolve_path(path));
  if (locked) return std::optional<pf::FolderLock>(std::move(*locked));
  // Gone since the look: there is nothing left there to guard.
  if (!path_exists(path)) return std::nullopt;
  return std::unexpected(std::move(locked.error()));
}

std::expected<std::optional<pf::FolderLock>, Error> detail::lock_refused(Engine& engine, const Step& step,
                                                                         const std::optional<fs::path>& refused) {
  if (std::holds_alternative<Db>(step) && refused) return lock_folder_at(*refused);
  if (const auto* s = std::get_if<WriteFile>(&step)) return lock_skill_of(engine, s->path);
  if (const auto* s = std::get_if<RemoveFile>(&step)) return lock_skill_of(engine, s->path);
  if (const auto* s = std::get_if<Rename>(&step)) return lock_folder_at(path_exists(s->from) ? s->from : s->to);
  if (const auto* s = std::get_if<NewTree>(&step)) return lock_folder_at(s->path);
  return std::nullopt;
}

namespace {

// What is at a step's path, as undo reads it.
std::expected<FoundFile, Error> look_at(const fs::path& path) {
  auto found = detail::found_file(path);
  if (!found) return std::unexpected(failed(kUndo, found.error()));
  return std::move(*found);
}

// How putting a backup back ended: in place, kept aside because its folder
// is gone, or not at all because the path changed after it was checked.
enum class Restored { Back, KeptAside, Changed };

struct Undoer {
  Engine& engine;
  JournalRecord& record;
  fs::path dir;  // the journal folder
  // Take: each replace takes the lock of its skill folder. Held: the caller
  // holds the lock of the skill folder of every path replaced.
  Locks locks = Locks::Take;

  // The step is copied and the path taken by value: both may live inside
  // the step being reversed.
  Reversal refuse(const Step& step, fs::path path) {
    return std::unexpected(refuse_step(engine, record, step, path));
  }

  // The folder the file at `path` goes in, opened as it is now; none when it
  // is gone. It is never made: a folder the change itself removed is back
  // by now (its step is newer, so it was reversed first), so a missing one
  // was moved away or removed by someone else since.
  std::expected<std::optional<UniqueFd>, Error> open_folder_of(const fs::path& path) const {
    const auto parent = paths::parent(path);
    const fs::path folder = parent && !parent->empty() ? *parent : fs::path(".");
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) return std::optional<UniqueFd>(std::move(fd));
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    return std::unexpected(Error::system_call(
        std::string(kUndo) + ": " + pf::display_path(folder) + ": " + std::error_code(err, std::generic_category()).message(),
        err));
  }

  std::expected<bool, Error> folder_gone(const fs::path& path) const {
    return !ZV_TRY(open_folder_of(path)).has_value();
  }

  // The skill folder's lock for a replace of `path` whose check found the
  // path as its step left it; none where the caller holds it. Every writer
  // of a skill takes this lock, so no save lands between the look again
  // that follows and the replace.
  std::expected<std::optional<pf::FolderLock>, Error> lock_for(const fs::path& path) {
    zevaved_platform::fault::crash_point(kReplacePoint);
    if (locks == Locks::Held) return std::nullopt;
    return lock_skill_of(engine, path);
  }

  // Whether the path still holds what the check before the lock found.
  std::expected<bool, Error> unchanged(const fs::path& path, const FoundFile& seen) {
    return ZV_TRY(look_at(path)) == seen;
  }

  // Puts the backup's bytes back at the path, after proving them intact,
  // into the folder that is there now, relative to its descriptor, while the
  // path still holds `seen`: what the check that chose to put them back
  // found there. That is looked at again under the skill folder's lock right
  // before the replace; anything else there by then (a save that landed
  // first) is not replaced, and the answer is Changed. Where the folder is
  // gone the bytes are kept instead, under the file's own name in a kept
  // subfolder named for the backup ("kept/file-3/SKILL.md", so a repeated
  // undo keeps them once), and the answer is KeptAside.
  std::expected<Restored, Error> restore(const fs::path& path, const std::string& backup, const std::string& old_sha,
                                         const FoundFile& seen) {
    const std::string rel = detail::journal_rel(record.id);
    // Hashed, and then put back, as it is read: a backup of any size is
    // never held whole.
    const fs::path source = dir / backup;
    auto digest = fsx::digest_following(source);
    if (!digest) return std::unexpected(failed(kJournalBackup, digest.error()));
    if (*digest != old_sha)
      return std::unexpected(Error::recovery_required(std::string(kBackupOf) + zevaved_platform::display_path(path) +
                                                      std::string(kDamagedNothingRestored) + zevaved_platform::display_path(dir)));
    std::optional<pf::OutsideReadError> unread;
    const ops::Fill fill = [&](const std::function<bool(std::string_view)>& put) {
      bool written = true;
      auto read = pf::stream_outside_file_at(AT_FDCWD, source, pf::FinalLink::Refuse,
                                             [&](std::string_view piece) { return written = put(piece); });
      if (!read) unread = std::move(read.error());
      return read && written;
    };
    auto folder = ZV_TRY(open_folder_of(path));
    const auto name = paths::file_name(path);
    if (!name) return std::unexpected(Error::internal(std::string(kUndo) + ": " + pf::display_path(path)));
    if (folder) {
      const auto locked = ZV_TRY(lock_for(path));
      bool changed = false;
      const ops::BeforeReplace still = [&]() -> std::optional<Error> {
        auto same = unchanged(path, seen);
        if (!same) return std::move(same.error());
        if (*same) return std::nullopt;
        changed = true;
        return Error::recovery_required(pf::display_path(path) + std::string(kChangedMeanwhile));
      };
      auto written = ops::write_atomic_at(folder->get(), paths::parent(path).value_or(fs::path()), *name, fill, {},
                                          still);
      if (unread) return std::unexpected(Error::internal(std::string(kJournalBackup) + ": " + unread->reason()));
      if (changed) return Restored::Changed;
      if (!written) return std::unexpected(std::move(written.error().error));
      return Restored::Back;
    }
    const std::string kept_rel = rel + "/" + std::string(kKeptFolder) + "/" + backup;
    if (auto made = detail::make_state_dirs(engine, kept_rel); !made) return std::unexpected(failed(kKeep, made.error()));
    if (!ZV_TRY(detail::copy_into_state(engine, kept_rel + "/" + *name, AT_FDCWD, source, source)))
      return std::unexpected(Error::internal(std::string(kJournalBackup) + ": " + pf::display_path(source)));
    const Kept kept{path, dir / kKeptFolder / backup / *name, true};
    bool listed = false;
    for (const Kept& k : record.kept) listed = listed || k == kept;
    if (!listed) record.kept.push_back(kept);
    ZV_TRY(persist(engine, record));
    return Restored::KeptAside;
  }

  // restore, as a reversal: a path that changed meanwhile is refused.
  Reversal put_back(const Step& step, const fs::path& path, const std::string& backup, const std::string& old_sha,
                    const FoundFile& seen) {
    if (ZV_TRY(restore(path, backup, old_sha, seen)) == Restored::Changed) return refuse(step, path);
    return {};
  }

  // The text of a Codex configuration file; a missing one is empty.
  std::expected<std::string, Error> config_text(const fs::path& config) {
    auto bytes = fsx::read_following(config, manage::ops::kCodexConfigLimit);
    if (!bytes) {
      if (fsx::not_found(bytes.error())) return std::string();
      return std::unexpected(failed(kUndoConfig, bytes.error()));
    }
    if (!zevaved_contracts::valid_utf8(*bytes))
      return std::unexpected(Error::internal(std::string(kUndoConfig) + ": " + std::string(kNotUtf8)));
    return std::move(*bytes);
  }

  // The shared rule of both Codex steps: set the value back only when it is
  // still what the change left; when it is already the earlier one there
  // is nothing to do; anything else is someone else's change.
  template <class Read, class Edit>
  Reversal codex(const Step& step, const fs::path& config, std::optional<bool> before, std::optional<bool> after,
                 Read&& read, Edit&& edit) {
    const std::string text = ZV_TRY(config_text(config));
    auto current = read(text);
    if (!current) return refuse(step, config);
    if (*current == after && *current != before) {
      auto edited = edit(text);
      if (!edited) return refuse(step, config);
      // The change's entry was all the file held: the change made the file,
      // and an empty one is not left in its place.
      if (!before && only_blanks(*edited)) {
        if (auto removed = fsx::unlink(config); !removed && !fsx::not_found(removed.error()))
          return std::unexpected(failed(kUndoConfig, removed.error()));
        return {};
      }
      return ops::write_atomic(config, *edited);
    }
    if (*current == before) return {};
    return refuse(step, config);
  }

  // The fingerprint of the new tree an earlier step made at `path`, when
  // one did and was fingerprinted.
  std::optional<std::string> made_tree(const fs::path& path) const {
    for (const Step& earlier : record.steps)
      if (const auto* tree = std::get_if<NewTree>(&earlier); tree && paths::same(tree->path, path))
        return tree->fingerprint;
    return std::nullopt;
  }

  Reversal reverse(Step step) {
    return std::visit([&](auto& kind) { return reverse(step, kind); }, step);
  }

  Reversal reverse(Step& step, const CreateDir& s) {
    auto mode = fsx::look(s.path);
    if (!mode || !*mode || !S_ISDIR(**mode)) return {};
    auto names = fsx::names(s.path);
    if (!names) return std::unexpected(failed(kUndo, names.error()));
    if (!names->empty()) return {};  // the user put something in it: it stays
    if (auto removed = fsx::remove_dir(s.path); !removed) return std::unexpected(failed(kUndo, removed.error()));
    return {};
  }

  Reversal reverse(Step& step, const NewTree& s) {
    auto mode = fsx::look(s.path);
    if (!mode || !*mode) return {};
    auto listing = tree_listing(s.path);
    if (!listing) return std::unexpected(failed(kUndo, listing.error()));
    if (s.fingerprint && *s.fingerprint == *listing) {
      if (auto removed = remove_path(s.path); !removed) return std::unexpected(failed(kUndo, removed.error()));
      return {};
    }
    // Someone worked in the tree since the change finished making it: theirs,
    // so it waits for the user as a changed file does.
    if (s.fingerprint) return refuse(step, s.path);
    // Never fingerprinted: a half-made tree only this change wrote, set
    // aside rather than deleted.
    record.kept.push_back(Kept{s.path, dir / kKeptFolder / ZV_TRY(random_uuid()), false});
    ZV_TRY(persist(engine, record));
    return complete_kept(engine, record);
  }

  // What a folder move's undo finds at the move's two names, and what it
  // does about it.
  enum class Move { Nothing, Back, RefuseFrom, RefuseTo };
  struct FoundMove {
    Move move = Move::Nothing;
    std::optional<std::pair<dev_t, ino_t>> at_to;  // the entry at `to`, when it moves back
  };

  std::expected<FoundMove, Error> look_at_move(const Rename& s) const {
    const bool from = path_exists(s.from);
    const bool to = path_exists(s.to);
    // At neither name: something outside the change (a plain `mv`, a file
    // manager) took the folder away since. There is nothing to move back,
    // and nothing at either name that a refusal would keep from being
    // overwritten.
    if (!to) return FoundMove{};
    if (from) return FoundMove{Move::RefuseFrom, std::nullopt};
    // A tree this change made and then put in place under the name the
    // user sees: an edit there is refused at that name, before the tree
    // goes back under its staging name.
    if (auto made = made_tree(s.from)) {
      auto listing = tree_listing(s.to);
      if (!listing) return std::unexpected(failed(kUndo, listing.error()));
      if (*listing != *made) return FoundMove{Move::RefuseTo, std::nullopt};
    }
    struct stat st{};
    if (::lstat(s.to.c_str(), &st) != 0) return FoundMove{};
    return FoundMove{Move::Back, std::pair{st.st_dev, st.st_ino}};
  }

  // The lock of the folder a move back takes, where none is held by the
  // caller: the folder's own (where `to` is a link, the folder it leads
  // to), which every writer of that skill takes under whichever name it
  // finds the folder. None when what moves is no folder (a link set aside)
  // or is gone by now; the look again under it decides then.
  std::expected<std::optional<pf::FolderLock>, Error> lock_moved(const fs::path& to) {
    zevaved_platform::fault::crash_point(kReplacePoint);
    if (locks == Locks::Held) return std::nullopt;
    return detail::lock_folder_at(to);
  }

  Reversal reverse(Step& step, const Rename& s) {
    FoundMove found = ZV_TRY(look_at_move(s));
    if (found.move == Move::Back) {
      // Looked at again under the lock, right before the move: a save that
      // held the lock has landed by then and moves with the folder; a name
      // taken since, another folder put in place or an edit of a tree this
      // change made is changed since, and nothing moves.
      const auto locked = ZV_TRY(lock_moved(s.to));
      const FoundMove again = ZV_TRY(look_at_move(s));
      bool same = again.move == Move::Back && again.at_to == found.at_to;
      if (same && locked) {
        auto there = locked->still_at_path();
        same = there && *there;
      }
      found = same || again.move != Move::Back ? again : FoundMove{Move::RefuseTo, std::nullopt};
      if (found.move == Move::Back) {
        if (auto moved = fsx::rename(s.to, s.from); !moved) return std::unexpected(failed(kUndoRename, moved.error()));
        return {};
      }
    }
    if (found.move == Move::RefuseFrom) return refuse(step, s.from);
    if (found.move == Move::RefuseTo) return refuse(step, s.to);
    return {};
  }

  Reversal reverse(Step& step, const WriteFile& s) {
    const FoundFile found = ZV_TRY(look_at(s.path));
    // No longer a regular file (a folder, a FIFO): changed since, like any
    // other content the change did not leave.
    if (found.kind == Found::Other) return refuse(step, s.path);
    if (found.kind == Found::Missing) {
      if (!s.old_sha) return {};
      // The whole folder went, not just the file: the earlier bytes are kept
      // rather than put in a folder made again.
      if (s.backup && ZV_TRY(folder_gone(s.path))) return put_back(step, s.path, *s.backup, *s.old_sha, found);
      return refuse(step, s.path);
    }
    if (found.digest == s.new_sha) {
      if (!s.backup || !s.old_sha) {
        const auto locked = ZV_TRY(lock_for(s.path));
        if (!ZV_TRY(unchanged(s.path, found))) return refuse(step, s.path);
        if (auto removed = fsx::unlink(s.path); !removed) return std::unexpected(failed(kUndo, removed.error()));
        return {};
      }
      return put_back(step, s.path, *s.backup, *s.old_sha, found);
    }
    if (s.old_sha && found.digest == *s.old_sha) return {};
    return refuse(step, s.path);
  }

  Reversal reverse(Step& step, const CodexPlugin& s) {
    return codex(
        step, s.config, s.before, s.after,
        [&](const std::string& text) { return ops::codex_plugin_enabled(text, s.selector); },
        [&](const std::string& text) { return ops::set_codex_plugin_entry(text, s.selector, s.before); });
  }

  Reversal reverse(Step& step, const CodexEntry& s) {
    return codex(
        step, s.config, s.before, s.after,
        [&](const std::string& text) { return ops::parse_codex_config(text, s.home, s.skill); },
        [&](const std::string& text) { return setup::edit_codex_config(text, s.home, s.skill, s.before); });
  }

  Reversal reverse(Step& step, const RemoveFile& s) {
    const FoundFile found = ZV_TRY(look_at(s.path));
    if (found.kind == Found::File && found.digest == s.old_sha) return {};
    if (found.kind != Found::Missing) return refuse(step, s.path);
    const Restored restored = ZV_TRY(restore(s.path, s.backup, s.old_sha, found));
    if (restored == Restored::Changed) return refuse(step, s.path);
    if (restored == Restored::Back && s.mode) (void)fsx::set_mode(s.path, *s.mode);
    return {};
  }

  Reversal reverse(Step& step, const RemoveDir& s) {
    auto mode = fsx::look(s.path);
    if (mode && *mode) {
      if (S_ISDIR(**mode)) return {};
      return refuse(step, s.path);
    }
    // An emptied folder whose own folder is gone since: nothing to bring
    // back, and nothing is made around it.
    if (ZV_TRY(folder_gone(s.path))) return {};
    if (auto made = fsx::create_dir(s.path); !made) return std::unexpected(failed(kUndo, made.error()));
    if (s.mode) (void)fsx::set_mode(s.path, *s.mode);
    return {};
  }

  // The link at `link` holds `target`, compared component by component.
  static bool links_to(const fs::path& link, const fs::path& target) {
    auto content = fsx::read_link(link);
    return content && paths::same(fs::path(*content), target);
  }

  Reversal reverse(Step& step, const MakeLink& s) {
    if (links_to(s.link, s.target)) {
      if (auto removed = fsx::unlink(s.link); !removed) return std::unexpected(failed(kUndo, removed.error()));
      return {};
    }
    if (path_exists(s.link)) return refuse(step, s.link);
    return {};
  }

  Reversal reverse(Step& step, const RemoveLink& s) {
    if (links_to(s.link, s.target)) return {};
    if (path_exists(s.link)) return refuse(step, s.link);
    if (auto made = fsx::create_link(s.link, s.target); !made) return std::unexpected(failed(kUndo, made.error()));
    return {};
  }

  Reversal reverse(Step& step, const MakeOwnedLink& s) {
    auto mode = fsx::look(s.link);
    if (!mode) return std::unexpected(failed(kUndoGroupLink, mode.error()));
    if (!*mode) return {};
    // The entry's own identity, read from its parent folder.
    std::optional<pf::NodeId> identity;
    if (auto entry = fsx::Entry::open(s.link); entry && zevaved_contracts::valid_utf8(entry->name)) {
      if (auto id = entry->parent.child_identity(entry->name)) identity = *id;
    }
    if (s.identity) {
      auto recorded = pf::NodeId::parse(*s.identity);
      if (!recorded || !identity || *recorded != *identity) return refuse(step, s.link);
    } else if (!S_ISLNK(**mode)) {
      return refuse(step, s.link);
    }
    if (!links_to(s.link, s.target)) return refuse(step, s.link);
    if (auto removed = fsx::unlink(s.link); !removed) return std::unexpected(failed(kUndo, removed.error()));
    return {};
  }

  Reversal reverse(Step& step, const SplitAlias& s) {
    auto mode = fsx::look(s.dir);
    if (!mode || !*mode) {
      if (auto made = fsx::create_link(s.dir, s.target); !made) return std::unexpected(failed(kUndo, made.error()));
      return {};
    }
    if (S_ISLNK(**mode)) {
      if (links_to(s.dir, s.target)) return {};
      return refuse(step, s.dir);
    }
    if (!S_ISDIR(**mode)) return refuse(step, s.dir);
    auto names = fsx::names(s.dir);
    if (!names) return std::unexpected(failed(kUndo, names.error()));
    // Only links may be there: anything else is the user's and stays.
    for (const auto& name : *names) {
      auto kind = fsx::look(s.dir / name);
      if (!kind || !*kind || !S_ISLNK(**kind)) return refuse(step, s.dir);
    }
    for (const auto& name : *names)
      if (auto removed = fsx::unlink(s.dir / name); !removed) return std::unexpected(failed(kUndo, removed.error()));
    if (auto removed = fsx::remove_dir(s.dir); !removed) return std::unexpected(failed(kUndo, removed.error()));
    if (auto made = fsx::create_link(s.dir, s.target); !made) return std::unexpected(failed(kUndo, made.error()));
    return {};
  }

  // The statements and the record without the step commit together, so the
  // stored record holds the step exactly while its change is in place.
  Reversal reverse(Step& step, const Db& s) {
    auto document = record.to_document();
    if (!document) return std::unexpected(json_error(document.error()));
    zevaved_core::Db& db = engine.db();
    auto reversed = [&]() -> std::expected<void, Error> {
      auto tx = ZV_TRY(Transaction::begin(db));
      ZV_TRY(run_sql(db, s.undo));
      ZV_TRY(db.run(kUpdateDocument, record.id, *document));
      return tx.commit();
    }();
    if (reversed) return {};
    // A record made since at a place the change touched (a new folder
    // adopted at the name a rename or a move took away) is in the way of
    // the record going back: changed since, like a file, and the undo
    // stops at that folder so that a keep can set it aside.
    const std::vector<std::string> own = detail::own_ids(s);
    for (const fs::path& path : record.paths())
      if (!ZV_TRY(detail::records_at(engine, path, own)).empty()) return refuse(step, path);
    return reversed;
  }
};

// Removes the atomic writer's temporaries that the interrupted change may
// have left beside the paths it touched, each folder under its lock and only
// those whose writer is gone: a folder another writer holds now (a save of
// another host) is left for the next one that takes its lock.
void remove_stray_temporaries(const std::vector<fs::path>& folders) {
  for (const auto& folder : folders) {
    auto locked = pf::FolderLock::take(folder, std::chrono::milliseconds(0));
    if (!locked || !*locked) continue;
    ops::remove_abandoned_temporaries((*locked)->fd());
  }
}

// `path` with the leading `from` replaced by `to`, when it lies at or
// below `from` (compared component by component).
std::optional<fs::path> moved_along(const fs::path& path, const fs::path& from, const fs::path& to) {
  auto p = path.begin();
  for (auto f = from.begin(); f != from.end(); ++f, ++p)
    if (p == path.end() || *p != *f) return std::nullopt;
  fs::path out = to;
  for (; p != path.end(); ++p) out /= *p;
  return out;
}

// The parent folder of every touched path, each once; and where each lies
// once a rename is undone, since the writer's temporaries move with the
// folder they were left in.
std::vector<fs::path> parent_folders(const JournalRecord& record) {
  std::vector<fs::path> out;
  auto add = [&](const fs::path& folder) {
    bool seen = false;
    for (const auto& p : out) seen = seen || paths::same(p, folder);
    if (!seen) out.push_back(folder);
  };
  std::vector<fs::path> touched = record.paths();
  for (const auto& k : record.kept) touched.push_back(k.from);
  for (const auto& path : touched) {
    auto parent = paths::parent(path);
    if (!parent || parent->empty()) continue;
    add(*parent);
  }
  // A renamed folder holds what was written in it under either name.
  for (const auto& step : record.steps)
    if (const auto* rename = std::get_if<Rename>(&step)) {
      add(rename->from);
      add(rename->to);
    }
  for (auto step = record.steps.rbegin(); step != record.steps.rend(); ++step) {
    const auto* rename = std::get_if<Rename>(&*step);
    if (!rename) continue;
    for (std::size_t i = 0, n = out.size(); i < n; ++i)
      if (auto back = moved_along(out[i], rename->to, rename->from)) add(*back);
  }
  return out;
}

// Whether the kept thing is a backup restore kept because its folder was
// gone: those lie in a subfolder named for the backup ("file-<n>"), where a
// keep's own names are UUIDs.
bool kept_backup(const Kept& k) {
  const auto folder = paths::parent(k.to);
  const auto name = folder ? paths::file_name(*folder) : std::nullopt;
  return name && name->starts_with(kBackupPrefix);
}

// "<lead><to> (was <from>), ..." for the kept things of one kind (backups
// kept because their folder was gone, or not); empty when there are none.
std::string kept_items(std::string_view lead, const std::vector<Kept>& kept, bool backups) {
  std::string out;
  for (const auto& k : kept) {
    if (kept_backup(k) != backups) continue;
    out += out.empty() ? std::string(lead) : std::string(", ");
    out += zevaved_platform::display_path(k.to) + " (was " + zevaved_platform::display_path(k.from) +
           (backups ? std::string(kWhoseFolderIsGone) : std::string()) + ")";
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::string>, Error> detail::records_at(Engine& engine, const fs::path& folder,
                                                                  const std::vector<std::string>& own) {
  const fs::path wanted = canonical_path(folder);
  std::vector<std::string> out;
  auto stmt = ZV_TRY(engine.db().prepare("SELECT s.local_id, r.path, s.name FROM skills s JOIN roots r USING (root_id)"));
  while (ZV_TRY(stmt.step())) {
    std::string id = stmt.column_text(0);
    if (std::find(own.begin(), own.end(), id) != own.end()) continue;
    if (paths::same(canonical_path(fs::path(stmt.column_text(1)) / stmt.column_text(2)), wanted))
      out.push_back(std::move(id));
  }
  return out;
}

std::vector<std::string> detail::own_ids(const Db& step) {
  std::vector<std::string> out;
  for (const Sql& sql : step.undo)
    for (const auto& param : sql.params)
      if (param.is_string()) out.push_back(param.as_string());
  return out;
}

std::string detail::describe_kept(const std::vector<Kept>& kept) {
  return kept_items(kWhatWasKept, kept, false) + kept_items(kWhatWasBefore, kept, true);
}

std::string detail::describe_kept_there(const std::vector<Kept>& kept) {
  return kept_items(kWhatWasThere, kept, false) + kept_items(kWhatWasBefore, kept, true);
}

Error refuse_step(Engine& engine, JournalRecord& record, Step step, const fs::path& refused) {
  record.steps.push_back(std::move(step));
  record.refused = refused;
  if (auto stored = persist(engine, record); !stored) return std::move(stored).error();
  const std::string id = record.id;
  return Error::recovery_required(zevaved_platform::display_path(refused) + std::string(kChangedAfter) + record.title + "\" (" + id +
                                  std::string(kNothingOverwritten) + id + " " + zevaved_platform::display_path(refused) +
                                  std::string(kThenRecovery) + zevaved_platform::display_path(journal_dir(engine, id)));
}

std::expected<void, Error> complete_kept(Engine& engine, JournalRecord& record) {
  const fs::path kept_folder = journal_dir(engine, record.id) / kKeptFolder;
  bool completed = false;
  for (Kept& k : record.kept) {
    if (k.done) continue;
    // Moves only ever go into this journal's kept folder, or a library
    // home's kept folder: whatever a damaged record names, nothing else is
    // replaced or removed.
    auto parent = paths::parent(k.to);
    if (!parent || !(paths::same(*parent, kept_folder) || is_home_kept_folder(*parent)) || !paths::file_name(k.to))
      return std::unexpected(Error::internal(std::string(kKeep) + ": " + zevaved_platform::display_path(k.to) + std::string(kNotInKeptFolder)));
    const fs::path partial = *parent / (pf::display_path(*paths::file_name(k.to)) + std::string(kPartialSuffix));
    auto keep_failed = [](const pf::Error& e) { return std::unexpected(failed(kKeep, e)); };

    const bool from = path_exists(k.from);
    const bool to = path_exists(k.to);
    bool copy = false;
    if (to && from) {
      auto a = tree_listing(k.to);
      if (!a) return keep_failed(a.error());
      auto b = tree_listing(k.from);
      if (!b) return keep_failed(b.error());
      // `to` is only ever made whole, by one rename: the move was done. What
      // is at `from` besides is either the copy's source, left when the
      // process stopped, or something put there since, which stays.
      if (*a == *b)
        if (auto removed = remove_path(k.from); !removed) return keep_failed(removed.error());
    } else if (!to && from) {
      if (auto made = fsx::create_dir_all(*parent); !made) return keep_failed(made.error());
      // Across volumes the rename fails and the tree is copied instead.
      copy = !fsx::rename(k.from, k.to);
      zevaved_platform::fault::crash_point("kept");
    }
    if (copy) {
      if (auto removed = remove_path(partial); !removed) return keep_failed(removed.error());
      if (auto copied = copy_tree(k.from, partial); !copied) return keep_failed(copied.error());
      if (auto moved = fsx::rename(partial, k.to); !moved) return keep_failed(moved.error());
      zevaved_platform::fault::crash_point("kept");
      if (auto removed = remove_path(k.from); !removed) return keep_failed(removed.error());
    }
    (void)remove_path(partial);
    k.done = true;
    completed = true;
  }
  if (completed) ZV_TRY(persist(engine, record));
  return {};
}

namespace {

// Removes the records made at `folder` since the change began, with their
// files and metadata, in one transaction: the folder they describe was kept
// aside.
std::expected<void, Error> drop_records_at(Engine& engine, const fs::path& folder, const std::vector<std::string>& own) {
  const auto ids = ZV_TRY(detail::records_at(engine, folder, own));
  if (ids.empty()) return {};
  zevaved_core::Db& db = engine.db();
  auto tx = ZV_TRY(Transaction::begin(db));
  for (const auto& id : ids)
    for (const char* sql : {"DELETE FROM skill_files WHERE local_id = ?1", "DELETE FROM skill_meta WHERE local_id = ?1",
                            "DELETE FROM skills WHERE local_id = ?1"})
      ZV_TRY(db.run(sql, id));
  return tx.commit();
}

std::expected<void, Error> settle_refused(Engine& engine, JournalRecord& record, Locks locks) {
  // The refused path's skill folder stays locked from the move of what is
  // there now through the restore of the backup: no save lands between.
  std::optional<pf::FolderLock> locked;
  if (!record.steps.empty() && locks == Locks::Take) locked = ZV_TRY(detail::lock_refused(engine, record.steps.back(), record.refused));
  ZV_TRY(complete_kept(engine, record));
  if (record.steps.empty()) return std::unexpected(Error::internal(std::string(kRefusedStep)));
  Undoer undoer{engine, record, journal_dir(engine, record.id), locked ? Locks::Held : locks};

  // A refused file is put back from its intact backup only where the keep
  // left nothing: what is there now was moved aside first. Anything found
  // there instead came after the keep and is refused again, untouched.
  auto settle_file = [&](const fs::path& path, const std::optional<std::string>& backup,
                         const std::optional<std::string>& old_sha) -> std::expected<bool, Error> {
    if (!backup || !old_sha) return false;
    auto found = detail::found_file(path);
    if (!found) return std::unexpected(failed(kKeep, found.error()));
    if (found->kind == Found::File && found->digest == *old_sha) return false;
    auto refuse_again = [&] {
      Step refused = std::move(record.steps.back());
      record.steps.pop_back();
      record.resolving.reset();
      return std::unexpected(refuse_step(engine, record, std::move(refused), path));
    };
    if (found->kind != Found::Missing || path_exists(path)) return refuse_again();
    const Restored restored = ZV_TRY(undoer.restore(path, *backup, *old_sha, *found));
    if (restored == Restored::Changed) return refuse_again();
    return restored == Restored::Back;
  };

  Step& last = record.steps.back();
  bool take_off = true;
  if (auto* s = std::get_if<Rename>(&last)) {
    // Left for the steps loop: it moves `to` back once `from` is free, and
    // refuses again while it is not.
    take_off = !path_exists(s->to);
  } else if (auto* s = std::get_if<WriteFile>(&last)) {
    ZV_TRY(settle_file(s->path, s->backup, s->old_sha));
  } else if (auto* s = std::get_if<RemoveFile>(&last)) {
    const fs::path path = s->path;
    const std::optional<std::uint32_t> mode = s->mode;
    if (ZV_TRY(settle_file(path, s->backup, s->old_sha)) && mode) (void)fsx::set_mode(path, *mode);
  } else if (auto* s = std::get_if<Db>(&last)) {
    // What was at the folder is kept aside by now; the records made there
    // since go with it, and the steps loop puts the change's own back.
    if (record.refused) ZV_TRY(drop_records_at(engine, *record.refused, detail::own_ids(*s)));
    take_off = false;
  } else if (std::holds_alternative<MakeLink>(last) || std::holds_alternative<RemoveLink>(last) ||
             std::holds_alternative<MakeOwnedLink>(last) || std::holds_alternative<SplitAlias>(last) ||
             std::holds_alternative<RemoveDir>(last)) {
    // What was at the path is kept aside by now: the steps loop looks again
    // and puts back what the change had found there, refusing again only
    // what came after the keep.
    take_off = false;
  } else if (std::holds_alternative<CreateDir>(last) || std::holds_alternative<NewTree>(last)) {
    take_off = false;
  }
  if (take_off) record.steps.pop_back();
  record.refused.reset();
  record.resolving.reset();
  return persist(engine, record);
}

std::expected<std::vector<Kept>, Error> undo_record(Engine& engine, const JournalRecord& given, Locks locks) {
  JournalRecord record = given;
  for (auto& stored : ZV_TRY(open_journals(engine)))
    if (stored.id == given.id) record = std::move(stored);
  const fs::path dir = journal_dir(engine, record.id);
  const std::vector<fs::path> folders = parent_folders(record);

  ZV_TRY(complete_kept(engine, record));
  // Only a keep that was under way settles the refused step here. Without
  // one the step is checked again like any other: reversed when its path is
  // back to what the change left, refused again while it still differs, so
  // however often recovery runs it never replaces what was not kept first.
  if (record.resolving) {
    ZV_TRY(settle_refused(engine, record, locks));
  } else if (record.refused) {
    record.refused.reset();
  }

  Undoer undoer{engine, record, dir, locks};
  while (!record.steps.empty()) {
    Step step = std::move(record.steps.back());
    record.steps.pop_back();
    const bool database = std::holds_alternative<Db>(step);
    ZV_TRY(undoer.reverse(std::move(step)));
    zevaved_platform::fault::crash_point("undone");
    if (!database) ZV_TRY(persist(engine, record));
    zevaved_platform::fault::crash_point("stored");
  }

  remove_stray_temporaries(folders);
  ZV_TRY(engine.db().run(kDeleteJournal, record.id));

  const std::string rel = detail::journal_rel(record.id);
  if (record.kept.empty()) {
    (void)engine.root().remove_tree(rel);
  } else {
    // Only what was kept stays: backups are of no use once the undo is done.
    if (auto names = engine.root().names(rel)) {
      for (const auto& name : *names)
        if (name != kKeptFolder) (void)remove_path(engine.path() / rel / name);
    }
    (void)detail::write_state_file(engine, rel + "/" + std::string(kKeptJson), kept_json(record.kept));
  }
  return record.kept;
}

}  // namespace

std::expected<void, Error> resolve_refused(Engine& engine, JournalRecord& record) {
  return settle_refused(engine, record, Locks::Take);
}

std::expected<void, Error> detail::resolve_refused_held(Engine& engine, JournalRecord& record) {
  return settle_refused(engine, record, Locks::Held);
}

std::expected<std::vector<Kept>, Error> undo(Engine& engine, const JournalRecord& record) {
  return undo_record(engine, record, Locks::Take);
}

Error rollback(Engine& engine, Journal&& journal, Error error) {
  const Journal consumed = std::move(journal);
  // The change that failed holds its skill's lock until it returns.
  auto kept = undo_record(engine, consumed.record, Locks::Held);
  if (!kept) return Error::recovery_required(error.text() + std::string(kUndoStopped) + kept.error().text());
  if (kept->empty()) return error;
  std::string message = error.message() + detail::describe_kept(*kept);
  return error.with_message(std::move(message));
}

}  // namespace zevaved_core::manage::journal

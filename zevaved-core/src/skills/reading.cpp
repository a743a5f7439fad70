// Reading a skill for editing and saving it back: SKILL.md with its kept
// earlier texts, and the skill's supporting files.
//
// Every save compares the token the editor read against the bytes on disk
// right before writing, and keeps the bytes it replaces before replacing
// them, so that neither an edit made on disk nor the previous text is lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "../journal/journal_internal.h"
#include "../names/paths.h"
#include "skill_lock.h"
#include "skill_texts.h"
#include "zevaved_contracts/json.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_contracts/text.h"
#include "zevaved_contracts/try.h"
#include "zevaved_contracts/utf8.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/skills/document.h"
#include "zevaved_core/names/ops.h"
#include "zevaved_core/skills/revisions.h"
#include "zevaved_core/uuid.h"
#include "zevaved_core/install/operation.h"
#include "zevaved_platform/fault.h"
#include "zevaved_platform/folder_lock.h"

namespace zevaved_core {

namespace json = zevaved_contracts::json;
namespace fs = std::filesystem;
using zevaved_contracts::ascii_iequals;

namespace {

using zevaved_contracts::kSkillMd;
using manage::journal::detail::kFileHistoryRel;
using manage::journal::detail::kHistoryRel;
constexpr std::string_view kHistorySuffix = ".md";

// Makes the folders of a state-folder path through the state folder's root,
// naming the state folder and the part that refused (a full disk keeps its
// reason).
std::expected<void, Error> make_state_folder(const Engine& engine, std::string_view rel) {
  if (auto made = manage::journal::detail::make_state_dirs(engine, rel); !made)
    return std::unexpected(
        Error(made.error()).with_message(zevaved_platform::display_path(engine.path()) + ": " + made.error().text()));
  return {};
}

constexpr std::string_view kSkillMdLink = "this SKILL.md is a link; edit the file it points to";
constexpr std::string_view kSkillFolderLink = "this skill's folder is a link; edit the skill in the folder it points to";
using skill_texts::kSkillMovedOrRemoved;
constexpr std::string_view kSkillChanged =
    "this skill changed on disk; your draft is kept. Reload before saving again";
constexpr std::string_view kInvalidRevision = "invalid revision";
constexpr std::string_view kUnknownRevision = "unknown revision";
constexpr std::string_view kNotLocalId = "not a local skill id";
constexpr std::string_view kOnlySupportingFiles = "only supporting files inside this skill can be saved here";
constexpr std::string_view kComponentIsLink = " is a link; links inside a skill are not followed";
constexpr std::string_view kComponentIsFile = " is a file, not a folder";
constexpr std::string_view kLinkNotEdited = "links are not edited";
constexpr std::string_view kOnlyFiles = "only files can be saved";
constexpr std::string_view kFileChanged = "this file changed on disk; your draft is kept. Reload before saving";
constexpr std::string_view kCannotBeWritten = " cannot be written: ";
constexpr std::string_view kSavingElsewhere = "another zevaved host is saving this skill; try again";
using skill_texts::kNotThereNow;
// The moment a save has written its new bytes beside the file, right before
// the check that the skill is still in place and the replace.
constexpr std::string_view kSaveReplacePoint = "skill-save-replace";
constexpr std::string_view kHeldByAnotherProgram =
    "another program holds this skill's folder, so nothing was changed; try again once it lets go";
constexpr std::string_view kHeldByUnknown =
    "another program, or another zevaved host, holds this skill's folder, so nothing was changed; try again";
constexpr std::string_view kProgramName = "zevaved";

// A save holds its skill's folder lock for a few milliseconds; one held far
// longer belongs to a stopped process, and a save waits no longer than this.
constexpr auto kSaveLockWait = std::chrono::seconds(5);

// The SKILL.md a save replaces, read without following a link: one put
// there since a check is not read through. A file that cannot be read is no
// longer where the skill was recorded.
std::expected<std::string, Error> recorded_skill_md(const fs::path& skill_md) {
  auto current = manage::ops::read_file(skill_md, false);
  if (!current)
    return std::unexpected(Error::review_stale(std::string(kSkillMovedOrRemoved) + current.error().message()));
  return std::move(*current);
}

// The same read of the locked folder's own SKILL.md.
std::expected<std::string, Error> recorded_skill_md(int folder_fd) {
  auto current = manage::ops::read_file_at(folder_fd, std::string(kSkillMd), false);
  if (!current)
    return std::unexpected(Error::review_stale(std::string(kSkillMovedOrRemoved) + current.error().message()));
  return std::move(*current);
}

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// A refusal that no retry can help: the folder's permissions, an immutable
// entry or a read-only volume.
bool refuses_writes(int err) { return err == EACCES || err == EPERM || err == EROFS; }

Error unwritable(const fs::path& folder, int err) {
  return Error::invalid_input(folder.string() + std::string(kCannotBeWritten) + errno_text(err), Reason::Unwritable);
}

// Writes the file `name` of the skill's folder or one of its subfolders,
// open at `folder_fd` (`folder` names it in texts), relative to that
// descriptor: never into a folder made again at the path. `at_path` is the
// check right before the replace that the skill is still where it was
// recorded. A folder that refuses the write is named in an unwritable
// refusal; so is the file itself when the folder took the temporary but the
// file refused to be replaced (an immutable file). Any other failure (a full
// disk among them) is returned as is.
std::expected<void, Error> write_in_skill(int folder_fd, const fs::path& folder, const std::string& name,
                                          std::string_view bytes, const manage::ops::BeforeReplace& at_path) {
  auto written = manage::ops::write_atomic_at(folder_fd, folder, name, bytes, kSaveReplacePoint, at_path);
  if (written) return {};
  const int err = written.error().system_error;
  if (!refuses_writes(err)) return std::unexpected(std::move(written.error().error));
  if (written.error().step == manage::ops::WriteStep::Replace)
    return std::unexpected(Error::invalid_input(
        (folder / name).string() + std::string(kCannotBeWritten) + errno_text(err), Reason::UnwritableFile));
  return std::unexpected(unwritable(folder, err));
}

// Whether a write that failed left the file as it was: a failure after the
// rename (the folder's flush) has replaced it all the same.
bool still_holds(int folder_fd, const std::string& name, std::string_view bytes) {
  auto now = manage::ops::read_file_at(folder_fd, name, false);
  return now && *now == bytes;
}

// The check a save makes right before it replaces a file: the locked folder
// is still the one at the skill's recorded path. A plain `mv` or a file
// manager takes no lock; after one, the folder at the path (none, or a new
// skill made there) is not the one that was checked.
manage::ops::BeforeReplace still_recorded(const zevaved_platform::FolderLock& locked) {
  return [&locked]() -> std::optional<Error> {
    auto there = locked.still_at_path();
    if (!there) return Error::system_call(there.error().text(), there.error().os_error().value_or(0));
    if (*there) return std::nullopt;
    return Error::review_stale(std::string(kSkillMovedOrRemoved) + std::string(kNotThereNow));
  };
}

// Whether the entry `name` of the folder open at `folder_fd` is a link.
bool is_link_at(int folder_fd, const std::string& name) {
  struct stat st;
  return ::fstatat(folder_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// A recorded skill folder is a real folder; one swapped for a link since
// would have the save write wherever the link points.
std::expected<void, Error> not_a_folder_link(const fs::path& folder) {
  if (manage::ops::is_link(folder))
    return std::unexpected(Error::invalid_input(std::string(kSkillFolderLink), Reason::Link));
  return {};
}

// A recorded skill whose folder or SKILL.md was swapped for a link since:
// a save would write wherever the link points.
std::expected<void, Error> not_swapped_for_a_link(const fs::path& folder) {
  ZV_TRY(not_a_folder_link(folder));
  if (manage::ops::is_link(folder / kSkillMd))
    return std::unexpected(Error::invalid_input(std::string(kSkillMdLink), Reason::Link));
  return {};
}

// The refusal of a save whose folder's lock stayed held past the wait,
// naming who holds it as far as the system tells: a zevaved (this one's
// other writer, or another host), or another program (a backup or sync tool
// that locks folders), whose hold no retry by zevaved shortens.
Error held_elsewhere(const fs::path& folder) {
  const auto holder = zevaved_platform::FolderLock::holder(folder);
  if (!holder) return Error::busy(std::string(kHeldByUnknown), Reason::FolderHeld);
  if (holder->pid == ::getpid() || holder->program == kProgramName) return Error::busy(std::string(kSavingElsewhere));
  return Error::busy(std::string(kHeldByAnotherProgram), Reason::FolderHeld);
}

// A local id names a folder directly inside the history folder, so it must
// be one plain name: a separator, a dot name or a NUL (which ends the path
// the system sees) would let it name some other place.
bool plain_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of(std::string_view("/\\\0", 3)) == id.npos;
}

// A revision id names one file in the history folder (".md" appended).
bool plain_revision_id(std::string_view id) {
  return id.find('/') == id.npos && id.find('\\') == id.npos && id.find("..") == id.npos &&
         id.find('\0') == id.npos;
}

// The "/"-separated components of a supporting file's path, or none when the
// path could name SKILL.md itself or anything outside the skill folder.
std::optional<std::vector<std::string_view>> supporting_path(std::string_view path) {
  if (path.empty() || ascii_iequals(path, kSkillMd)) return std::nullopt;
  if (path.find_first_of(std::string_view("\\:\0", 3)) != path.npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view part = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.push_back(part);
    if (slash == path.npos) return parts;
    start = slash + 1;
  }
}

// "<16-digit milliseconds>-<uuid>.md": the name of a kept SKILL.md text.
std::expected<std::string, Error> history_entry_name() {
  const std::string uuid = ZV_TRY(random_uuid());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%016lld", static_cast<long long>(manage::ops::now_ms()));
  return std::string(stamp) + "-" + uuid + std::string(kHistorySuffix);
}

// The folders a save made on its way to the file, each by the descriptor of
// the folder it was made in and its name, removed again (newest first) when
// the save is refused, so that a refusal leaves nothing behind.
class CreatedFolders {
 public:
  void add(int parent_fd, std::string name) { folders_.emplace_back(parent_fd, std::move(name)); }
  void remove() {
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it)
      ::unlinkat(it->first, it->second.c_str(), AT_REMOVEDIR);
    folders_.clear();
  }

 private:
  std::vector<std::pair<int, std::string>> folders_;
};

// Owns the descriptors of the subfolders a save walks through.
class OpenSubfolders {
 public:
  OpenSubfolders() = default;
  OpenSubfolders(const OpenSubfolders&) = delete;
  OpenSubfolders& operator=(const OpenSubfolders&) = delete;
  ~OpenSubfolders() {
    for (int fd : fds_) ::close(fd);
  }
  void add(int fd) { fds_.push_back(fd); }

 private:
  std::vector<int> fds_;
};

}  // namespace

namespace manage {

// The skill folder's lock, held from a save's check of the bytes on disk
// through its write. Another profile's host managing the same library home
// has its own state lock and its own records, but takes this lock for its
// saves too: without it, two saves could both pass the check on the same
// revision, and one save answered as written would be lost.
std::expected<zevaved_platform::FolderLock, Error> lock_skill_folder(const fs::path& folder) {
  const auto wait = zevaved_platform::fault::test_milliseconds("ZEVAVED_TEST_SAVE_LOCK_WAIT_MS").value_or(kSaveLockWait);
  auto taken = zevaved_platform::FolderLock::take(folder, wait);
  if (!taken) {
    const int err = taken.error().os_error().value_or(0);
    ZV_TRY(not_a_folder_link(folder));
    if (err == ENOENT || err == ENOTDIR)
      return std::unexpected(Error::review_stale(std::string(kSkillMovedOrRemoved) + errno_text(err)));
    if (refuses_writes(err)) return std::unexpected(unwritable(folder, err));
    return std::unexpected(Error::system_call(taken.error().text(), err));
  }
  if (!*taken) return std::unexpected(held_elsewhere(folder));
  // A writer killed in this folder left its temporary behind; no writer that
  // takes this lock is writing one now.
  ops::remove_abandoned_temporaries((*taken)->fd());
  return std::move(**taken);
}

}  // namespace manage

std::expected<Engine::SkillText, Error> Engine::read_skill_text(const fs::path& folder) {
  // Not through a link: one put in SKILL.md's place since the listing would
  // lead the read to a file the listing itself does not follow.
  auto text = manage::ops::read_file(folder / kSkillMd, false);
  if (!text) return std::unexpected(Error::invalid_input("SKILL.md: " + text.error().message()));
  return SkillText{zevaved_contracts::utf8_lossy(*text), zevaved_contracts::sha256_hex(*text),
                   zevaved_contracts::valid_utf8(*text)};
}

std::expected<json::Value, Error> Engine::read_skill(const fs::path& folder) {
  auto text = ZV_TRY(read_skill_text(folder));
  // A file that cannot be read is listed with the reason, beside the others.
  const auto files = ZV_TRY(manage::ops::folder_files(folder, manage::ops::FolderRead::MarkUnreadable));
  const std::string folder_text = ZV_TRY(library::utf8_path(folder));

  json::Value listed = json::Value::array();
  for (const auto& file : files) {
    json::Value entry = json::Value::object();
    if (file.unreadable) {
      entry.add("path", file.path).add("unreadable", *file.unreadable);
      listed.push(std::move(entry));
      continue;
    }
    entry.add("executable", file.executable)
        .add("path", file.path)
        .add("sha256", file.sha256)
        .add("size", file.size);
    listed.push(std::move(entry));
  }
  json::Value view = json::Value::object();
  view.add("files", std::move(listed))
      .add("folder", folder_text)
      .add("revision", std::move(text.revision))
      .add("text", std::move(text.text));
  return view;
}

std::expected<std::string, Error> Engine::save_skill(std::string_view local_id, std::string_view text,
                                                     std::string_view expected_revision) {
  ZV_TRY(manage::journal::require_no_pending_journal(*this));
  // The parser's one text says what a document needs; the reason lets a
  // client tell the draft's fault from a refused file.
  if (auto parsed = manage::parse_document(text); !parsed)
    return std::unexpected(Error::invalid_input(parsed.error().message(), Reason::InvalidFrontMatter));
  const fs::path folder = ZV_TRY(skill_dir(local_id));
  // Recorded ids are engine-made UUIDs; anything else must not become a
  // folder name below the state directory.
  if (!plain_name(local_id)) return std::unexpected(Error::internal(std::string(kNotLocalId)));

  // Every check and write from here on is made relative to the locked
  // folder: a write that the folder's move overtook lands in the folder that
  // was checked, or is refused; it never makes the skill's folder again.
  const auto locked = ZV_TRY(manage::lock_skill_folder(folder));
  const std::string skill_md(kSkillMd);
  if (is_link_at(locked.fd(), skill_md))
    return std::unexpected(Error::invalid_input(std::string(kSkillMdLink), Reason::Link));
  // Without following a link: one put there since the check is not read through.
  auto current = recorded_skill_md(locked.fd());
  if (!current) return std::unexpected(std::move(current.error()));
  if (zevaved_contracts::sha256_hex(*current) != expected_revision)
    return std::unexpected(Error::review_stale(std::string(kSkillChanged)));
  if (*current == text) return std::string(expected_revision);

  // The earlier text is kept before SKILL.md is replaced: a failure between
  // the two leaves SKILL.md as it was. A refused write takes the kept text
  // away again, unless it replaced the file after all: the history holds
  // only texts that a save replaced. The copy is written through the state
  // folder's root, never through a link put in its folders' place.
  const std::string history =
      std::string(kHistoryRel) + "/" + std::string(local_id);
  ZV_TRY(make_state_folder(*this, history));
  const std::string kept = history + "/" + ZV_TRY(history_entry_name());
  ZV_TRY(manage::journal::detail::write_state_file(*this, kept, *current));
  if (auto written = write_in_skill(locked.fd(), folder, skill_md, text, still_recorded(locked)); !written) {
    if (still_holds(locked.fd(), skill_md, *current)) (void)root().remove_file(kept);
    return std::unexpected(std::move(written.error()));
  }
  return zevaved_contracts::sha256_hex(text);
}

std::optional<Error> Engine::moved_or_removed(std::string_view local_id) {
  if (!plain_name(local_id)) return std::nullopt;
  const auto folder = skill_dir(local_id);
  if (!folder) return std::nullopt;
  // A link put in its place leads the listing elsewhere: that is the cause.
  if (auto swapped = not_swapped_for_a_link(*folder); !swapped) return std::move(swapped.error());
  auto current = recorded_skill_md(*folder / kSkillMd);
  if (current) return std::nullopt;
  return std::move(current.error());
}

std::vector<json::Value> Engine::skill_revisions(std::string_view local_id) {
  // Both checks come before the disk is touched: only a recorded skill's own
  // history folder is ever listed.
  if (!plain_name(local_id) || !skill_dir(local_id)) return {};
  auto listing = manage::DirectoryListing::open(path() / kHistoryRel / std::string(local_id));
  if (!listing) return {};
  std::vector<json::Value> entries;
  auto found = manage::revision_entries(std::move(*listing));
  while (auto entry = found.next()) entries.push_back(std::move(*entry));
  auto saved_at = [](const json::Value& entry) { return *entry.find("savedAt")->as_number().as_i64(); };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const json::Value& a, const json::Value& b) { return saved_at(a) > saved_at(b); });
  return entries;
}

std::expected<std::string, Error> Engine::skill_revision(std::string_view local_id, std::string_view revision_id) {
  if (!plain_revision_id(revision_id)) return std::unexpected(Error::invalid_input(std::string(kInvalidRevision)));
  const auto unknown = [] { return std::unexpected(Error::invalid_input(std::string(kUnknownRevision))); };
  if (!plain_name(local_id) || !skill_dir(local_id)) return unknown();
  // History entries are never links; one found there is not followed out.
  auto text = manage::ops::read_file(path() / kHistoryRel / std::string(local_id) /
                                         (std::string(revision_id) + std::string(kHistorySuffix)),
                                     false);
  if (!text) return unknown();
  return zevaved_contracts::utf8_lossy(*text);
}

std::expected<std::string, Error> Engine::save_skill_file(std::string_view local_id, std::string_view rel,
                                                          std::string_view bytes,
                                                          std::optional<std::string_view> expected_revision) {
  ZV_TRY(manage::journal::require_no_pending_journal(*this));
  const auto parts = supporting_path(rel);
  if (!parts) return std::unexpected(Error::invalid_input(std::string(kOnlySupportingFiles)));
  const fs::path recorded = ZV_TRY(skill_dir(local_id));
  ZV_TRY(not_a_folder_link(recorded));
  std::error_code ec;
  const fs::path folder = fs::canonical(recorded, ec);
  if (ec) return std::unexpected(Error::review_stale(std::string(kSkillMovedOrRemoved) + ec.message()));
  const auto locked = ZV_TRY(manage::lock_skill_folder(folder));

  // The way to the file is walked from the locked folder's descriptor, one
  // folder at a time and never through a link: the folders made on the way
  // are made inside the skill's folder, never the skill's folder itself.
  OpenSubfolders opened;
  CreatedFolders created;
  const auto refuse = [&](Error error) {
    created.remove();
    return std::unexpected(std::move(error));
  };

  int parent_fd = locked.fd();
  fs::path parent = folder;
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    const std::string part((*parts)[i]);
    struct stat st;
    bool made = false;
    if (::fstatat(parent_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return refuse(Error::invalid_input(part + std::string(kComponentIsLink)));
      if (!S_ISDIR(st.st_mode)) return refuse(Error::invalid_input(part + std::string(kComponentIsFile)));
    } else {
      if (errno != ENOENT) return refuse(Error::system_call(errno_text(errno), errno));
      if (::mkdirat(parent_fd, part.c_str(), 0777) != 0) {
        // A full disk is said as such, as for the file's own write.
        const int err = errno;
        return refuse(refuses_writes(err) ? unwritable(parent, err) : Error::system_call(errno_text(err), err));
      }
      made = true;
    }
    const int sub = ::openat(parent_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) {
      // Swapped for a link or a file since it was looked at.
      const int err = errno;
      if (made) ::unlinkat(parent_fd, part.c_str(), AT_REMOVEDIR);
      if (err == ELOOP || err == ENOTDIR) return refuse(Error::invalid_input(part + std::string(kComponentIsLink)));
      return refuse(Error::system_call(errno_text(err), err));
    }
    opened.add(sub);
    if (made) created.add(parent_fd, part);
    parent_fd = sub;
    parent /= part;
  }

  // Where a killed save of this file would have left its temporary.
  if (parent_fd != locked.fd()) manage::ops::remove_abandoned_temporaries(parent_fd);
  const std::string name(parts->back());
  std::optional<std::string> previous;
  struct stat st;
  if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (expected_revision) return refuse(Error::review_stale(std::string(kFileChanged)));
  } else if (S_ISLNK(st.st_mode)) {
    return refuse(Error::invalid_input(std::string(kLinkNotEdited)));
  } else if (!S_ISREG(st.st_mode)) {
    return refuse(Error::invalid_input(std::string(kOnlyFiles)));
  } else {
    auto read = manage::ops::read_file_at(parent_fd, name, false);
    if (!read) return refuse(read.error());
    // An existing file is never replaced without the token of its bytes.
    if (!expected_revision || zevaved_contracts::sha256_hex(*read) != *expected_revision)
      return refuse(Error::review_stale(std::string(kFileChanged)));
    previous = std::move(*read);
  }

  // As for SKILL.md: the previous bytes are kept only for a write that happened.
  // A refused write leaves nothing of itself either: the folders made for a
  // new file go again (a folder the file did reach stays, as it is not empty).
  // The copy goes through the state folder's root, as the history's does.
  std::optional<std::string> kept;
  const auto forget_kept = [&](Error error) {
    if (kept && still_holds(parent_fd, name, *previous)) {
      (void)root().remove_file(*kept + "/" + name);
      (void)root().remove_dir(*kept);
    }
    created.remove();
    return std::unexpected(std::move(error));
  };
  if (previous) {
    const std::string copy =
        std::string(kFileHistoryRel) + "/" + ZV_TRY(random_uuid());
    if (auto made = make_state_folder(*this, copy); !made) return forget_kept(std::move(made.error()));
    kept = copy;
    if (auto copied = manage::journal::detail::write_state_file(*this, copy + "/" + name, *previous); !copied)
      return forget_kept(std::move(copied.error()));
  }
  if (auto written = write_in_skill(parent_fd, parent, name, bytes, still_recorded(locked)); !written)
    return forget_kept(std::move(written.error()));
  return zevaved_contracts::sha256_hex(bytes);
}

}  // namespace zevaved_core

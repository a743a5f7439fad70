#include "zevaved_core/engine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "../journal/journal_internal.h"
#include "log_checkpoints.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/install/snapshot.h"
#include "zevaved_core/state_database.h"
#include "zevaved_platform/outside_file.h"
#include "zevaved_platform/error.h"

namespace zevaved_core {

namespace {

namespace json = zevaved_contracts::json;

constexpr std::string_view kCannotCreate = "cannot create state directory ";
constexpr std::string_view kPermissions = "state permissions: ";
constexpr std::string_view kLease = "state lease: ";
constexpr std::string_view kBusy = "another zevaved process owns ";
constexpr std::string_view kSettingPrefix = "setting ";

constexpr const char* kLockFile = "engine.lock";
constexpr const char* kDatabaseFile = "state.sqlite3";
constexpr const char* kLogFile = "state.sqlite3-wal";
constexpr const char* kPreparedFolders[] = {"snapshots", "recovery"};
// Where a library in use keeps what its records describe: snapshots,
// recovery copies, and the library's journals, edit history, removed skills
// and configuration backups. Opening makes the first two, empty; only
// changes that the database records put anything in them.
constexpr const char* kDependentFolders[] = {"snapshots", "recovery", "library"};

constexpr auto kLeaseWait = std::chrono::seconds(2);
constexpr auto kLeaseRetry = std::chrono::milliseconds(25);

// The system's text for an error number, as every file error shows it.
std::string system_text(int number) {
  return zevaved_platform::Error::io({}, {}, number).description();
}

// mkdir -p: every missing component is made with 0777 less the umask; an
// existing directory (or a link to one) is accepted; anything else fails with
// the error of the mkdir that met it.
std::expected<void, int> make_directories(const std::filesystem::path& path) {
  std::filesystem::path prefix;
  for (const auto& part : path) {
    prefix /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(prefix.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st{};
    if (::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return std::unexpected(err);
  }
  return {};
}

// Waits up to two seconds for the exclusive lease, trying every 25 ms.
std::expected<void, Error> take_lease(int fd, const std::filesystem::path& shown_as) {
  const auto deadline = std::chrono::steady_clock::now() + kLeaseWait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
    int err = errno;
    if (err != EWOULDBLOCK && err != EINTR)
      return std::unexpected(Error::internal(std::string(kLease) + system_text(err)));
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(Error::busy(std::string(kBusy) + zevaved_platform::display_path(shown_as)));
    std::this_thread::sleep_for(kLeaseRetry);
  }
}

// Whether the state folder holds files that only the database's records
// explain.
bool holds_dependent_files(const zevaved_platform::Root& root) {
  for (const char* folder : kDependentFolders) {
    auto names = root.names(folder);
    if (names && !names->empty()) return true;
  }
  return false;
}

// Whether a library has lived in the folder: its database file exists
// (whatever its size: only an open that finds none makes one), its
// write-ahead log holds something, or files that only its records explain
// are there.
std::expected<bool, Error> state_existed(const zevaved_platform::Root& root) {
  if (ZV_TRY(root.kind(kDatabaseFile)).has_value()) return true;
  if (ZV_TRY(root.kind(kLogFile)).has_value()) {
    auto folder = ZV_TRY(root.open_folder({}));
    if (ZV_TRY(folder.stat(kLogFile)).size > 0) return true;
  }
  return holds_dependent_files(root);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<Engine, Error> Engine::open(const std::filesystem::path& state_directory) {
  auto made = make_directories(state_directory);
  if (!made) {
    return std::unexpected(Error::invalid_input(std::string(kCannotCreate) + zevaved_platform::display_path(state_directory) + ": " +
                                                system_text(made.error())));
  }
  if (::chmod(state_directory.c_str(), 0700) != 0) {
    auto failure = zevaved_platform::Error::io(zevaved_platform::op::kChmod, state_directory.native(), errno);
    return std::unexpected(Error::internal(std::string(kPermissions) + failure.text()));
  }
  // Not through a link: one planted as the lock file must not lead the lease
  // (and the file's creation) elsewhere. Without blocking, and only a
  // regular file: a pipe or device there is named, never taken as the lock.
  const std::filesystem::path lock_file = state_directory / kLockFile;
  auto opened = zevaved_platform::open_outside_file(lock_file, O_RDWR | O_CREAT, 0666);
  if (!opened) {
    if (opened.error().kind == zevaved_platform::OutsideReadError::Kind::Special)
      return std::unexpected(Error::internal(std::string(kLease) + opened.error().text(lock_file)));
    return std::unexpected(Error::internal(std::string(kLease) + system_text(opened.error().os_error)));
  }
  UniqueFd lock(*opened);
  // From here on every early return closes `lock`, releasing the lease.
  ZV_TRY(take_lease(lock.get(), state_directory));

  auto root = ZV_TRY(zevaved_platform::Root::open(state_directory));
  for (const char* folder : kPreparedFolders) {
    if (!ZV_TRY(root.child_identity(folder))) ZV_TRY(root.create_dir(folder));
  }
  ZV_TRY(root.sync_dir(""));
  install::sweep_snapshot_temporaries(root);

  // A library lives in the database alone (its roots, adopted skills and
  // their local ids, what its other files mean): once one has lived here, a
  // database that holds no records is a damaged one (emptied, cut short, its
  // log lost) and is reported, never taken for a new, empty library.
  const bool must_hold_schema = ZV_TRY(state_existed(root));
  const std::string file = (root.path() / kDatabaseFile).native();
  auto db = ZV_TRY(open_state_database(file, must_hold_schema));
  manage::journal::detail::sweep_state_temporaries(root);
  auto checkpoints = LogCheckpoints::attach(db, file);
  return Engine(std::move(lock), std::move(root), std::move(db), std::move(checkpoints));
}

std::expected<std::optional<json::Value>, Error> Engine::setting(std::string_view key) {
  auto stmt = ZV_TRY(db_.prepare("SELECT value FROM settings WHERE key = ?1"));
  ZV_TRY(stmt.bind(1, key));
  if (!ZV_TRY(stmt.step())) return std::optional<json::Value>{};
  auto parsed = json::parse(stmt.column_text(0));
  if (!parsed) {
    return std::unexpected(
        Error::internal(std::string(kSettingPrefix) + std::string(key) + ": " + parsed.error().text()));
  }
  return std::optional<json::Value>(std::move(*parsed));
}

std::expected<void, Error> Engine::set_setting(std::string_view key, const std::optional<json::Value>& value) {
  if (!value) return db_.run("DELETE FROM settings WHERE key = ?1", key);
  return db_.run(
      "INSERT INTO settings (key, value, updated_at) VALUES (?1, ?2, ?3) "
      "ON CONFLICT (key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      key, json::write(*value), unix_seconds());
}

std::expected<std::string, Error> Engine::quick_check() { return zevaved_core::quick_check(db_); }

std::expected<std::optional<Engine::RootRow>, Error> Engine::root_at(Db& db, std::string_view path) {
  auto stmt = ZV_TRY(db.prepare("SELECT root_id, identity, kind FROM roots WHERE path = ?1"));
  ZV_TRY(stmt.bind(1, path));
  if (!ZV_TRY(stmt.step())) return std::optional<RootRow>{};
  return std::optional<RootRow>(RootRow{stmt.column_text(0), stmt.column_text(1), stmt.column_text(2)});
}

std::expected<bool, Error> Engine::placement_active_at(Db& db, std::string_view path) {
  auto stmt =
      ZV_TRY(db.prepare("SELECT EXISTS (SELECT 1 FROM managed_placements WHERE path = ?1 AND active = 1)"));
  ZV_TRY(stmt.bind(1, path));
  ZV_TRY(stmt.step());
  return stmt.column_int(0) != 0;
}

}  // namespace zevaved_core

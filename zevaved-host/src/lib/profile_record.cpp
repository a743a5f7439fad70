// profile.json: reading with retries, durable temporary copies, atomic
// replacement, exclusive first creation, and the issuer and library home pins.
#include "zevaved_host/profile_record.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "zevaved_contracts/text.h"
#include "zevaved_platform/error.h"
#include "zevaved_platform/fault.h"
#include "zevaved_host/issuer.h"

#ifndef ZEVAVED_DEFAULT_ISSUER
#error "ZEVAVED_DEFAULT_ISSUER must be defined by the build"
#endif
#ifndef ZEVAVED_STAGING_ISSUER
#error "ZEVAVED_STAGING_ISSUER must be defined by the build"
#endif

namespace zevaved_host::profile {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_contracts::fill;
namespace fault = zevaved_platform::fault;

namespace {

constexpr std::string_view kFailure = "{}: {}";
constexpr std::string_view kNotFound = "{}: not found";
constexpr std::string_view kPinnedIssuer = "profile {} is pinned to {}; use another --profile for {}";
constexpr std::string_view kNeedsIssuer = "profile {} needs --issuer the first time it is used";
constexpr std::string_view kLoopbackIssuer = "profile {} uses an isolated test issuer; set {}=1";
constexpr std::string_view kLibraryHomeOptionRelative = "--library-home must be an absolute path";
constexpr std::string_view kLibraryHomeRelative = "the library home must be an absolute path";
constexpr std::string_view kPinnedLibraryHome =
    "profile {} manages the library home {}, not {}; change it with `zevaved profile library-home <dir>` "
    "or use another --profile";

constexpr auto kReadRetryWindow = std::chrono::seconds(2);
constexpr auto kReadRetryPause = std::chrono::milliseconds(50);
constexpr auto kStaleTempAge = std::chrono::seconds(60);

// The most read of a profile record: a few hundred bytes in use.
constexpr std::uint64_t kRecordLimit = 1'000'000;

std::string os_failure(const fs::path& path, int err) {
  return fill(kFailure, {path_text(path), IoError::from_errno(err).text()});
}

int change_mode(const fs::path& path, mode_t mode) {
  if (int injected = fault::take(fault::Point::Chmod); injected >= 0) return injected;
  return ::chmod(path.c_str(), mode) == 0 ? 0 : errno;
}

// Writes the bytes into an open new file and flushes them; errno on failure.
int fill_file(int fd, std::string_view bytes) {
  if (int err = write_all(fd, bytes)) return err;
  return sync_fd(fd);
}

void remove_stale_temps(const fs::path& target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string prefix = target.filename().native() + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* entry = ::readdir(d)) {
    std::string_view name(entry->d_name);
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    struct stat st;
    const fs::path path = dir / name;
    if (::lstat(path.c_str(), &st) != 0) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (modified < now && now - modified > kStaleTempAge) ::unlink(path.c_str());
  }
  ::closedir(d);
}

std::string random_hex() {
  unsigned char bytes[8] = {};
  if (::getentropy(bytes, sizeof bytes) != 0) std::fill(std::begin(bytes), std::end(bytes), 0);
  std::string out;
  for (unsigned char b : bytes) out += hex16(b).substr(14);
  return out;
}

std::expected<ProfileConfig, std::string> read_existing(const Profile& profile) {
  const fs::path path = record_path(profile);
  auto record = read_json(path);
  if (!record) return std::unexpected(record.error());
  if (!*record) return std::unexpected(fill(kNotFound, {path_text(path)}));
  return std::move(**record);
}

std::expected<fs::path, std::string> resolve_folder(const fs::path& folder) {
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (!resolved) return std::unexpected(os_failure(folder, errno));
  fs::path out(resolved);
  std::free(resolved);
  return out;
}

bool starts_at_root(const fs::path& p) { return !p.native().empty() && p.native().front() == '/'; }

}  // namespace

std::string ProfileConfig::to_json() const {
  std::string out = "{\n";
  auto member = [&out](std::string_view key, const std::string& value, bool first) {
    if (!first) out += ",\n";
    out += "  ";
    json::write_string(out, key);
    out += ": ";
    json::write_string(out, value);
  };
  member("issuer", issuer, true);
  if (vault) member("vault", *vault, false);
  if (library_home) member("libraryHome", *library_home, false);
  out += "\n}";
  return out;
}

std::expected<ProfileConfig, json::Error> ProfileConfig::parse(std::string_view text) {
  return json::read<ProfileConfig>(text);
}

fs::path record_path(const Profile& profile) { return profile.state_dir / RECORD_FILE; }

std::expected<std::optional<ProfileConfig>, std::string> read_json(const fs::path& record) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto text = read_whole_file(record, kRecordLimit);
    if (!text) {
      if (text.error().kind == zevaved_platform::OutsideReadError::Kind::Missing) return std::optional<ProfileConfig>();
      return std::unexpected(fill(kFailure, {path_text(record), read_failure_text(text.error())}));
    }
    auto parsed = ProfileConfig::parse(*text);
    if (parsed) return std::optional<ProfileConfig>(std::move(*parsed));
    if (std::chrono::steady_clock::now() - start >= kReadRetryWindow)
      return std::unexpected(fill(kFailure, {path_text(record), parsed.error().text()}));
    std::this_thread::sleep_for(kReadRetryPause);
  }
}

std::expected<std::optional<ProfileConfig>, std::string> read_json_once(const fs::path& record) {
  auto text = read_whole_file(record, kRecordLimit);
  if (!text) {
    if (text.error().kind == zevaved_platform::OutsideReadError::Kind::Missing) return std::optional<ProfileConfig>();
    return std::unexpected(fill(kFailure, {path_text(record), read_failure_text(text.error())}));
  }
  auto parsed = ProfileConfig::parse(*text);
  if (!parsed) return std::unexpected(fill(kFailure, {path_text(record), parsed.error().text()}));
  return std::optional<ProfileConfig>(std::move(*parsed));
}

std::expected<fs::path, std::string> write_temp_file(const fs::path& target, std::string_view bytes) {
  remove_stale_temps(target);
  const fs::path temp = target.parent_path() / (target.filename().native() + "." + std::to_string(::getpid()) +
                                                "-" + random_hex() + ".tmp");
  Fd fd(::open(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666));
  if (!fd.valid()) return std::unexpected(os_failure(target, errno));
  if (int err = fill_file(fd.get(), bytes)) {
    fd.reset();
    ::unlink(temp.c_str());
    return std::unexpected(os_failure(target, err));
  }
  return temp;
}

std::expected<void, std::string> write_json(const fs::path& target, std::string_view bytes) {
  auto temp = write_temp_file(target, bytes);
  if (!temp) return std::unexpected(temp.error());
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp->c_str());
    return std::unexpected(os_failure(target, err));
  }
  sync_dir(target.parent_path());
  return {};
}

std::expected<bool, std::string> create_exclusive(const fs::path& target, std::string_view bytes) {
  auto temp = write_temp_file(target, bytes);
  if (!temp) return std::unexpected(temp.error());
  const int linked = ::link(temp->c_str(), target.c_str());
  const int link_err = errno;
  ::unlink(temp->c_str());
  if (linked == 0) {
    sync_dir(target.parent_path());
    return true;
  }
  if (link_err == EEXIST) return false;
  // A volume without hard links: create the target itself, exclusively.
  Fd fd(::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    if (errno == EEXIST) return false;
    return std::unexpected(os_failure(target, errno));
  }
  if (int err = fill_file(fd.get(), bytes)) {
    // A half-written record would be refused by every reader; removing it
    // lets the next run start over.
    fd.reset();
    ::unlink(target.c_str());
    return std::unexpected(os_failure(target, err));
  }
  sync_dir(target.parent_path());
  return true;
}

std::string_view production_issuer() { return ZEVAVED_DEFAULT_ISSUER; }
std::string_view staging_issuer() { return ZEVAVED_STAGING_ISSUER; }

std::expected<std::string, std::string> resolve_issuer(const Profile& profile,
                                                       std::optional<std::string_view> issuer) {
  const fs::path path = record_path(profile);
  const bool allow_loopback = http::loopback_issuer_allowed();
  std::optional<std::string> given;
  if (issuer) {
    auto checked = http::validate_issuer(*issuer, allow_loopback);
    if (!checked) return std::unexpected(checked.error());
    given = std::move(*checked);
  }
  for (;;) {
    auto record = read_json(path);
    if (!record) return std::unexpected(record.error());
    if (*record) {
      const std::string& stored = (*record)->issuer;
      if (given && *given != stored) return std::unexpected(fill(kPinnedIssuer, {profile.name, stored, *given}));
      if (!allow_loopback && http::is_loopback_origin(stored))
        return std::unexpected(fill(kLoopbackIssuer, {profile.name, http::ALLOW_LOOPBACK_ENV}));
      return stored;
    }
    std::string pin;
    if (given) pin = *given;
    else if (profile.name == DEFAULT_PROFILE) pin = production_issuer();
    else if (profile.name == STAGING_PROFILE) pin = staging_issuer();
    else return std::unexpected(fill(kNeedsIssuer, {profile.name}));

    if (auto made = create_private_dir(profile.state_dir); !made) return std::unexpected(made.error().text());
    if (int err = change_mode(profile.state_dir, 0700))
      return std::unexpected(zevaved_platform::Error::io(zevaved_platform::op::kChmod, profile.state_dir.native(), err).text());
    auto created = create_exclusive(path, ProfileConfig{pin, std::nullopt, std::nullopt}.to_json());
    if (!created) return std::unexpected(created.error());
    if (*created) return pin;
    // Another process pinned first: its record decides.
  }
}

std::expected<fs::path, LibraryHomeRefusal> resolve_library_home(const Profile& profile,
                                                                 const std::optional<fs::path>& folder) {
  const auto of_record = [](std::string text) { return std::unexpected(LibraryHomeRefusal{std::move(text), true}); };
  const auto of_folder = [](std::string text) { return std::unexpected(LibraryHomeRefusal{std::move(text), false}); };
  auto record = read_existing(profile);
  if (!record) return of_record(std::move(record.error()));
  if (!folder) {
    if (record->library_home) return fs::path(*record->library_home);
    auto fallback = default_library_home();
    if (!fallback) return of_folder(std::move(fallback.error()));
    return *fallback;
  }
  if (!starts_at_root(*folder)) return of_folder(std::string(kLibraryHomeOptionRelative));
  auto canonical = resolve_folder(*folder);
  if (!canonical) return of_folder(std::move(canonical.error()));
  if (record->library_home) {
    const fs::path stored(*record->library_home);
    if (same_path(stored, *canonical)) return stored;
    return of_folder(fill(kPinnedLibraryHome, {profile.name, *record->library_home, path_text(*canonical)}));
  }
  record->library_home = path_text(*canonical);
  if (auto written = write_json(record_path(profile), record->to_json()); !written)
    return of_record(std::move(written.error()));
  return *canonical;
}

std::expected<fs::path, std::string> set_library_home(const Profile& profile,
                                                      const std::optional<fs::path>& folder) {
  auto record = read_existing(profile);
  if (!record) return std::unexpected(record.error());
  std::optional<fs::path> canonical;
  if (folder) {
    if (!starts_at_root(*folder)) return std::unexpected(std::string(kLibraryHomeRelative));
    auto resolved = resolve_folder(*folder);
    if (!resolved) return std::unexpected(resolved.error());
    canonical = std::move(*resolved);
    record->library_home = path_text(*canonical);
  } else {
    record->library_home.reset();
  }
  if (auto written = write_json(record_path(profile), record->to_json()); !written)
    return std::unexpected(written.error());
  if (canonical) return *canonical;
  return default_library_home();
}

std::expected<void, std::string> set_vault(const Profile& profile, std::optional<std::string_view> kind) {
  auto record = read_existing(profile);
  if (!record) return std::unexpected(record.error());
  if (kind) record->vault = std::string(*kind);
  else record->vault.reset();
  return write_json(record_path(profile), record->to_json());
}

}  // namespace zevaved_host::profile

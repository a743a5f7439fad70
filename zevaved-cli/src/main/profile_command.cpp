// The profile the options select, and `profile library-home`.
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "render.h"
#include "zevaved_cli/commands.h"
#include "zevaved_cli/everyday.h"
#include "zevaved_host/io.h"
#include "zevaved_host/lease.h"
#include "zevaved_host/profile_record.h"

namespace zevaved_cli {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
using zevaved_core::Error;

namespace {

constexpr std::string_view kHostLease = "host lease: ";
constexpr std::string_view kHostRunning =
    "a zevaved host is running for this profile; stop it first (`zevaved rpc service.stop`)";
// "Library home for {}: {}\n": the profile's name, then the home.
constexpr std::string_view kLibraryHomeFor = "Library home for ";

std::expected<fs::path, Error> current_folder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(Error::internal(zevaved_host::IoError::from_errno(ec.value()).text()));
  return cwd;
}

}  // namespace

ProfileArgs ProfileArgs::from_options(const Options& options) {
  return ProfileArgs{options.profile, options.profile_dir, options.issuer, options.library_home};
}

std::expected<zevaved_host::Profile, Error> resolve_profile(const ProfileArgs& args) {
  if (!args.profile_dir) {
    auto profile = zevaved_host::Profile::for_user(args.name);
    if (!profile) return std::unexpected(Error::invalid_input(profile.error().text()));
    return std::move(*profile);
  }
  // An explicit folder: the name is taken as given, unchecked.
  fs::path dir(*args.profile_dir);
  if (!args.profile_dir->starts_with("/")) {
    auto cwd = current_folder();
    if (!cwd) return std::unexpected(cwd.error());
    dir = *cwd / dir;
  }
  return zevaved_host::Profile{args.name, std::move(dir), zevaved_host::profile::default_runtime_dir()};
}

std::expected<std::string, Error> absolute_path(std::string_view path) {
  if (path.starts_with("/")) return zevaved_host::profile::path_text(fs::path(path));
  auto cwd = current_folder();
  if (!cwd) return std::unexpected(cwd.error());
  return zevaved_host::profile::path_text(*cwd / fs::path(path));
}

std::optional<std::string> library_home_argument(const std::optional<std::string>& word) {
  if (!word || *word == "--reset") return std::nullopt;
  return word;
}

CommandResult profile_library_home(const ProfileArgs& args, const std::optional<std::string>& new_home) {
  auto profile = resolve_profile(args);
  if (!profile) return std::unexpected(profile.error());
  if (auto issuer = zevaved_host::profile::resolve_issuer(*profile, args.issuer); !issuer)
    return std::unexpected(Error::invalid_input(issuer.error()));
  // Held until the command ends: no host may start while the home changes.
  auto lease = zevaved_host::HostLease::try_acquire(profile->state_dir);
  if (!lease) return std::unexpected(Error::internal(std::string(kHostLease) + lease.error().text()));
  if (!*lease) return std::unexpected(Error::busy(std::string(kHostRunning)));
  auto home = zevaved_host::profile::set_library_home(
      *profile, new_home ? std::optional<fs::path>(*new_home) : std::optional<fs::path>());
  if (!home) return std::unexpected(Error::invalid_input(home.error()));
  const std::string home_text = zevaved_host::profile::path_text(*home);
  std::string text = std::string(kLibraryHomeFor) + render::shown(profile->name) + ": " + render::shown(home_text) + "\n";
  json::Value result = json::Value::object();
  result.add("libraryHome", home_text);
  return Output{std::move(text), std::move(result)};
}

// `profile library-home <dir>` and `profile library-home --reset` (the third
// word, if any, is the argument; further words are ignored).
CommandResult profile_library_home_command(const Options& options) {
  const std::optional<std::string> word =
      options.words.size() >= 3 ? std::optional<std::string>(options.words[2]) : std::nullopt;
  return profile_library_home(ProfileArgs::from_options(options), library_home_argument(word));
}

}  // namespace zevaved_cli

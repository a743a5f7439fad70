#pragma once
// Where a copy of the program came from (Homebrew, Scoop, a Debian package,
// the install script, the desktop app, a development build, a copy by hand),
// which path a background service should run so that it survives upgrades,
// and every copy on the search path and in the well-known places.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_lifecycle/env.h"

namespace zevaved_lifecycle::channel {

class Channel {
 public:
  enum Value : std::uint8_t { Homebrew, Scoop, Deb, InstallScript, MacApp, Development, Manual };
  constexpr Channel(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  constexpr Value value() const { return value_; }
  constexpr bool operator==(const Channel&) const = default;

  // "homebrew", "scoop", ...: the name in JSON and in the owner record.
  std::string_view name() const;
  // "Homebrew", "Debian package", "the desktop app", ...
  std::string_view display_name() const;
  // How to remove that copy; `path` fills "delete {}".
  std::string remove_hint(std::string_view path) const;
  // How to update that copy.
  std::string update_hint() const;

 private:
  Value value_;
};

struct Installation {
  std::filesystem::path executable;    // the copy itself, canonical
  std::filesystem::path service_path;  // what a service definition runs
  Channel channel = Channel::Manual;
  bool operator==(const Installation&) const = default;
};

// The Debian package's file list, read to recognise a packaged copy.
inline constexpr std::string_view DPKG_LIST = "/var/lib/dpkg/info/zevaved.list";

// The real path, or the path unchanged when it cannot be resolved; a
// verbatim drive prefix ("\\?\C:") is dropped.
std::filesystem::path canonical(const std::filesystem::path& path);
// The copy's channel and service path. Never fails.
Installation classify(const env::UserEnv& env, const std::filesystem::path& path,
                      const std::filesystem::path& dpkg_list = std::filesystem::path(DPKG_LIST));
// The running program's own path as the system gives it, or the system's
// error when it is unknown.
std::expected<std::filesystem::path, std::error_code> own_path();
// The running program, or the system's error when its own path is unknown.
std::expected<Installation, std::error_code> current(const env::UserEnv& env);
// (found-at path, copy) for every copy on the search path, then in the
// platform's fixed places; a copy reached twice is listed once, first place
// first.
std::vector<std::pair<std::filesystem::path, Installation>> find_all(
    const env::UserEnv& env, const std::filesystem::path& dpkg_list = std::filesystem::path(DPKG_LIST));
// {"channel", "executable", "servicePath"}; with `redact` the home shows as "~".
zevaved_contracts::json::Value installation_json(const env::UserEnv& env, const Installation& installation,
                                                 bool redact);

}  // namespace zevaved_lifecycle::channel

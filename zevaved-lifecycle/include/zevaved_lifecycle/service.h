#pragma once
// One profile's background service: its definition and names per
// platform, the interface of the three service mechanisms, and the two file
// operations they share with the installation-owner record.
#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"
#include "zevaved_lifecycle/env.h"

namespace zevaved_lifecycle::service {

// Which service a command is about: one profile's host, one program, one
// state folder. Immutable once made.
class Spec {
 public:
  // Refuses a profile that is not 1-32 bytes of a-z, 0-9 and "-" (not first),
  // then a profile folder that is empty or relative, then one holding a
  // control character (it would add lines to a service definition).
  static std::expected<Spec, zevaved_core::Error> new_(std::string_view profile, std::filesystem::path program,
                                                       std::optional<std::filesystem::path> profile_dir);

  const std::string& profile() const { return profile_; }
  const std::filesystem::path& program() const { return program_; }
  const std::optional<std::filesystem::path>& profile_dir() const { return profile_dir_; }

  // The host's `serve` arguments for this profile, without the program.
  std::vector<std::string> args() const;
  // The name the service is registered under on that platform.
  std::string label(env::Platform platform) const;
  // The given profile folder unchanged, else the profile's usual one.
  std::filesystem::path state_dir(const env::UserEnv& env) const;

 private:
  Spec(std::string profile, std::filesystem::path program, std::optional<std::filesystem::path> profile_dir)
      : profile_(std::move(profile)), program_(std::move(program)), profile_dir_(std::move(profile_dir)) {}
  std::string profile_;
  std::filesystem::path program_;
  std::optional<std::filesystem::path> profile_dir_;
};

// The eight action words of `zevaved service`, numbered in this order.
class Action {
 public:
  enum Value : std::uint8_t { Install, Start, Stop, Restart, Uninstall, Enable, Disable, Status };
  constexpr Action(Value value) : value_(value) {}  // NOLINT(google-explicit-constructor)

  // Exactly one of the eight words; nothing for any other word or case.
  static std::optional<Action> parse(std::string_view word);

  constexpr Value value() const { return value_; }
  std::string_view word() const;
  constexpr bool operator==(const Action&) const = default;

 private:
  Value value_;
};

struct Flags {
  bool take_over = false;
  bool if_installed = false;
  bool if_owned = false;
};

// What a mechanism's query reports about one profile's service.
struct Status {
  std::string definition;
  std::optional<std::string> executable;  // absent when not installed
  std::optional<std::string> detail;
  std::optional<std::uint32_t> pid;
  bool installed = false;
  bool current = false;  // byte for byte what install would write now
  bool loaded = false;
  bool running = false;
};

// A background-service mechanism (launchd agent, systemd user unit, Windows
// sign-in entry). Implementations keep no state between calls.
class Manager {
 public:
  virtual ~Manager() = default;
  virtual std::string_view mechanism() const = 0;
  virtual std::expected<Status, zevaved_core::Error> query(const Spec& spec) = 0;
  // True when the definition changed.
  virtual std::expected<bool, zevaved_core::Error> install(const Spec& spec) = 0;
  virtual std::expected<void, zevaved_core::Error> start(const Spec& spec, const Status& status) = 0;
  virtual std::expected<void, zevaved_core::Error> stop(const Spec& spec, const Status& status) = 0;
  // True when a definition existed and was removed.
  virtual std::expected<bool, zevaved_core::Error> remove(const Spec& spec) = 0;
};

// The kill point just before a changed definition is renamed into place.
inline constexpr std::string_view REPLACE_KILL_POINT = "definition-replace";

// Writes the file only when its bytes differ (an identical file keeps its
// modification time): through a fresh exclusive temporary beside it, flushed
// and renamed into place, the folder flushed; a link at the path is replaced,
// never followed. True when the file changed.
std::expected<bool, zevaved_core::Error> write_if_changed(const std::filesystem::path& path, std::string_view bytes);
// Deletes the file; false when it was already gone.
std::expected<bool, zevaved_core::Error> remove_if_present(const std::filesystem::path& path);

}  // namespace zevaved_lifecycle::service

namespace zevaved_lifecycle::cli {
struct Context;
struct Report;
}  // namespace zevaved_lifecycle::cli

namespace zevaved_lifecycle::owner {
struct Owner;
}

namespace zevaved_lifecycle::service {

// ---------------------------------------------------------------------------
// Status

// The path's metadata can be read, links followed.
bool program_exists(const std::filesystem::path& path);
// The path is a folder, links followed.
bool folder_exists(const std::filesystem::path& path);
// True while another process holds the profile's host lease ("host.lock",
// opened read-only, never created).
bool host_running(const std::filesystem::path& state_dir);
// The comparison form of a program path: its real path when it resolves, as
// text; on Windows without "\\?\" prefixes and lower-cased.
std::string program_key(env::Platform platform, const std::filesystem::path& path);
bool same_program(env::Platform platform, const std::filesystem::path& a, const std::filesystem::path& b);
// A Windows path's comparison form: no "\\?\" prefixes, backslashes only, no
// trailing backslash, lower-cased.
std::string windows_path_key(std::string_view path);

// The report's JSON value without "changed". Reads the owner record and the
// file system; never fails.
zevaved_contracts::json::Value status_json(const cli::Context& context, const Manager& manager, const Spec& spec,
                                           const Status& status, bool host_running);
// The report's lines (each ending with a line feed).
std::string status_text(const cli::Context& context, const Manager& manager, const Spec& spec, const Status& status,
                        bool host_running);

// ---------------------------------------------------------------------------
// Actions

// The mechanism of the user environment's platform: the launchd agent on
// macOS, the systemd user unit on Linux, the Run-key entry on Windows.
std::unique_ptr<Manager> manager_for(cli::Context& context);

// Carries out one action with the platform's manager and ends with the
// service report.
std::expected<cli::Report, zevaved_core::Error> run(cli::Context& context, const Spec& spec, Action action,
                                                    Flags flags);
// The same with a given manager.
std::expected<cli::Report, zevaved_core::Error> run(cli::Context& context, Manager& manager, const Spec& spec,
                                                    Action action, Flags flags);

using Notes = std::vector<std::string>;
std::expected<bool, zevaved_core::Error> stop_action(cli::Context& context, Manager& manager, const Spec& spec,
                                                     Notes& notes);
std::expected<bool, zevaved_core::Error> start_action(cli::Context& context, Manager& manager, const Spec& spec,
                                                      Notes& notes);
std::expected<bool, zevaved_core::Error> install_action(cli::Context& context, Manager& manager, const Spec& spec,
                                                        const Status& first, Flags flags, Notes& notes);

// True when the profile's lease is free, false when the wait limit passed
// first. Polls every 200 ms.
bool wait_released(std::chrono::milliseconds wait_limit, const std::filesystem::path& state_dir);
// The kind of transient place (disk image, translocation, temporary folder)
// the program lies in, if any.
std::optional<std::string> transient_location(const std::filesystem::path& path);
// The record names this service (its label for the platform).
bool record_matches(const Spec& spec, env::Platform platform, const owner::Owner& record);

}  // namespace zevaved_lifecycle::service

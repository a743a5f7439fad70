#pragma once
// profile.json: what a profile pins between runs (its issuer, its credential
// store kind, its library home). Several processes read and write it at once
// without locks: writers replace it by rename, the first creation is
// exclusive, and readers retry a record that does not parse for 2 seconds.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_host/profile.h"

namespace zevaved_host::profile {

inline constexpr std::string_view RECORD_FILE = "profile.json";
inline constexpr std::string_view PASSPHRASE_VAULT = "passphrase";

struct ProfileConfig {
  std::string issuer;
  std::optional<std::string> vault;
  std::optional<std::string> library_home;

  // The written form: pretty-printed, "issuer", "vault", "libraryHome" in that
  // order, absent values left out, no newline after the closing brace.
  std::string to_json() const;
  // The read form: unknown keys ignored; a repeated known key, a missing
  // "issuer" or a wrong type refused with the reader's message.
  static std::expected<ProfileConfig, zevaved_contracts::json::Error> parse(std::string_view text);

  bool operator==(const ProfileConfig&) const = default;

  static constexpr std::string_view json_name = "ProfileConfig";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("issuer", &ProfileConfig::issuer),
        field("vault", &ProfileConfig::vault),
        field("libraryHome", &ProfileConfig::library_home),
    };
  }
};

// <state folder>/profile.json
std::filesystem::path record_path(const Profile& profile);

// The record, none when the file does not exist. A record that does not parse
// is read again every 50 ms for up to 2 seconds (a writer may be mid-way).
std::expected<std::optional<ProfileConfig>, std::string> read_json(const std::filesystem::path& record);
// The record read once, without waiting for a writer: none when the file does
// not exist; a record that does not parse is refused at once.
std::expected<std::optional<ProfileConfig>, std::string> read_json_once(const std::filesystem::path& record);

// A durable temporary copy beside the target ("<name>.<pid>-<16 hex>.tmp");
// removes the target's temporary copies older than 60 seconds first.
std::expected<std::filesystem::path, std::string> write_temp_file(const std::filesystem::path& target,
                                                                  std::string_view bytes);
// Replaces the target atomically.
std::expected<void, std::string> write_json(const std::filesystem::path& target, std::string_view bytes);
// Creates the target only if it does not exist: true when this call created it.
std::expected<bool, std::string> create_exclusive(const std::filesystem::path& target, std::string_view bytes);

// Built-in origins of the well-known profiles.
std::string_view production_issuer();
std::string_view staging_issuer();

// The issuer this run uses; pins the given (or well-known) one on first use.
std::expected<std::string, std::string> resolve_issuer(const Profile& profile,
                                                       std::optional<std::string_view> issuer);
// Why resolve_library_home refused. `record` when the record itself could
// not be used: read (missing, unreadable, a special file, not parsed) or
// written. That cause is the issuer's resolution's too, which reads the same
// record a moment before: a caller reports it as it reports that one, so
// that a record changed between the two reads is told alike either way.
struct LibraryHomeRefusal {
  std::string text;
  bool record = false;
};

// The library home this run uses; pins a given folder when none is stored.
// Call after resolve_issuer (which creates the record).
std::expected<std::filesystem::path, LibraryHomeRefusal> resolve_library_home(
    const Profile& profile, const std::optional<std::filesystem::path>& folder);
// Changes (with none, clears) the pinned library home; returns the one now in force.
std::expected<std::filesystem::path, std::string> set_library_home(
    const Profile& profile, const std::optional<std::filesystem::path>& folder);
// Stores (with none, removes) the credential store kind.
std::expected<void, std::string> set_vault(const Profile& profile, std::optional<std::string_view> kind);

}  // namespace zevaved_host::profile

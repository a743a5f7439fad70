#pragma once
// The app's records of what a library holds and where it lives: one copy of a
// skill, the roots a scan visits, the library's home and support folders.
// Plain values; only Library::open and Library::projectRoots touch the disk.
#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruroz_engine_client/json_value.h"

namespace ruroz {

// Whether the agents load one copy of a skill; the label is its raw value.
enum class Availability { available, enabledPlugin, configuredPlugin, disabled, cached, older, unknown };

std::string_view label(Availability a);
std::optional<Availability> availabilityFrom(std::string_view label);
std::span<const Availability> allAvailabilities();
JSONValue toJSON(Availability a);
// A JSON string holding one of the seven labels; anything else is refused.
std::optional<Availability> availabilityFromJSON(const JSONValue& value);

using Date = std::chrono::system_clock::time_point;

// The app's own files store dates as seconds since 2001-01-01 00:00:00 UTC.
double referenceSeconds(Date date);
Date fromReferenceSeconds(double seconds);

struct Skill {
  std::optional<std::string> stableID;
  std::filesystem::path file;  // the copy's SKILL.md
  std::string name;
  std::string summary;
  std::string body;
  std::set<std::string> agents;   // "Claude", "Codex"
  std::set<std::string> sources;  // labels of the places the copy is found
  bool managed = false;
  std::set<std::filesystem::path> locations;
  Availability availability = Availability::unknown;
  std::string statusDetail;
  std::set<std::string> scopes;
  Date modified{};

  std::string id() const { return file.string(); }
  std::filesystem::path folder() const { return file.parent_path(); }
  // The sources in ascending order joined with " · ".
  std::string source() const;
  // The skill folder's name when the name does not read as it (their slugs
  // differ): the folder is then shown beside the name, so that a name cannot
  // pass for another skill's or another kind of file.
  std::optional<std::string> folderUnlikeName() const;
  bool operator==(const Skill&) const = default;
};

struct LibraryRoot {
  std::filesystem::path url;
  std::string source;
  std::set<std::string> agents;
  bool managed = false;
  bool operator==(const LibraryRoot&) const = default;
};

struct ScanResult {
  std::vector<Skill> skills;
  std::vector<std::string> warnings;
};

struct Revision {
  std::filesystem::path file;
  Date date{};
  std::string text;
  std::string id() const { return file.string(); }
  // A revision the host keeps: the file only names it ("/host-revisions/"
  // and the id as given); nothing exists there.
  static Revision presenting(std::string id, Date date, std::string text);
  bool operator==(const Revision&) const = default;
};

// An error of a library operation: the exact sentence shown to the user.
struct LibraryError {
  std::string message;
};

// What a SKILL.md text says of its skill (Library::metadata).
struct SkillMetadata {
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::string content;
  bool operator==(const SkillMetadata&) const = default;
};

class Library {
 public:
  // The library at `home`. Without `support`, the support folder is
  // `configFolder`/Ruroz (configFolder defaults to home/.config); when only the
  // earlier product's folder `configFolder`/Virovur exists, it is moved there
  // once, and stays in use if the move fails.
  static Library open(const std::filesystem::path& home, std::optional<std::filesystem::path> support = {},
                      std::optional<std::filesystem::path> configFolder = {});

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& support() const { return support_; }
  std::filesystem::path shared() const { return home_ / ".agents/skills"; }

  // The six user-level roots, whether their folders exist or not.
  std::vector<LibraryRoot> roots() const;
  // Two roots per folder from `project` upwards, innermost first; stops below
  // home, at "/", and after a folder holding ".git".
  std::vector<LibraryRoot> projectRoots(const std::filesystem::path& project) const;
  // The scope folder (home or one of `projects`, as given) whose shared skill
  // folder holds the skill, or nothing.
  std::optional<std::filesystem::path> sharedScope(const Skill& skill, const std::vector<std::string>& projects) const;

  // A folder name: lower-cased, split at non-alphanumerics, joined with "-";
  // may be empty.
  static std::string slug(std::string_view text);

  // The name, description and body of a SKILL.md text; for a document the
  // SKILL.md reader refuses, no name or description and the text after the
  // front matter (or the whole text).
  static SkillMetadata metadata(std::string_view text);

  // Every regular file below `folder` by "/"-separated relative path, for
  // update previews and comparisons: at most 1,000 files and 30,000,000
  // bytes, no symbolic link anywhere, the top-level ".git" and ".virovur-"
  // entries left out.
  static std::expected<std::map<std::string, std::string>, LibraryError> folderContents(
      const std::filesystem::path& folder);

  bool operator==(const Library&) const = default;

 private:
  std::filesystem::path home_;
  std::filesystem::path support_;
};

}  // namespace ruroz

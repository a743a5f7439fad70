#pragma once
// Small routines several commands share: passphrase entry, this computer's
// name for a sign-in, the profile the options select, absolute paths, and
// one lookup of the groups commands.
#include <cstdint>
#include <map>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zevaved_cli/options.h"
#include "zevaved_cli/output.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"
#include "zevaved_host/profile.h"

namespace zevaved_cli {

namespace host {
struct Client;
}  // namespace host

namespace everyday {

// Bytes that held a secret: overwritten with zeros over the whole capacity
// before they are released.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string bytes) : bytes_(std::move(bytes)) {}
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) { other.wipe(); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe();
      bytes_ = std::move(other.bytes_);
      other.wipe();
    }
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { wipe(); }

  std::string& bytes() { return bytes_; }
  const std::string& bytes() const { return bytes_; }
  void wipe();

 private:
  std::string bytes_;
};

// Passphrase entry texts.
inline constexpr std::string_view PASSPHRASE_PROMPT = "Vault passphrase: ";
inline constexpr std::string_view NEW_PASSPHRASE_PROMPT = "New vault passphrase: ";
inline constexpr std::string_view REPEAT_PASSPHRASE_PROMPT = "Repeat passphrase: ";

// From a descriptor (`--passphrase-fd`, at most 4096 bytes, trailing CR/LF
// removed, the descriptor closed), or without one from the terminal with echo
// off (twice when `confirm`).
std::expected<Secret, zevaved_core::Error> read_passphrase(std::optional<std::int32_t> descriptor, bool confirm);

// "zevaved CLI on <computer> (<platform>)", at most 100 characters.
std::string default_device_name();

// The first element of the reply's "collections" whose key names the chosen
// collection's "collectionId"; none otherwise.
std::optional<zevaved_contracts::json::Value> find_collection(const zevaved_contracts::json::Value* collections,
                                                              const zevaved_contracts::json::Value& chosen);

// --- `library list` and `library show` -------------------------------------
// Host replies are read leniently: a member that is missing or of another
// type takes its default.

inline constexpr std::string_view NO_SKILLS_TEXT =
    "No skills yet. zevaved looks in {}/.claude/skills, {}/.codex/skills and {}/.agents/skills.\n";
inline constexpr std::string_view SKILL_COUNT_TEXT = "{} skill{}. Details: zevaved library show <name>\n";
inline constexpr std::string_view NO_SKILL_NAMED_TEXT = "no skill named \"{}\". See every skill with `zevaved library list`.";
// Added to NO_SKILL_NAMED_TEXT for each listing warning about a folder of
// that name: the folder is there, but the listing left it out.
inline constexpr std::string_view NOT_LISTED_TEXT = " Not listed: {}";
// After a file of `library show`'s Files line that could not be read.
inline constexpr std::string_view UNREADABLE_FILE_TEXT = " (unreadable: {})";
inline constexpr std::string_view SKILLS_NAMED_TEXT = "{} skills are named \"{}\"; show one by its ID:\n";
// The operands of `sync enroll` (the skill's root and folder name), quoted for
// the shell.
inline constexpr std::string_view SYNC_HINT_TEXT = "To sync it (after zevaved auth login): zevaved sync enroll {}";

// Cloud skill id -> status text, from a status snapshot's `sync.skills`
// ("synced" when an entry has no string status).
using SyncStatuses = std::map<std::string, std::string, std::less<>>;
SyncStatuses sync_statuses(const zevaved_contracts::json::Value& snapshot);

// "Claude, Codex", "Claude", "Codex" or "none".
std::string agents_label(const zevaved_contracts::json::Value& skill);
// "Group collection", "Built in", "Plugin <label>", "Project <name>" or
// "Your library".
std::string place_label(const zevaved_contracts::json::Value& skill);
// "-" for a managed skill, "not synced", or the skill's status ("synced"
// when the map has none).
std::string sync_label(const zevaved_contracts::json::Value& skill, const SyncStatuses& statuses);

// Column widths count characters (Unicode scalar values), not bytes.
struct ColumnWidths {
  std::size_t name = 0, agents = 0, place = 0;
};
// Appends one row: three cells padded to their widths, each followed by two
// spaces, then the last cell and a line feed. A cell is never cut.
void table_row(std::string& out, const ColumnWidths& widths, std::string_view name, std::string_view agents,
               std::string_view place, std::string_view sync);

// `library list`: every skill as a table; JSON: the host's reply unchanged.
// Without `as_text` (the JSON form is printed) neither the table nor the sync
// statuses it shows are asked for.
CommandResult library_list(host::Client& client, bool as_text = true);
// `library show <name>`: one skill, found by id, then by name or folder
// name; JSON: {files, skill}.
CommandResult library_show(host::Client& client, std::string_view operand);

// `sync conflicts`: the open conflicts of every skill that syncs here, named
// from the status snapshot and read page by page; a skill whose conflicts
// cannot be read becomes a note instead of ending the listing. JSON:
// {skills: [{skillId, conflicts}], unread: [notes]}.
CommandResult list_conflicts(host::Client& client);
// Advances `it` past the next object with string `skillId` and
// `displayName` and returns the two; none once the values run out.
std::optional<std::pair<std::string, std::string>> next_named_skill(
    std::vector<zevaved_contracts::json::Value>::const_iterator& it,
    std::vector<zevaved_contracts::json::Value>::const_iterator end);

}  // namespace everyday

// The profile selection of the parsed options.
struct ProfileArgs {
  std::string name = "default";
  std::optional<std::string> profile_dir;
  std::optional<std::string> issuer;
  std::optional<std::string> library_home;

  static ProfileArgs from_options(const Options& options);
};

// The profile of the selection: the user's named profile, or with
// --profile-dir that folder (made absolute) under the given name.
std::expected<zevaved_host::Profile, zevaved_core::Error> resolve_profile(const ProfileArgs& args);

// A text that begins with "/" unchanged; anything else joined onto the
// current folder.
std::expected<std::string, zevaved_core::Error> absolute_path(std::string_view path);

// The new home of `profile library-home`: none for no word or "--reset".
std::optional<std::string> library_home_argument(const std::optional<std::string>& word);

// `profile library-home <dir>` / `--reset`: changes the pinned library home
// while no host runs for the profile.
CommandResult profile_library_home(const ProfileArgs& args, const std::optional<std::string>& new_home);

}  // namespace zevaved_cli

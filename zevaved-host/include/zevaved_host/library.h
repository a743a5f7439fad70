#pragma once
// The library handler: every `library.*` method except `library.scan` and
// `library.adopt` is answered by a `Library` built afresh for the request
// from the profile's library home, the remembered project folders and the
// engine. Every method accepts `project` and `scope` (the projects methods
// excepted); they choose the scope root that creating, moving and changing
// a skill's agents work in.
//
// The dispatcher holds the shared-state lock for the whole call, so two
// library requests never interleave.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/agents/agents.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/library/listing.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::library {

// The engine setting that remembers the project folders: a JSON array of
// path strings in the order they were added.
inline constexpr std::string_view PROJECTS_SETTING = "library.projects";

inline constexpr std::string_view AGENTS_REQUIRED_TEXT = R"(agents is required (["claude", "codex"]))";
inline constexpr std::string_view UNKNOWN_AGENT_TEXT = "unknown agent {}";
inline constexpr std::string_view MANAGED_TEXT = "{} is managed ({}); make a personal copy to change it";
inline constexpr std::string_view NO_IDENTITY_TEXT = "this skill has no identity";
inline constexpr std::string_view FINGERPRINT_STALE_TEXT = "this skill changed on disk; refresh and try again";
inline constexpr std::string_view UNKNOWN_SCOPE_TEXT = "unknown scope {} (user or project)";
inline constexpr std::string_view PROJECT_SCOPE_NEEDS_PROJECT_TEXT = "a project scope needs project";
inline constexpr std::string_view PROJECT_TEXT = "project: {}";
inline constexpr std::string_view PROJECT_IS_FOLDER_TEXT = "a project is a folder";
inline constexpr std::string_view BAD_RELATIVE_PATH_TEXT = "path must be a relative path inside the skill";
inline constexpr std::string_view PATH_ERROR_TEXT = "{}: {}";
inline constexpr std::string_view NOT_REGULAR_TEXT = "{}: not a regular file";
inline constexpr std::string_view OUTSIDE_SKILL_TEXT = "the file is outside this skill";
inline constexpr std::string_view READ_IDS_TEXT =
    "pass either id or ids (from 1 to 5000 skill ids, as library.list gave them)";
inline constexpr std::string_view ONE_CONTENT_TEXT = "pass exactly one of text or base64";
inline constexpr std::string_view BAD_BASE64_TEXT = "base64 is not valid";
inline constexpr std::string_view EXPECTED_REVISION_TEXT = "expectedRevision is a sha256 or null (a new file)";
inline constexpr std::string_view SKILL_MD_TEXT = "SKILL.md: {}";
// The largest SKILL.md that library.read serves and library.save takes. The
// text crosses the protocol whole, in one 1 MiB frame, beside the file list,
// the envelope and its JSON escapes; a larger one is refused with code
// too_large and data {"limit", "size"}, so that no client takes the refusal
// for an empty document, and nothing is saved that could not be read again.
inline constexpr std::uint64_t DOCUMENT_LIMIT = 524'288;
inline constexpr std::string_view DOCUMENT_TOO_LARGE_TEXT =
    "SKILL.md is too large to open here: {} bytes; the limit is {} bytes";
inline constexpr std::string_view REMOVE_SYNCING_TEXT =
    "this skill syncs with your account; stop syncing it here first (sync.removeLocal)";
inline constexpr std::string_view MOVE_SYNCING_TEXT =
    "this skill syncs with your account; stop syncing it here before moving it (sync.stop)";
inline constexpr std::string_view TEMPLATE_BODY_TEXT = "Write the instructions your agents should follow here.";

// The remembered project folders of a stored setting: a missing value or one
// that is not an array is none; elements that are not strings are skipped.
std::vector<std::filesystem::path> remembered_projects(const std::optional<zevaved_contracts::json::Value>& stored);

// The SHA-256 (lowercase hex) of the compact text of
// {"agents":[...],"folder":"...","locations":[...]}: it changes exactly when
// the skill's folder, agents or locations do.
std::string fingerprint(const zevaved_core::manage::Skill& skill);
// The listed skill as a reply record, keys in byte order, with its
// fingerprint.
zevaved_contracts::json::Value skill_json(const zevaved_core::manage::Skill& skill);
// `agents`: an array of "claude" and "codex" (repeats allowed, [] clears
// both); anything else is invalid_input.
std::expected<zevaved_core::manage::Agents, service::RpcError> agents_param(
    const zevaved_contracts::json::Value& params);
// The skill's locations, in order, other than its folder, that are symbolic
// links themselves; a location that cannot be examined is left out.
std::vector<std::filesystem::path> skill_links(const zevaved_core::manage::Skill& skill);
// What a duplicate records about its source: duplicateOf, source,
// personalCopy "true", and `of` for a plugin or GitHub source.
zevaved_contracts::json::Value duplicate_provenance(const zevaved_core::manage::Skill& source);
// The SKILL.md of a new skill named `name` (blank descriptions fall back to
// the name).
std::string skill_template(std::string_view name, std::string_view description);

// A skill the user may change: its local identity and its record.
struct EditableSkill {
  std::string local_id;
  zevaved_core::manage::Skill skill;
};

class Library {
 public:
  Library(std::filesystem::path home, std::vector<std::filesystem::path> projects, zevaved_core::Engine& engine)
      : home_(std::move(home)), projects_(std::move(projects)), engine_(engine) {}

  const std::filesystem::path& home() const { return home_; }
  const std::vector<std::filesystem::path>& projects() const { return projects_; }
  zevaved_core::Engine& engine() const { return engine_; }

  // The listed skill with this id (managed ones included).
  std::expected<zevaved_core::manage::Skill, service::RpcError> find(std::string_view id) const;
  // The skill by id, refused when it is managed or has no identity.
  std::expected<EditableSkill, service::RpcError> editable_skill(std::string_view id) const;
  // Moves the skill into the removed-skills area with its links; returns
  // the removal identifier. The caller has made sure it does not sync.
  std::expected<std::string, service::RpcError> remove_unsynced(const zevaved_core::manage::Skill& skill) const;

 private:
  std::filesystem::path home_;
  std::vector<std::filesystem::path> projects_;
  zevaved_core::Engine& engine_;
};

// One library request: the handler, the scope root the request chose, and
// the params.
struct Request {
  Library library;
  std::filesystem::path scope_root;
  const zevaved_contracts::json::Value& params;
};

// Answers one library method (all but `library.scan` and `library.adopt`);
// the shared-state lock is held.
std::expected<zevaved_contracts::json::Value, service::RpcError> handle(service::Shared& shared,
                                                                        service::HostState& state,
                                                                        std::string_view method,
                                                                        const zevaved_contracts::json::Value& params);

// The methods of each family, for `handle`; none when the name is not one of
// them.
std::optional<std::expected<zevaved_contracts::json::Value, service::RpcError>> documents_method(
    const Request& request, std::string_view method);
std::optional<std::expected<zevaved_contracts::json::Value, service::RpcError>> lifecycle_method(
    const Request& request, std::string_view method);

// `library.readFile`: a window of one file of a skill folder, read through
// one descriptor; the whole file's digest is kept by device, inode, size and
// times, so paging through a large file hashes it once.
std::expected<zevaved_contracts::json::Value, service::RpcError> read_skill_file(
    const std::filesystem::path& folder, std::string_view path, const zevaved_contracts::json::Value& params);

}  // namespace zevaved_host::library

namespace zevaved_host::service {

// `library.scan` and `library.adopt`: an explicit root inside the library
// home instead of `project` and `scope`.
std::expected<zevaved_contracts::json::Value, RpcError> library_scan(Shared& shared, HostState& state,
                                                                     const zevaved_contracts::json::Value& params);
std::expected<zevaved_contracts::json::Value, RpcError> library_adopt(Shared& shared, HostState& state,
                                                                      const zevaved_contracts::json::Value& params);
// [{bundleHash, detail, localId, name, state}], absent members as null.
zevaved_contracts::json::Value scan_rows_json(const std::vector<zevaved_core::library::SkillReport>& rows);

}  // namespace zevaved_host::service

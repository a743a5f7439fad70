#pragma once
// Links of a placed group collection's skills into the agents' folders under
// a library home, and the Codex entries that hide a Claude-only skill from
// Codex. This header holds the rules that decide what to link where and
// whether a link on disk is still the one the system made; connecting,
// disconnecting and retiring are Engine operations (engine.h).
//
// The ownership record of one collection lives in the state database table
// `group_agent_connections`, keyed by the owner key text, outside every
// account partition, so that links can still be removed after sign-out.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_core/agents/group_links.h"
#include "zevaved_core/error.h"
#include "zevaved_core/sync/collection_key.h"
#include "zevaved_core/sync/wire.h"
#include "zevaved_platform/node_id.h"

namespace zevaved_core::manage::group_links {

namespace fs = std::filesystem;

inline constexpr std::string_view kJournalTitle = "Connect group skills to agents";
// A removed link waits under this name (followed by a version-4 UUID) in its
// own folder until its journal has finished.
inline constexpr std::string_view kParkedPrefix = ".zevaved-removed-";
// Kill point of crash tests: the journal finished, parked links not deleted.
inline constexpr std::string_view kFinishedPoint = "group-links-finished";

inline constexpr std::string_view kCodexOnlyRefused =
    "Claude reads the shared skill folder here, so Codex only is not possible; choose both, or separate Claude's "
    "folder with library setup";
inline constexpr std::string_view kOutsideAgentRoots = "{} leads outside the agent roots; repair setup first";
inline constexpr std::string_view kCodexOutside =
    "Codex configuration leads outside its declared location; repair setup first";
inline constexpr std::string_view kCodexUnreadable = "Codex configuration: {}";
inline constexpr std::string_view kCannotInspect = "{} cannot be inspected: {}";
inline constexpr std::string_view kNoPlacement = "collection has no placement";
inline constexpr std::string_view kPlacementInactive = "collection placement is no longer active";
inline constexpr std::string_view kEntryOutside =
    "group entry is outside its managed placement or was replaced by a link";
inline constexpr std::string_view kUnreadableDocument = "group links: {}";
inline constexpr std::string_view kPlacementMoved =
    "disconnect the previous placement before changing its home or folder";
inline constexpr std::string_view kCannotVerify = "{}: cannot verify ownership of the link";
inline constexpr std::string_view kChangedBeforeJournal = "agent link changed during disconnect";
inline constexpr std::string_view kChangedWhileParked = "agent link changed while disconnecting; recovery preserves it";
inline constexpr std::string_view kLinkFailed = "{}: {}";
inline constexpr std::string_view kLinkDisappeared = "new agent link disappeared";
inline constexpr std::string_view kIdentityNotRecorded = "agent link identity could not be recorded";
inline constexpr std::string_view kUnownedName = "{}: {} already contains an unowned name or link";
inline constexpr std::string_view kFoldedName = "{}: {} has a name differing only by case or accents";
inline constexpr std::string_view kRootFailed = "{}: {}";
inline constexpr std::string_view kRootReplaced = "{} was replaced";

// One skill to connect: its install name and its folder in the placement.
struct GroupSkill {
  std::string name;
  fs::path folder;
};

// What a choice of agents asks for: links (identities none) and the
// SKILL.md files whose Codex entries must be off.
struct LinkPlan {
  std::vector<AgentLink> links;
  std::vector<fs::path> codex_off;
};

// The table's key of one collection on one device of one account: the
// compact JSON array [accountID, deviceID, {"groupId", "collectionId"}].
std::string owner_key(const sync::wire::Account& account, const sync::groups::CollectionKey& key);

// Whether Claude reads the home's shared folder: both agent folders resolve
// (or, missing, are joined) to the same path.
bool claude_reads_shared(const fs::path& home);

// Refuses Codex alone where Claude reads the shared folder (Unsupported).
std::expected<void, Error> check_choice(const fs::path& home, bool claude, bool codex);
// The agent folders may lead only to each other, and Codex's configuration
// only to itself.
std::expected<void, Error> check_agent_roots(const fs::path& home);
std::expected<LinkPlan, Error> plan_links(const fs::path& home, const fs::path& placement,
                                          const std::vector<GroupSkill>& skills, bool claude, bool codex);
// The home's `.codex/config.toml`; empty text when it does not exist.
std::expected<std::string, Error> codex_config_text(const fs::path& home);
// Succeeds when the path's own entry can be looked at or nothing is there.
std::expected<void, Error> check_inspectable(const fs::path& link);

// These never fail: any failure reads as no match.
bool read_link(const fs::path& link, const fs::path& target);
std::optional<zevaved_platform::NodeId> node_of(const fs::path& path);
// Still the very link the system made: same target, recorded identity equal
// to the live entry's.
bool same_node(const AgentLink& link);
bool same_link(const AgentLink& a, const AgentLink& b);

}  // namespace zevaved_core::manage::group_links

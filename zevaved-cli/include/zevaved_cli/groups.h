#pragma once
// The `groups` commands: a signed-in user's groups, their collections and
// each collection's state on this computer, reviewing and subscribing to a
// release, reviewing a placement into a new folder, and choosing the agents
// of a placed collection. Host replies are read leniently: a member that is
// missing or of another type takes its default, and a flag counts only when
// it is the JSON value true.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_cli/everyday.h"
#include "zevaved_cli/output.h"
#include "zevaved_contracts/json.h"
#include "zevaved_core/error.h"

namespace zevaved_cli::everyday {

inline constexpr std::string_view GROUPS_NEED_ACCOUNT_TEXT = "groups need your account; sign in with `zevaved auth login`";
inline constexpr std::string_view NO_GROUP_CALLED_TEXT =
    "you are not in a group called \"{}\". See yours with `zevaved groups list`.";
inline constexpr std::string_view SEVERAL_GROUPS_TEXT = "several of your groups are called \"{}\"; use the group's ID";
inline constexpr std::string_view NO_COLLECTION_CALLED_TEXT =
    "this group has no collection called \"{}\". See them with `zevaved groups collections <group>`.";
inline constexpr std::string_view SEVERAL_COLLECTIONS_TEXT =
    "several collections are called \"{}\"; use the collection's ID";
inline constexpr std::string_view UNKNOWN_AGENT_TEXT = "unknown agent \"{}\"; use claude, codex, both or none";
inline constexpr std::string_view INTO_REQUIRED_TEXT =
    "choose a new folder for the collection with --into <folder> (its parent folder must exist), for example "
    "--into ~/team-skills/writing";

inline constexpr std::string_view NO_GROUPS_TEXT = "You are not in any groups yet. Find one at {} or join with an invite link.\n";
inline constexpr std::string_view NO_COLLECTIONS_LINE = "  No collections yet\n";
inline constexpr std::string_view REVIEW_HINT_LINE =
    "See a collection's skills: zevaved groups review <group> <collection>\n";
inline constexpr std::string_view NOT_RECEIVED_TEXT = "not received";
inline constexpr std::string_view RECEIVED_TEXT = "received; choose a folder for it with zevaved groups place";
inline constexpr std::string_view UPDATE_ARRIVES_TEXT = "in {}; an update arrives with the next sync (zevaved sync once)";
inline constexpr std::string_view RELEASE_HEADING_TEXT = "{} from {}, release {}\n";
inline constexpr std::string_view SUBSCRIBE_HINT_TEXT =
    "To receive this collection and its updates: zevaved groups subscribe {}\n";
inline constexpr std::string_view SUBSCRIBED_TEXT =
    "Subscribed. It arrives on the next sync (zevaved sync once); then choose a folder for it with zevaved groups "
    "place <group> <collection> --into <new-folder>.\n";
inline constexpr std::string_view NO_LONGER_IN_RELEASE_TEXT = "No longer in the release (kept in place): {}\n";
inline constexpr std::string_view CONNECTS_TEXT = "Connects {} skill{} to {}.\n";
inline constexpr std::string_view FILES_ONLY_TEXT = "Files only: not connected to your agents (choose with --agents).\n";
inline constexpr std::string_view APPROVE_WITH_TEXT = "Approve with: zevaved apply {}\n";
inline constexpr std::string_view CONNECTED_TO_TEXT = "{} is connected to {}.\n";
inline constexpr std::string_view NOT_CONNECTED_TEXT = "Not connected: {}\n";

// One of the account's groups: its membership record and the host's reply
// to `groups.group` for it.
struct Membership {
  zevaved_contracts::json::Value membership;
  zevaved_contracts::json::Value group;
};

// The signed-in account's groups in the order the host lists them; every
// membership with a string `groupId` is asked about in turn.
std::expected<std::vector<Membership>, zevaved_core::Error> memberships(host::Client& client);
// The one group whose id equals the operand, or whose name equals it
// ignoring ASCII case; both tests run over every group.
std::expected<const Membership*, zevaved_core::Error> resolve_group(const std::vector<Membership>& groups,
                                                                     std::string_view operand);
// The one collection of the group reply named so, by id or name.
std::expected<const zevaved_contracts::json::Value*, zevaved_core::Error> resolve_collection(
    const zevaved_contracts::json::Value& group_reply, std::string_view operand);
// "both", "claude", "codex" or "none", several joined by commas, as the JSON
// array of agent names (neighbouring repeats dropped).
std::expected<zevaved_contracts::json::Value, zevaved_core::Error> parse_agents(std::string_view choice);

// Whether the object's `groupId` and `collectionId` are these ids.
bool same_collection(const zevaved_contracts::json::Value& object, std::string_view group_id,
                     std::string_view collection_id);
// What the collection is on this computer, from a `groups.status` reply; it
// may span several lines.
std::string collection_state(const zevaved_contracts::json::Value& status, std::string_view group_id,
                             std::string_view collection_id);
// "Claude and Codex", "Claude", "Codex" or "no agent".
std::string connected_label(const zevaved_contracts::json::Value& connect);
// One line per skill of a review: its name and how many files it has.
std::string skill_lines(const zevaved_contracts::json::Value& review);
// The names of a placement review's entries that the release no longer holds.
std::vector<std::string> unmanaged_names(const zevaved_contracts::json::Value& review);

// The service's groups page: the profile's issuer followed by "/groups".
std::expected<std::string, zevaved_core::Error> groups_page(const ProfileArgs& args);

// `groups list`: every group with each collection's state here.
CommandResult groups_list(host::Client& client, std::string_view groups_page);
// `groups collections <group>`: one group's collections in detail.
CommandResult groups_collections(host::Client& client, std::string_view group);
// `groups review <group> <collection>`: the current release, with the token
// that subscribes to it.
CommandResult groups_review(host::Client& client, std::string_view group, std::string_view collection);
// `groups subscribe <review>`: nothing but the subscription itself is asked.
CommandResult groups_subscribe(host::Client& client, std::string_view review_token);
// `groups place <group> <collection> --into <new-folder> [--agents <choice>]`:
// the placement review, with the token that applies it.
CommandResult groups_place(host::Client& client, std::string_view group, std::string_view collection,
                           const std::optional<std::string>& into, const std::optional<std::string>& agents);
// `groups agents <group> <collection> <choice>`.
CommandResult groups_agents(host::Client& client, std::string_view group, std::string_view collection,
                            std::string_view choice);

}  // namespace zevaved_cli::everyday

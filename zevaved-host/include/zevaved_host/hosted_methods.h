#pragma once
// The `hosted.*` methods: freezing a synced skill's revision as the source of
// a publication, saving its draft, reviewing and publishing it, taking it
// down again, and the reads and settling around them. The dispatcher calls
// them with the shared-state lock held; the connection loop publishes their
// status.changed.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view CONFIRM_RIGHTS_TEXT = "confirm you have the right to publish these files";
inline constexpr std::string_view DRAFT_CHANGED_TEXT = "the draft changed; read it again";
inline constexpr std::string_view PUBLICATION_CHANGED_TEXT = "the publication changed; read it again";
inline constexpr std::string_view PUBLISH_WITH_REVIEW_TEXT = "publish with the token of a hosted.review";
inline constexpr std::string_view NOT_PUBLIC_TEXT = "this skill is not public";

// Answers a `hosted.*` method; none for a name that is not one of them.
std::optional<std::expected<zevaved_contracts::json::Value, RpcError>> hosted_method(
    Shared& shared, HostState& state, std::string_view method, const zevaved_contracts::json::Value& params);

// `expectedVersion` when it is an integer in the signed 64-bit range; any
// other value, or none, expects no version.
std::optional<std::int64_t> expected_version(const zevaved_contracts::json::Value& params);

// Picking entries out of the account's publication list. Every comparison
// is with a string: a member that is absent, null or of another type never
// matches.
using Publications = std::vector<zevaved_contracts::json::Value>;
// The entries whose `skillId` is the skill id, in order.
Publications entries_for_skill(const Publications& entries, std::string_view skill_id);
// The first entry whose `status` is "published", "draft" or "withdrawn".
std::optional<zevaved_contracts::json::Value> next_published(const Publications& entries);
std::optional<zevaved_contracts::json::Value> next_draft(const Publications& entries);
std::optional<zevaved_contracts::json::Value> next_withdrawn(const Publications& entries);
// The first entry of the skill whose `status` is "published".
std::optional<zevaved_contracts::json::Value> find_published_skill(const Publications& entries,
                                                                   std::string_view skill_id);

}  // namespace zevaved_host::service

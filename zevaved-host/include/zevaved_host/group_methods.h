#pragma once
// The `groups.*` methods and the group reviews: reading the account's groups
// and the collections kept on this computer, subscribing to a reviewed
// release, unsubscribing, stopping a collection here and choosing its
// agents; reviewing a release, a placement and a personal copy (the last
// two applied by operation.apply). The dispatcher calls them with the
// shared-state lock held; the connection loop publishes status.changed
// after the four action methods, whether they succeeded or failed.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_core/sync/groups.h"
#include "zevaved_core/sync/releases.h"
#include "zevaved_host/rpc_error.h"
#include "zevaved_host/shared.h"

namespace zevaved_host::service {

inline constexpr std::string_view SUBSCRIBE_WITH_REVIEW_TEXT = "subscribe with the token of a groups.review";

// Answers one of the ten `groups.*` methods; none for any other name.
std::optional<std::expected<zevaved_contracts::json::Value, RpcError>> group_method(
    Shared& shared, HostState& state, std::string_view method, const zevaved_contracts::json::Value& params);
// Answers `groups.review`, `review.groupPlacement` or
// `review.groupPersonalCopy`: the review stored under a fresh token; none
// for any other name.
std::optional<std::expected<zevaved_contracts::json::Value, RpcError>> group_review(
    Shared& shared, HostState& state, std::string_view method, const zevaved_contracts::json::Value& params);

// [{bundleHash, installName, path, revisionId, skillId}] in list order.
zevaved_contracts::json::Value installations_json(const std::vector<zevaved_core::sync::groups::OwnedEntry>& entries);
// The groups state {available, collections, memberships, operations,
// subscriptions}; null when a path of a collection is not UTF-8. The
// methods answer it in pages (`after`, `limit`, `next`) of collections.
zevaved_contracts::json::Value group_status_json(const zevaved_core::sync::groups::GroupStatus& status);
// {collectionId, groupId, release, skills}: the release and, per skill, its
// ids, install name, bundle hash, files and the service's validation.
zevaved_contracts::json::Value release_review_json(const zevaved_core::sync::groups::ReleaseContent& release);

}  // namespace zevaved_host::service

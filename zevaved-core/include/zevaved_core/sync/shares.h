#pragma once
// Shares of a skill revision with a group: the outstanding request kept in
// the group state until it settles, and the projection of a share record's
// live entries.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zevaved_contracts/json.h"
#include "zevaved_contracts/record.h"
#include "zevaved_core/sync/wire.h"

namespace zevaved_core::sync::shares {

namespace json = zevaved_contracts::json;
using wire::ReadResult;

struct ShareRequest {
  std::string groupId;
  std::string skillId;
  std::string revisionId;
  bool publicConsent = false;
  std::string shareId;
  std::string operationId;

  // A JSON array of requests (the group state's `pendingShares`).
  static ReadResult<std::vector<ShareRequest>> deserialize(std::string_view text);
  void serialize(std::string& out) const;
  static constexpr std::string_view json_name = "ShareRequest";
  static constexpr auto json_fields() {
    using zevaved_contracts::json::field;
    return std::tuple{
        field("groupId", &ShareRequest::groupId),
        field("skillId", &ShareRequest::skillId),
        field("revisionId", &ShareRequest::revisionId),
        field("publicConsent", &ShareRequest::publicConsent),
        field("shareId", &ShareRequest::shareId),
        field("operationId", &ShareRequest::operationId),
    };
  }
  bool operator==(const ShareRequest&) const = default;
};

// For each element of a share record's `live` array, in order, a new object
// with exactly `collectionId`, `releaseId`, `sequence` and `number`: copies
// of the element's members, or null where the element lacks one or is no
// object. A null array yields nothing. The array must outlive the sequence.
class ShareTargets {
 public:
  explicit ShareTargets(const json::Array* live) : live_(live) {}
  std::optional<json::Value> next();

 private:
  const json::Array* live_;
  std::size_t index_ = 0;
};

inline ShareTargets read_share_target(const json::Array* live) { return ShareTargets(live); }

}  // namespace zevaved_core::sync::shares

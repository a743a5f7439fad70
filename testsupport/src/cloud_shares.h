#pragma once
// The stand-in's group shares: a member shares a revision of their skill
// with a group (the group's own copy is made), lists and withdraws their
// shares; collection releases made from group copies, and who owns each of
// their skills. Writes run behind the stand-in's idempotency store like
// every other write, so a repeated key replays the first reply.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud_writes.h"
#include "zevaved_contracts/json.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

class CloudShares {
 public:
  static bool serves(const LoggedRequest& request);
  // The reply to a share or release route for the signed-in account; none
  // for other paths. `origin` is the stand-in's own, on which sharer links
  // are minted.
  std::optional<Reply> answer(const LoggedRequest& request, const std::string& account_id, const std::string& origin,
                              CloudLibrary& library);

  std::optional<std::string> share(const std::string& share_id) const;
  std::size_t share_count(const std::string& group_id) const;
  void set_sharer(std::string display_name, std::optional<std::string> handle);
  void set_fault(CloudStandIn::ShareFault fault);
  bool offer_update(const std::string& share_id, const std::string& source_revision_id);
  // The group's copy takes the offered revision: it is stored as the group
  // skill's next revision and becomes the share's copied one. False without
  // such a share, an offer, or the offered revision.
  bool accept_update(const std::string& share_id, CloudLibrary& library);
  bool make_live(const std::string& share_id, const std::string& collection_id, const std::string& release_id,
                 std::int64_t sequence);
  std::optional<std::string> publish_release(const std::string& group_id, const std::string& collection_id,
                                             const std::string& release_id, const std::vector<std::string>& share_ids,
                                             const std::vector<std::string>& group_skill_ids);
  bool set_created_at(const std::string& share_id, std::string created_at);

 private:
  struct Share {
    std::string account_id;
    zevaved_contracts::json::Value record;
  };
  struct Release {
    zevaved_contracts::json::Value record;
    // Group skill id -> the share it came from; none for the group's own.
    std::map<std::string, std::optional<std::string>> owners;
  };

  Reply create(const std::string& group_id, const LoggedRequest& request, const std::string& account_id,
               const std::string& origin, CloudLibrary& library);
  Reply list(const std::string& group_id, const std::string& account_id, const std::string& origin) const;
  Reply withdraw(const std::string& group_id, const std::string& share_id, const LoggedRequest& request,
                 const std::string& origin);
  // Puts the share live in the collection's release (in place of an earlier
  // one of that collection) at its next version. Called locked.
  static void mark_live(zevaved_contracts::json::Value& record, const std::string& collection_id,
                        const std::string& release_id, std::int64_t sequence);
  Reply attribution(const std::string& release_key, const std::string& release_id, const std::string& origin) const;
  // The record as served: the sharer's link on this origin, or on another
  // one under the ForeignProfileUrl fault.
  zevaved_contracts::json::Value served(const Share& share, const std::string& origin) const;
  zevaved_contracts::json::Value sharer(const std::string& origin) const;
  std::string next_id();

  mutable std::mutex mutex_;
  std::vector<std::string> order_;             // share ids in creation order
  std::map<std::string, Share> shares_;        // by share id
  std::map<std::string, Release> releases_;    // by "group/collection/release"
  std::string sharer_name_ = "Member";
  std::optional<std::string> sharer_handle_ = "member";
  CloudStandIn::ShareFault fault_ = CloudStandIn::ShareFault::None;
  std::uint64_t ids_made_ = 0;
};

}  // namespace zevaved_testsupport::detail

#pragma once
// The stand-in's group directory: the groups every account belongs to (and
// public groups it has not joined), their collections and the collections'
// releases, listed in pages like the other group listings, and each group's
// detail record. A control refuses every group call with 403 "forbidden",
// as a service does for an account whose plan has no groups.
#include <cstddef>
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

class CloudDirectory {
 public:
  // GET "/account/memberships", "/groups", "/groups/{g}",
  // "/groups/{g}/collections" and ".../collections/{c}/releases".
  static bool serves(const LoggedRequest& request);
  // The memberships are the signed-in account's.
  std::optional<Reply> answer(const LoggedRequest& request, const std::string& account_id);
  // The account's memberships as the service writes them, for the sync
  // snapshot too.
  std::vector<zevaved_contracts::json::Value> memberships(const std::string& account_id) const;
  // The 403 "forbidden" refusal while group calls are refused and this is
  // one (any route under "/groups/" or an account's group listing).
  std::optional<Reply> refusal(const LoggedRequest& request) const;
  // The control routes of the directory; none for other paths.
  std::optional<Reply> control(const LoggedRequest& request);

  // A group the account is a member of ("member"), or, not joined, a public
  // group it only sees in the directory.
  void put_group(const std::string& group_id, const std::string& name, const std::string& visibility,
                 bool joined = true);
  // The account's role in a group it joined; a change is a new membership
  // version.
  void set_member_role(const std::string& group_id, const std::string& role);
  // The account is no longer a member of the group: its membership is not
  // listed, and a private group is no longer seen at all.
  void leave(const std::string& group_id);
  void set_collection_description(const std::string& group_id, const std::string& collection_id,
                                  const std::string& description);
  void put_collection(const std::string& group_id, const std::string& collection_id, const std::string& name);
  // A published release: listed last among the collection's releases and
  // made its current one; its group and collection are made when new.
  void put_release(const std::string& group_id, const std::string& collection_id, const std::string& release_json);
  // A group as another service writes it, its records served as given: the
  // group's record, the account's membership (its "accountId" naming the
  // signed-in account) and one listing item per collection.
  void put_group_records(zevaved_contracts::json::Value group, zevaved_contracts::json::Value membership,
                         std::vector<zevaved_contracts::json::Value> collections);
  void pad_groups(std::size_t items);
  void set_page_fault(CloudStandIn::GroupPageFault fault);
  void set_page_size(std::size_t items);
  void set_detail_fault(CloudStandIn::GroupDetailFault fault);
  void refuse_groups(bool refused);

 private:
  struct Collection {
    std::string name;
    std::string description;
    std::optional<std::string> current_release;
    std::vector<zevaved_contracts::json::Value> releases;  // in publishing order
    std::optional<zevaved_contracts::json::Value> listed;  // served as given
  };
  struct Group {
    std::string name;
    std::string visibility;
    bool joined = true;
    std::string role = "member";
    std::int64_t membership_version = 1;
    std::map<std::string, Collection> collections;
    // Records served as given instead of those made from the fields above.
    std::optional<zevaved_contracts::json::Value> given;
    std::optional<zevaved_contracts::json::Value> given_membership;
  };

  Reply detail(const std::string& group_id) const;
  // The seven members of a group's record, as listed and as its detail.
  static zevaved_contracts::json::Value record(const std::string& group_id, const Group& group);
  Group& group(const std::string& group_id);  // called locked

  mutable std::mutex mutex_;
  std::map<std::string, Group> groups_;
  CloudStandIn::GroupPageFault fault_ = CloudStandIn::GroupPageFault::None;
  CloudStandIn::GroupDetailFault detail_fault_ = CloudStandIn::GroupDetailFault::None;
  std::size_t page_size_ = 100;
  std::size_t endless_ = 0;
  std::size_t padded_ = 0;
  bool refused_ = false;
};

}  // namespace zevaved_testsupport::detail

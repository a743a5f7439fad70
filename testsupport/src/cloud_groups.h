#pragma once
// The stand-in's groups: the account's subscriptions and each device's
// rollouts, the writes that change them (subscribe, unsubscribe, rollout
// report) and their listings, for the signed-in account. The writes run
// behind the stand-in's idempotency store like every other write; their
// receipts name the per-account or per-device path of the change.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cloud_writes.h"
#include "zevaved_contracts/json.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_testsupport::detail {

// One page of a group listing from the query's "cursor" (a position handed
// out as a 32-byte cursor; another one is 400 "invalid_cursor"), at most
// `page_size` items, broken as `fault` says. `endless` counts the pages
// handed out under EndlessPages.
Reply list_page(const std::vector<zevaved_contracts::json::Value>& items, const LoggedRequest& request,
                CloudStandIn::GroupPageFault fault, std::size_t page_size, std::size_t& endless);

class CloudGroups {
 public:
  // The reply to a group route for the signed-in account and device; none
  // for other paths.
  std::optional<Reply> answer(const LoggedRequest& request, const std::string& account_id,
                              const std::string& device_id, CloudLibrary& library);
  static bool serves(const LoggedRequest& request);
  // The full path a receipt of a group write names; none for other requests.
  static std::optional<std::string> receipt_path(const LoggedRequest& request, const std::string& account_id,
                                                 const std::string& device_id);

  void put_subscription(const std::string& account_id, const std::string& group_id,
                        const std::string& collection_id, const std::string& release_id, std::int64_t version);
  bool move_desired_release(const std::string& group_id, const std::string& collection_id,
                            const std::string& release_id, CloudLibrary& library);
  bool jump_version(const std::string& group_id, const std::string& collection_id, std::int64_t by);
  void revoke_membership(const std::string& group_id, CloudLibrary& library);
  // Every subscription in the group ends (their rollouts stay, as records
  // of what each device reported).
  void end_subscriptions(const std::string& group_id);
  void put_rollout(const std::string& account_id, const std::string& device_id, const std::string& collection_id,
                   std::int64_t version, const std::string& desired_release_id);
  std::optional<std::string> subscription(const std::string& group_id, const std::string& collection_id) const;
  std::optional<std::string> rollout(const std::string& device_id, const std::string& collection_id) const;
  std::size_t applied(const std::string& group_id, const std::string& collection_id) const;
  void set_page_fault(CloudStandIn::GroupPageFault fault);
  void set_page_size(std::size_t items);

 private:
  struct Held {
    std::string account_id;
    zevaved_contracts::json::Value record;
  };

  Reply page(const LoggedRequest& request, const std::string& account_id, bool rollouts);
  Reply write(const LoggedRequest& request, const std::string& group_id, const std::string& collection_id,
              const std::string& action, const std::string& account_id, const std::string& device_id,
              CloudLibrary& library);

  mutable std::mutex mutex_;
  // "group/collection" -> the subscription; (device, collection) -> the rollout.
  std::map<std::string, Held> subscriptions_;
  std::map<std::pair<std::string, std::string>, Held> rollouts_;
  std::set<std::string> revoked_;
  std::map<std::string, std::size_t> applied_;  // "group/collection" -> accepted writes
  CloudStandIn::GroupPageFault fault_ = CloudStandIn::GroupPageFault::None;
  std::size_t page_size_ = 100;
  std::size_t endless_ = 0;
};

}  // namespace zevaved_testsupport::detail

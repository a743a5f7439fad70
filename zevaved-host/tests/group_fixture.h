#pragma once
// A sync engine signed in to the cloud stand-in with groups offered, and the
// means to seed its group state: local collections, queued operations and
// the partition as stored.
#include <gtest/gtest.h>

#include <string>

#include "sync_fixture.h"
#include "zevaved_core/sync/group_writes.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_host::testing {

namespace groups = zevaved_core::sync::groups;

inline const std::string kGroupApi = "/api/native/v1";
inline const std::string kGroupA = "a0a0a0a0-0000-4000-8000-000000000001";
inline const std::string kGroupB = "b0b0b0b0-0000-4000-8000-000000000002";
inline const std::string kRelease1 = "e1e1e1e1-0000-4000-8000-000000000001";
inline const std::string kRelease2 = "e2e2e2e2-0000-4000-8000-000000000002";

// The i-th collection id.
inline std::string collection_id(std::size_t i) {
  const std::string n = std::to_string(i);
  return "c0c0c0c0-0000-4000-8000-" + std::string(12 - n.size(), '0') + n;
}

class GroupSync : public SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    if (HasFatalFailure()) return;
    open_engine();
    engine_->set_groups_available(true);
    ASSERT_TRUE(engine_->begin());
  }

 public:
  // Reached from the lambdas of case tables.
  using SignedInSync::generation;
  using SignedInSync::me;
  using SignedInSync::standin;
  zevaved_core::sync::SyncEngine& engine() { return *engine_; }
  groups::GroupState& state() { return engine_->partition()->groups; }
  std::string stored() {
    return zevaved_core::sync::partition::read_document(engine_->engine().db(), me.accountID).value().value_or("");
  }
  // A local collection subscribed at `version` to `release`.
  groups::LocalCollection& local(const std::string& group, const std::string& collection, std::int64_t version = 1,
                                 const std::string& release = kRelease1) {
    groups::LocalCollection& c = state().collections[group + "/" + collection];
    c.key = {group, collection};
    c.subscription = {collection, group, me.accountID, version, "automatic_published", release, "2026-12-01T00:00:00Z"};
    c.status = "pending";
    return c;
  }
  // Queues an operation and stores it; returns its id.
  std::string queue(const std::string& group, const std::string& collection, std::string_view kind,
                    std::string_view body) {
    auto id = engine_->queue_group_operation({group, collection}, kind,
                                             zevaved_contracts::json::parse(body).value());
    EXPECT_TRUE(id) << id.error().text();
    return id.value_or("");
  }
  static std::string subscribe_body(std::int64_t expected, const std::string& release = kRelease1) {
    return R"({"acceptedReleaseId":")" + release + R"(","consent":true,"expectedVersion":)" +
           std::to_string(expected) + R"(,"policy":"automatic_published"})";
  }
  static std::string rollout_body(std::int64_t expected, const std::string& release = kRelease1) {
    return R"({"appliedReleaseId":null,"desiredReleaseId":")" + release + R"(","expectedVersion":)" +
           std::to_string(expected) + R"(,"failureCode":null,"status":"pending"})";
  }
  static std::string path_of(const std::string& group, const std::string& collection, std::string_view action) {
    return kGroupApi + "/groups/" + group + "/collections/" + collection + "/" + std::string(action);
  }
  // The newest finished operation with this id, or none.
  std::optional<groups::GroupOperation> retained(const std::string& id) {
    for (auto op = state().retained.rbegin(); op != state().retained.rend(); ++op)
      if (op->id == id) return *op;
    return std::nullopt;
  }
  std::optional<groups::GroupOperation> queued(const std::string& id) {
    for (const auto& op : state().queue)
      if (op.id == id) return op;
    return std::nullopt;
  }
  static std::string outcome(const std::expected<void, zevaved_core::sync::SyncError>& r) {
    return r ? std::string("ok") : r.error().code() + " " + r.error().text();
  }
};

}  // namespace zevaved_host::testing

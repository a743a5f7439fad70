#pragma once
// A sync engine over a real engine folder, attached to an account and never
// reaching the service, with a library root whose skill "notes" the engine
// records: for the tests of bindings, enrollment and queued edits.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "library_fixture.h"
#include "sync_accounts.h"
#include "sync_offline.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"

namespace zevaved_core::testing {

using sync::SyncEngine;
using sync::SyncError;
using sync::partition::LocalBinding;
using sync::partition::PendingOperation;
using sync::partition::SkillState;
using sync::partition::SkillStatus;

inline constexpr const char* kSkill = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
inline constexpr const char* kOther = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
// A revision of the service's copy of "notes".
inline constexpr const char* kRevision = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

// The code and text of a failed result, or "<ok>".
template <class T>
std::string outcome(const std::expected<T, SyncError>& result) {
  return result ? std::string("<ok>") : result.error().code() + " | " + result.error().text();
}

// A library root holding the skill "notes", both recorded by the engine.
struct Place {
  fs::path root;
  std::string canonical;
  std::string id;
  LocalBinding binding() const { return {id, canonical, "notes"}; }
};

// A sync engine over the engine folder, attached to an account, with one
// recorded place in "lib".
class LocalSync : public LibraryTest {
 public:
  using LibraryTest::dir;
  using LibraryTest::lib;

  void SetUp() override {
    LibraryTest::SetUp();
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    engine.reset();
    ASSERT_TRUE(sync->attach(kMe));
    home = record(lib);
  }

  // Makes the folder with the skill "notes" and records both.
  Place record(const fs::path& root) {
    make_skill(root / "notes", {{"scripts/run.sh", "echo hi\n"}});
    auto added = sync->engine().add_root(root);
    EXPECT_TRUE(added) << added.error().text();
    auto adopted = sync->engine().adopt(root, "notes");
    EXPECT_TRUE(adopted && adopted->local_id) << (adopted ? "no id" : adopted.error().text());
    return {root, fs::canonical(root).string(), adopted && adopted->local_id ? *adopted->local_id : ""};
  }

  void sql(const std::string& statement) { ASSERT_TRUE(sync->engine().db().exec(statement.c_str())) << statement; }

  // Stores a partition whose mapping of kSkill is bound to the home place,
  // with one queued operation of each skill.
  void map_skill(std::optional<std::string> blocked = std::nullopt) {
    auto& p = *sync->partition();
    SkillState s;
    s.cloudID = kSkill;
    s.local = home.binding();
    s.enabled = true;
    s.status = SkillStatus::Installed;
    s.localHash = std::string(64, 'a');
    p.mappings[kSkill] = s;
    PendingOperation mine;
    mine.id = "op-1";
    mine.skillID = kSkill;
    mine.blocked = std::move(blocked);
    PendingOperation theirs = mine;
    theirs.id = "op-2";
    theirs.skillID = kOther;
    theirs.blocked.reset();
    p.queue = {mine, theirs};
    ASSERT_TRUE(sync->persist());
  }
  std::string stored() { return sync::partition::read_document(sync->engine().db(), kMe.accountID).value().value(); }

  std::optional<SyncEngine> sync;
  Place home;
};

}  // namespace zevaved_core::testing

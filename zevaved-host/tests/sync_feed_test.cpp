// The engine's picture of the cloud library end to end: the change feed and
// the snapshot read from the cloud stand-in through the host's transport.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "shared_helpers.h"
#include "sync_fixture.h"
#include "zevaved_platform/root.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_feed_test {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;
namespace sync = zevaved_core::sync;
namespace partition = zevaved_core::sync::partition;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;
using Kind = partition::PendingOperationKind;

constexpr std::string_view kChanges = "/api/native/v1/sync/changes";
constexpr std::string_view kSnapshot = "/api/native/v1/sync/snapshot";

// A canonical id of its own for every number.
std::string id_of(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-3333-4333-8333-333333333333", static_cast<unsigned>(n));
  return id;
}

std::string event_json(std::string_view sequence, std::string_view kind, const std::string& entity,
                       std::optional<std::string> group = std::nullopt, std::optional<std::int64_t> version = 1) {
  json::Value event = json::Value::object();
  event.add("sequence", std::string(sequence))
      .add("kind", std::string(kind))
      .add("entityId", entity)
      .add("groupId", group ? json::Value(*group) : json::Value())
      .add("version", version ? json::Value(*version) : json::Value());
  return json::write(event);
}

std::string changes_json(const std::vector<std::string>& events, const std::string& next, bool more = false) {
  std::string body = "{\"events\":[";
  for (std::size_t i = 0; i < events.size(); ++i) body += (i ? "," : "") + events[i];
  return body + "],\"nextCursor\":\"" + next + "\",\"hasMore\":" + (more ? "true" : "false") +
         ",\"cursorExpiresAt\":\"2027-01-01T00:00:00Z\"}";
}

Reply ok(std::string body) { return Reply{200, "application/json", {}, std::move(body)}; }

using shared_helpers::coded_outcome;

class SyncFeed : public testing::SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    open_engine();
    standin->clear_log();
  }

  partition::Partition& part() { return *engine_->partition(); }
  // The stored document, read again.
  partition::Partition stored() {
    EXPECT_TRUE(engine_->begin());
    return part();
  }

  std::string skill_json(int n, std::int64_t version = 1, bool deleted = false, std::string name = "Skill") {
    auto skill = sync::wire::CloudSkill::deserialize(
                     CloudStandIn::cloud_skill_json(id_of(n), me.accountID, id_of(1000 + n + 100 * static_cast<int>(version)),
                                                    version))
                     .value();
    skill.metadata.displayName = std::move(name);
    if (deleted) {
      skill.state = "deleted";
      skill.deletedAt = "2026-12-02T00:00:00Z";
      skill.restoreUntil = "2027-01-02T00:00:00Z";
    }
    std::string out;
    skill.serialize(out);
    return out;
  }
  sync::wire::CloudSkill skill_record(int n, std::int64_t version = 1, bool deleted = false) {
    return sync::wire::CloudSkill::deserialize(skill_json(n, version, deleted)).value();
  }
  // Puts the skill into the stand-in's library.
  void put_skill(int n, std::int64_t version = 1, bool deleted = false, std::string name = "Skill") {
    standin->put_cloud_skill(id_of(n), skill_json(n, version, deleted, std::move(name)));
  }
  partition::SkillState& map_skill(int n, std::int64_t base_version, bool enabled = true) {
    partition::SkillState state;
    state.cloudID = id_of(n);
    state.enabled = enabled;
    state.base = {base_version, base_version ? std::optional(id_of(1000 + n + 100 * static_cast<int>(base_version)))
                                             : std::nullopt};
    state.status = partition::SkillStatus::Installed;
    return part().mappings[id_of(n)] = state;
  }
  partition::PendingOperation& queue(int n, Kind kind, std::int64_t base_version, bool uncertain = false) {
    partition::PendingOperation op;
    op.id = id_of(5000 + static_cast<int>(part().queue.size()));
    if (kind != Kind::Ack) op.skillID = id_of(n);
    op.kind = kind;
    op.base = {base_version, base_version ? std::optional(id_of(1000 + n + 100 * static_cast<int>(base_version)))
                                          : std::nullopt};
    op.keys = {id_of(6000 + static_cast<int>(part().queue.size()))};
    op.uncertain = uncertain;
    part().queue.push_back(op);
    return part().queue.back();
  }
  std::vector<std::string> queries(std::string_view path) {
    std::vector<std::string> out;
    for (const auto& r : standin->requests())
      if (r.path == path) out.push_back(r.query);
    return out;
  }
  std::size_t skill_reads() {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r.path.starts_with("/api/native/v1/skills/");
    return n;
  }

};

TEST_F(SyncFeed, EveryPageIsCheckedBeforeAnyOfItIsStored) {
  const std::string start = standin->change_cursor(0);
  const std::string next = standin->change_cursor(7);
  put_skill(1, 3);
  const std::string refused = "protocol_violation: the service response could not be verified: ";
  const std::string group = id_of(900);
  auto deferred = [&](std::string_view sequence) { return event_json(sequence, "group.changed", group, group); };
  struct Case {
    const char* what;
    std::optional<std::string> last;  // the stored last sequence before the page
    std::string body;
    std::string outcome;
    std::string stored;  // the last sequence after, and the notifications and skill reads
  };
  const Case cases[] = {
      {"10 after 9", "9", changes_json({deferred("10")}, next), "ok", "10, 1 deferred, 0 read"},
      {"an empty last page", "9", changes_json({}, next), "ok", "9, 0 deferred, 0 read"},
      {"a leading zero", std::nullopt, changes_json({deferred("09")}, next), refused + "change sequence", "none"},
      {"9 after 10", "10", changes_json({deferred("9")}, next), refused + "change sequence", "10"},
      {"a repeat", std::nullopt, changes_json({deferred("5"), deferred("5")}, next), refused + "change sequence",
       "none"},
      {"21 digits", std::nullopt, changes_json({deferred("123456789012345678901")}, next),
       refused + "change sequence", "none"},
      {"an upper-case entity", std::nullopt,
       changes_json({event_json("1", "group.changed", "AAAAAAAA-3333-4333-8333-333333333333")}, next),
       refused + "change sequence", "none"},
      {"a group skill event", std::nullopt, changes_json({event_json("1", "skill.changed", id_of(7), group)}, next),
       "ok", "1, 1 deferred, 0 read"},
      {"an unknown kind", std::nullopt, changes_json({deferred("1"), event_json("2", "skill.renamed", id_of(1))}, next),
       refused + "unknown event kind skill.renamed", "none"},
      {"a record older than its event", std::nullopt,
       changes_json({event_json("1", "skill.changed", id_of(1), std::nullopt, 4)}, next), refused + "changed skill",
       "none"},
      {"a record as new as its event", std::nullopt,
       changes_json({event_json("1", "skill.changed", id_of(1), std::nullopt, 3)}, next), "ok",
       "1, 0 deferred, 1 read"},
      {"a skill event without version", std::nullopt,
       changes_json({event_json("1", "skill.deleted", id_of(1), std::nullopt, std::nullopt)}, next),
       refused + "event version", "none"},
      {"a short next cursor", std::nullopt, changes_json({}, "short"), refused + "change page", "none"},
      {"more without moving on", std::nullopt, changes_json({deferred("1")}, start, true), refused + "change page",
       "none"},
      {"no cursorExpiresAt", std::nullopt, "{\"events\":[],\"nextCursor\":\"" + next + "\",\"hasMore\":false}",
       refused + "response shape: missing field `cursorExpiresAt`", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(engine_->begin());
    part().cursor = start;
    part().lastSequence = c.last;
    part().deferred.clear();
    part().cloud.clear();
    ASSERT_TRUE(engine_->persist());
    standin->clear_log();
    standin->add_fault("GET", std::string(kChanges), 1, Fault::answer(ok(c.body)));
    const std::string got = coded_outcome(engine_->pull_changes());
    EXPECT_EQ(got.substr(0, std::min(got.size(), c.outcome.size())), c.outcome);
    const auto after = stored();
    if (c.outcome == "ok") {
      EXPECT_EQ(after.cursor, next);
      EXPECT_EQ(after.lastSequence.value_or("none") + ", " + std::to_string(after.deferred.size()) + " deferred, " +
                    std::to_string(skill_reads()) + " read",
                c.stored);
    } else {
      EXPECT_EQ(after.cursor, start);
      EXPECT_EQ(after.lastSequence.value_or("none"), c.stored);
      EXPECT_TRUE(after.deferred.empty() && after.cloud.empty());
    }
  }
  EXPECT_EQ(queries(kChanges), std::vector<std::string>{"cursor=" + start});

  // Notifications are kept whole, absent values as null.
  ASSERT_TRUE(engine_->begin());
  part().cursor = start;
  part().lastSequence.reset();
  standin->add_fault("GET", std::string(kChanges), 1,
                     Fault::answer(ok(changes_json({event_json("1", "skill.changed", id_of(7), group, std::nullopt)}, next))));
  ASSERT_EQ(coded_outcome(engine_->pull_changes()), "ok");
  EXPECT_EQ(json::write(stored().deferred.at(0)),
            "{\"entityId\":\"" + id_of(7) + "\",\"groupId\":\"" + group +
                "\",\"kind\":\"skill.changed\",\"sequence\":\"1\",\"version\":null}");

  // Without a usable cursor nothing is asked.
  standin->clear_log();
  for (const std::optional<std::string>& cursor : {std::optional<std::string>(), std::optional<std::string>("x")}) {
    ASSERT_TRUE(engine_->begin());
    part().cursor = cursor;
    EXPECT_EQ(coded_outcome(engine_->pull_changes()), refused + "no change cursor");
  }
  EXPECT_TRUE(standin->requests().empty());
}

TEST_F(SyncFeed, TheFeedStopsAfterAHundredPagesAndGoesOnFromThere) {
  standin->set_sync_page_size(1);
  for (int i = 0; i < 101; ++i) standin->add_event("group.changed", id_of(i), id_of(900));
  ASSERT_TRUE(engine_->begin());
  part().cursor = standin->change_cursor(0);
  EXPECT_EQ(coded_outcome(engine_->pull_changes()), "unavailable: temporarily unavailable: change page budget");
  auto after = stored();
  EXPECT_EQ(after.cursor, standin->change_cursor(100));
  EXPECT_EQ(after.lastSequence, "100");
  EXPECT_EQ(after.deferred.size(), 100u);
  EXPECT_EQ(queries(kChanges).size(), 100u);

  standin->clear_log();
  EXPECT_EQ(coded_outcome(engine_->pull_changes()), "ok");
  EXPECT_EQ(queries(kChanges), std::vector<std::string>{"cursor=" + standin->change_cursor(100)});
  after = stored();
  EXPECT_EQ(after.lastSequence, "101");
  EXPECT_EQ(after.cursor, standin->change_cursor(101));
}

TEST_F(SyncFeed, TheServicesFaultyPagesAreRefused) {
  const std::string refused = "protocol_violation: the service response could not be verified: change page";
  for (int i = 0; i < 101; ++i) standin->add_event("group.changed", id_of(i), id_of(900));
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string outcome;
  };
  const Case cases[] = {
      {"101 events", [&] { standin->set_sync_page_size(101); }, refused},
      {"a repeated cursor", [&] {
         standin->set_sync_page_size(50);
         standin->repeat_next_cursor();
       }, refused},
      {"an expired cursor", [&] { standin->expire_cursors(); }, "cursor_expired: the cursor expired (cursor_expired)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(engine_->begin());
    part().cursor = standin->change_cursor(0);
    ASSERT_TRUE(engine_->persist());
    c.fault();
    EXPECT_EQ(coded_outcome(engine_->pull_changes()), c.outcome);
    EXPECT_FALSE(stored().lastSequence);
  }
}

TEST_F(SyncFeed, CloudSkillRecordsReachTheirMappingsAndQueuedWork) {
  put_skill(1, 2, true);  // deleted
  put_skill(2, 2);        // active, with blocked work
  put_skill(3, 2, true);  // deleted, disabled here
  ASSERT_TRUE(engine_->begin());
  part().cursor = standin->change_cursor(0);
  for (int n : {1, 2}) map_skill(n, 1);
  map_skill(3, 1, false);
  queue(1, Kind::Content, 1);
  queue(1, Kind::Restore, 1);
  queue(1, Kind::Metadata, 1, true);
  queue(2, Kind::Content, 1).blocked = "revision_conflict";
  queue(3, Kind::Content, 1);
  ASSERT_TRUE(engine_->persist());
  standin->add_event("skill.deleted", id_of(1), std::nullopt, 2);
  standin->add_event("skill.changed", id_of(2), std::nullopt, 2);
  standin->add_event("skill.deleted", id_of(3), std::nullopt, 2);
  ASSERT_EQ(coded_outcome(engine_->pull_changes()), "ok");

  const auto after = stored();
  std::vector<std::string> blocked;
  for (const auto& op : after.queue)
    blocked.push_back(std::string(partition::to_string(op.kind)) + (op.uncertain ? " uncertain " : " ") +
                      op.blocked.value_or("-"));
  EXPECT_EQ(blocked, (std::vector<std::string>{"content cloud_deleted", "restore -", "metadata uncertain -",
                                               "content revision_conflict", "content -"}));
  EXPECT_EQ(after.mappings.at(id_of(1)).status, partition::SkillStatus::CloudDeleted);
  EXPECT_EQ(after.mappings.at(id_of(2)).status, partition::SkillStatus::Conflict);
  // A disabled skill only learns its desired revision.
  EXPECT_EQ(after.mappings.at(id_of(3)).status, partition::SkillStatus::Installed);
  for (int n : {1, 2, 3}) EXPECT_EQ(after.mappings.at(id_of(n)).desiredRevisionID, skill_record(n, 2).currentRevisionId);
  EXPECT_EQ(after.cloud.at(id_of(1)), skill_record(1, 2, true));
}

TEST_F(SyncFeed, PastTenThousandNotificationsTheOldestGo) {
  ASSERT_TRUE(engine_->begin());
  part().cursor = standin->change_cursor(0);
  for (int i = 1; i <= 10'000; ++i)
    part().deferred.push_back(
        sync::wire::Event{std::to_string(i), "group.changed", id_of(i), id_of(900), std::nullopt}.serialize());
  part().lastSequence = "10000";
  ASSERT_TRUE(engine_->persist());
  standin->add_fault("GET", std::string(kChanges), 1,
                     Fault::answer(ok(changes_json({event_json("10001", "conflict.changed", id_of(1))},
                                                   standin->change_cursor(1)))));
  ASSERT_EQ(coded_outcome(engine_->pull_changes()), "ok");
  const auto after = stored();
  ASSERT_EQ(after.deferred.size(), 10'000u);
  EXPECT_EQ(after.deferred.front().find("sequence")->as_string(), "2");
  EXPECT_EQ(after.deferred.back().find("sequence")->as_string(), "10001");
  EXPECT_TRUE(after.groups.continuityLost);
  EXPECT_EQ(after.lastSequence, "10001");
}

// --- Snapshot -------------------------------------------------------------------

TEST_F(SyncFeed, ASnapshotReplacesTheCloudViewThenTheFeedFollowsIt) {
  for (int n : {1, 2, 3}) put_skill(n);
  standin->add_event("group.changed", id_of(1), id_of(900));
  ASSERT_TRUE(engine_->begin());
  part().cloud[id_of(9)] = skill_record(9);  // gone from the cloud
  ASSERT_TRUE(engine_->persist());
  ASSERT_EQ(coded_outcome(engine_->pull_snapshot()), "ok");
  EXPECT_EQ(queries(kSnapshot), std::vector<std::string>{""});
  EXPECT_EQ(queries(kChanges), std::vector<std::string>{"cursor=" + standin->change_cursor(1)});
  auto after = stored();
  EXPECT_FALSE(after.needsSnapshot);
  EXPECT_FALSE(after.snapshot);
  EXPECT_TRUE(after.groups.continuityLost);
  std::map<std::string, sync::wire::CloudSkill> library;
  for (int n : {1, 2, 3}) library[id_of(n)] = skill_record(n);
  EXPECT_EQ(after.cloud, library);

  // A rename there arrives through the feed.
  put_skill(2, 2, false, "Renamed");
  standin->add_event("skill.changed", id_of(2), std::nullopt, 2);
  ASSERT_EQ(coded_outcome(engine_->pull_changes()), "ok");
  after = stored();
  EXPECT_EQ(after.cloud.at(id_of(2)).metadata.displayName, "Renamed");
  EXPECT_EQ(after.cloud.size(), 3u);
  EXPECT_EQ(after.lastSequence, "2");

  // Any revision of a skill it now knows comes back byte for byte.
  const std::string revision = after.cloud.at(id_of(2)).currentRevisionId;
  const auto folder = root / "revision";
  fs::create_directories(folder / "bin");
  testing::write_file(folder / "SKILL.md", "---\nname: renamed\ndescription: Renamed.\n---\nBody.\r\n");
  testing::write_file(folder / "bin" / "tool", std::string("\0\xff\n", 3));
  fs::permissions(folder / "bin" / "tool", fs::perms::owner_exec, fs::perm_options::add);
  ASSERT_TRUE(standin->seed_revision(id_of(2), revision, me.accountID, folder));
  auto bundle = engine_->revision_bundle(id_of(2), revision);
  ASSERT_TRUE(bundle) << bundle.error().text();
  EXPECT_EQ(bundle->hash(), zevaved_platform::read_bundle_dir(folder).value().hash());
}

TEST_F(SyncFeed, SnapshotPagesAreCheckedAcrossTheWholeSnapshot) {
  for (int n = 1; n <= 101; ++n) put_skill(n);
  const std::string refused = "protocol_violation: the service response could not be verified: ";
  auto page = [&](std::string id, std::string skills, std::string next, std::string change,
                  std::string expires = "2027-01-01T00:00:00Z") {
    return ok("{\"snapshotId\":\"" + id + "\",\"skills\":[" + skills +
              "],\"memberships\":[],\"subscriptions\":[],\"nextPageCursor\":" + next + ",\"changeCursor\":" + change +
              ",\"expiresAt\":\"" + expires + "\"}");
  };
  const std::string id = "5a5a5a5a-0000-4000-8000-000000000001";
  const std::string cursor = "\"" + std::string(40, 'c') + "\"";
  struct Case {
    const char* what;
    std::function<void()> fault;
    std::string outcome;
  };
  const Case cases[] = {
      {"both cursors", [&] { standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, "", cursor, cursor))); },
       refused + "snapshot page"},
      {"no cursor", [&] { standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, "", "null", "null"))); },
       refused + "snapshot page"},
      {"a short cursor", [&] { standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, "", "\"c\"", "null"))); },
       refused + "snapshot page"},
      {"an upper-case id",
       [&] { standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page("5A5A5A5A-0000-4000-8000-000000000001", "", cursor, "null"))); },
       refused + "snapshot page"},
      {"101 items", [&] { standin->set_sync_page_size(101); }, refused + "snapshot page"},
      {"another account's skill",
       [&] {
         standin->add_fault("GET", std::string(kSnapshot), 1,
                            Fault::answer(page(id, CloudStandIn::cloud_skill_json(id_of(1), id_of(999), id_of(2)), cursor, "null")));
       },
       refused + "skill " + id_of(1) + " is not a valid personal skill"},
      {"a skill twice", [&] { standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, skill_json(1) + "," + skill_json(1), cursor, "null"))); },
       refused + "snapshot skills"},
      {"a skill twice across pages",
       [&] {
         standin->set_sync_page_size(2);
         standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, skill_json(3), cursor, "null")));
         standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, skill_json(3), "\"" + std::string(40, 'd') + "\"", "null")));
       },
       refused + "snapshot skills"},
      {"another expiry",
       [&] {
         standin->set_sync_page_size(50);
         standin->add_fault("GET", std::string(kSnapshot), 1,
                            Fault::answer(page(id, "", "\"" + standin->snapshot_cursor(50) + "\"", "null", "2027-01-01T00:00:01Z")));
       },
       refused + "snapshot changed between pages"},
      {"a repeated cursor",
       [&] {
         standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, "", cursor, "null")));
         standin->add_fault("GET", std::string(kSnapshot), 1, Fault::answer(page(id, "", cursor, "null")));
       },
       refused + "snapshot cursor repeated"},
      {"the service repeating its cursor",
       [&] {
         standin->set_sync_page_size(40);
         standin->add_fault("GET", std::string(kSnapshot), 1,
                            Fault::answer(page(id, "", "\"" + standin->snapshot_cursor(40) + "\"", "null")));
         standin->repeat_next_cursor();
       },
       refused + "snapshot cursor repeated"},
      // Last: the stand-in's snapshot keeps its new id.
      {"another snapshot id",
       [&] {
         standin->set_sync_page_size(50);
         standin->add_fault("GET", std::string(kSnapshot), 1,
                            Fault::answer(page(id, "", "\"" + standin->snapshot_cursor(50) + "\"", "null")));
         standin->change_snapshot_id();
       },
       refused + "snapshot changed between pages"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(engine_->begin());
    part().snapshot.reset();
    ASSERT_TRUE(engine_->persist());
    standin->set_sync_page_size(100);
    standin->clear_log();
    c.fault();
    EXPECT_EQ(coded_outcome(engine_->pull_snapshot()), c.outcome);
    EXPECT_TRUE(stored().needsSnapshot);
  }

  // 100 items a page are a page; an expired page cursor drops what was staged.
  ASSERT_TRUE(engine_->begin());
  part().snapshot.reset();
  ASSERT_TRUE(engine_->persist());
  standin->set_sync_page_size(100);
  standin->clear_log();
  standin->add_fault("GET", std::string(kSnapshot), 1,
                     Fault::answer(CloudStandIn::refusal(410, "cursor_expired", "the cursor expired")));
  EXPECT_EQ(coded_outcome(engine_->pull_snapshot()), "cursor_expired: the cursor expired (cursor_expired)");
  ASSERT_TRUE(engine_->begin());
  part().snapshot.emplace();
  part().snapshot->id = id;
  part().snapshot->expiresAt = "2027-01-01T00:00:00Z";
  part().snapshot->next = std::string(40, 'c');
  ASSERT_TRUE(engine_->persist());
  standin->add_fault("GET", std::string(kSnapshot), 1,
                     Fault::answer(CloudStandIn::refusal(410, "cursor_expired", "the cursor expired")));
  EXPECT_EQ(coded_outcome(engine_->pull_snapshot()), "cursor_expired: the cursor expired (cursor_expired)");
  EXPECT_FALSE(stored().snapshot);
  ASSERT_EQ(coded_outcome(engine_->pull_snapshot()), "ok");
  EXPECT_EQ(stored().cloud.size(), 101u);

  // The change cursor expiring right after adoption asks for a snapshot again.
  ASSERT_TRUE(engine_->begin());
  part().needsSnapshot = true;
  ASSERT_TRUE(engine_->persist());
  standin->add_fault("GET", std::string(kChanges), 1,
                     Fault::answer(CloudStandIn::refusal(410, "cursor_expired", "the cursor expired")));
  EXPECT_EQ(coded_outcome(engine_->pull_snapshot()), "cursor_expired: the cursor expired (cursor_expired)");
  EXPECT_TRUE(stored().needsSnapshot);
  EXPECT_EQ(stored().cloud.size(), 101u);
}

TEST_F(SyncFeed, AdoptionReviewsQueuedWorkAndSkillsAgainstTheSnapshot) {
  put_skill(1, 2);        // moved on since the queued upload's base
  put_skill(2, 1, true);  // deleted at the restore's base
  put_skill(3, 1);        // unchanged
  ASSERT_TRUE(engine_->begin());
  for (int n : {1, 2, 3, 4, 5}) map_skill(n, n == 5 ? 0 : 1);
  queue(1, Kind::Content, 1);
  queue(2, Kind::Restore, 1);
  queue(2, Kind::Content, 1);
  queue(3, Kind::Metadata, 1);
  queue(0, Kind::Ack, 0);
  queue(4, Kind::Content, 1);
  queue(5, Kind::Content, 0);
  queue(1, Kind::Metadata, 1, true);
  ASSERT_TRUE(engine_->persist());
  ASSERT_EQ(coded_outcome(engine_->pull_snapshot()), "ok");

  const auto after = stored();
  std::vector<std::string> queued;
  for (const auto& op : after.queue)
    queued.push_back(op.skillID->substr(0, 8) + " " + std::string(partition::to_string(op.kind)) + " " +
                     op.blocked.value_or("-"));
  EXPECT_EQ(queued, (std::vector<std::string>{
                        "00000001 content snapshot_requires_review",
                        "00000002 restore -",
                        "00000002 content cloud_deleted",
                        "00000003 metadata -",
                        "00000004 content snapshot_requires_review",
                        "00000005 content -",
                        "00000001 metadata -",
                    }));
  EXPECT_EQ(after.mappings.at(id_of(1)).status, partition::SkillStatus::Conflict);
  EXPECT_EQ(after.mappings.at(id_of(2)).status, partition::SkillStatus::CloudDeleted);
  EXPECT_EQ(after.mappings.at(id_of(3)).status, partition::SkillStatus::Installed);
  EXPECT_EQ(after.mappings.at(id_of(4)).status, partition::SkillStatus::RecoveryRequired);
  EXPECT_EQ(after.mappings.at(id_of(4)).failureCode, "absent_from_snapshot");
  EXPECT_EQ(after.mappings.at(id_of(5)).status, partition::SkillStatus::Installed);
  EXPECT_FALSE(after.mappings.at(id_of(5)).failureCode);
}

TEST_F(SyncFeed, AKilledSnapshotResumesFromItsStoredCursor) {
  for (int n = 1; n <= 4; ++n) put_skill(n);
  standin->set_sync_page_size(1);
  engine_.reset();
  const pid_t pid = fork();
  if (pid == 0) {
    ::setenv("ZEVAVED_TEST_CRASH_AT", "snapshot-page-stored:2", 1);
    open_engine();
    (void)engine_->pull_snapshot();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_EQ(queries(kSnapshot).size(), 2u);

  open_engine();
  const auto staged = stored().snapshot;
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->skills.size(), 2u);
  standin->clear_log();
  ASSERT_EQ(coded_outcome(engine_->pull_snapshot()), "ok");
  const auto asked = queries(kSnapshot);
  EXPECT_EQ(staged->next, standin->snapshot_cursor(2));
  EXPECT_EQ(asked, (std::vector<std::string>{"cursor=" + standin->snapshot_cursor(2), "cursor=" + standin->snapshot_cursor(3)}));
  EXPECT_EQ(stored().cloud.size(), 4u);
}

}  // namespace
}  // namespace zevaved_host::service::sync_feed_test

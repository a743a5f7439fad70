// The group directory, a group's detail, and subscribing and unsubscribing
// against the cloud stand-in: which path each list asks for, the cursor the
// request carries, the page envelope and the listing budgets, the detail's
// checks, and what the subscribe and unsubscribe writes queue.
#include <gtest/gtest.h>

#include <functional>
#include <ranges>
#include <set>

#include "group_fixture.h"
#include "zevaved_core/sync/group_directory.h"

namespace zevaved_host::testing {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_core::sync::SyncError;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

const std::string kUnverified = "protocol_violation the service response could not be verified: ";
const std::string kUpperCollection = "C0C0C0C0-0000-4000-8000-000000000001";

template <class T>
std::string outcome_of(const std::expected<T, SyncError>& r) {
  return r ? std::string("ok") : r.error().code() + " " + r.error().text();
}

// The query's parameters, whatever their order.
std::set<std::string> params(std::string_view query) {
  std::set<std::string> out;
  for (const auto part : std::views::split(query, '&')) out.emplace(part.begin(), part.end());
  return out;
}

Fault answer(std::string body) { return Fault::answer(Reply{200, "application/json", {}, std::move(body)}); }

class GroupDirectory : public GroupSync {
 public:
  // The requests the stand-in saw for this path below the API, in order.
  std::vector<zevaved_testsupport::LoggedRequest> sent(const std::string& path) {
    std::vector<zevaved_testsupport::LoggedRequest> out;
    for (auto& r : standin->requests())
      if (r.path == kGroupApi + path) out.push_back(std::move(r));
    return out;
  }
  std::size_t group_requests() {
    std::size_t n = 0;
    for (const auto& r : standin->requests()) n += r.path.starts_with(kGroupApi + "/groups") ||
                                                   r.path.starts_with(kGroupApi + "/account/memberships");
    return n;
  }
};

TEST_F(GroupDirectory, EachResourceAsksForItsPathAndRefusesMissingIds) {
  const std::string col = collection_id(1);
  standin->put_group(kGroupA, "Team");
  standin->put_collection(kGroupA, col, "Writing");
  struct Case {
    const char* resource;
    std::optional<std::string> group, collection;
    std::string outcome;
    std::optional<std::string> path;  // asked for; none: nothing sent
  };
  const Case cases[] = {
      {"memberships", std::nullopt, std::nullopt, "ok", "/account/memberships"},
      {"groups", kGroupA, col, "ok", "/groups"},
      {"collections", kGroupA, col, "ok", "/groups/" + kGroupA + "/collections"},
      {"releases", kGroupA, col, "ok", "/groups/" + kGroupA + "/collections/" + col + "/releases"},
      {"collections", std::nullopt, std::nullopt, kUnverified + "unknown directory resource", std::nullopt},
      {"collections", "A0A0A0A0-0000-4000-8000-000000000001", std::nullopt,
       kUnverified + "unknown directory resource", std::nullopt},
      {"releases", kGroupA, std::nullopt, kUnverified + "unknown directory resource", std::nullopt},
      {"releases", kGroupA, kUpperCollection, kUnverified + "invalid group or collection", std::nullopt},
      {"shares", kGroupA, col, kUnverified + "unknown directory resource", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.resource) + " " + c.group.value_or("-") + " " + c.collection.value_or("-"));
    standin->clear_log();
    EXPECT_EQ(outcome_of(groups::group_directory_of(engine(), c.resource, c.group, c.collection, std::nullopt)),
              c.outcome);
    if (!c.path) {
      EXPECT_EQ(group_requests(), 0u);
      continue;
    }
    const auto requests = sent(*c.path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(params(requests[0].query), std::set<std::string>{"limit=100"});
  }
}

TEST_F(GroupDirectory, TheRequestsOwnCursorIsCheckedBeforeAnythingIsSent) {
  struct Case {
    std::string cursor;
    bool sent;
  };
  const Case cases[] = {
      {std::string(31, 'a'), false},
      {std::string(2049, 'a'), false},
      {std::string(31, 'a') + "=", false},
      {"+" + std::string(31, 'a'), false},
      {std::string(32, 'a'), true},
      {std::string(2046, 'Z') + "-_", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor.size());
    standin->clear_log();
    auto page = groups::group_directory_of(engine(), "groups", std::nullopt, std::nullopt, c.cursor);
    if (!c.sent) {
      EXPECT_EQ(outcome_of(page), kUnverified + "cursor");
      EXPECT_EQ(group_requests(), 0u);
      continue;
    }
    // The stand-in never handed these out: its refusal shows they went.
    EXPECT_EQ(page ? "" : page.error().code(), "invalid_cursor");
    const auto requests = sent("/groups");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(params(requests[0].query), (std::set<std::string>{"limit=100", "cursor=" + c.cursor}));
  }
}

TEST_F(GroupDirectory, APageIsAnObjectWithItemsAndNextCursorAndItsItemsPassThrough) {
  const std::string next(32, 'n');
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;  // "ok", or the start of the failure
  };
  const Case cases[] = {
      {"the last page", R"({"items":[],"nextCursor":null})", "ok"},
      {"extra members", R"({"total":3,"items":[1,"a",{"x":null}],"nextCursor":")" + next + R"(","more":{}})", "ok"},
      {"no nextCursor", R"({"items":[]})", kUnverified + "page omits nextCursor"},
      {"an array", R"([])", kUnverified + "page is not an object"},
      {"no items", R"({"nextCursor":null})", kUnverified + "page: "},
      {"items not an array", R"({"items":{},"nextCursor":null})", kUnverified + "page: "},
      {"a numeric cursor", R"({"items":[],"nextCursor":7})", kUnverified + "page: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->add_fault("GET", kGroupApi + "/groups", 1, answer(c.body));
    auto page = groups::group_directory_of(engine(), "groups", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_TRUE(outcome_of(page).starts_with(c.outcome)) << outcome_of(page);
    if (c.outcome != "ok" || !page) continue;
    const json::Value served = json::parse(c.body).value();
    EXPECT_EQ(json::Value(page->items), *served.find("items"));
    EXPECT_EQ(page->nextCursor, served.find("nextCursor")->is_null() ? std::nullopt : std::optional(next));
  }

  // A page of 100 items is taken, one of 101 is not.
  for (const std::size_t count : {100u, 101u}) {
    std::string items;
    for (std::size_t i = 0; i < count; ++i) items += (i ? ",{\"n\":" : "{\"n\":") + std::to_string(i) + "}";
    standin->add_fault("GET", kGroupApi + "/groups", 1, answer(R"({"items":[)" + items + R"(],"nextCursor":null})"));
    auto page = groups::group_directory_of(engine(), "groups", std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(outcome_of(page), count == 100 ? "ok" : kUnverified + "directory page") << count;
  }
}

TEST_F(GroupDirectory, AWholeListingStaysWithinItsItemAndPageBudgets) {
  using PF = CloudStandIn::GroupPageFault;
  // The stand-in's padding only grows: the cases run from the smallest list.
  struct Case {
    const char* name;
    std::size_t groups;  // listed at least
    std::size_t page_size;
    PF fault;
    std::string outcome;
    std::size_t items;     // on success
    std::size_t requests;  // pages asked for
  };
  const Case cases[] = {
      {"one page", 3, 100, PF::None, "ok", 3, 1},
      {"three pages", 3, 1, PF::None, "ok", 3, 3},
      {"pages with extra members", 3, 2, PF::ExtraMembers, "ok", 3, 2},
      {"a page without nextCursor", 3, 100, PF::NoNextCursor, kUnverified + "page omits nextCursor", 0, 1},
      {"a page of 101 items", 3, 100, PF::TooManyItems, kUnverified + "directory page", 0, 1},
      {"a repeated next cursor", 3, 1, PF::RepeatedCursor, kUnverified + "directory cursor repeated", 0, 2},
      {"a malformed next cursor", 3, 1, PF::BadCursor, kUnverified + "cursor", 0, 1},
      {"100 empty pages, each with a fresh cursor", 3, 100, PF::EndlessPages,
       "unavailable temporarily unavailable: directory page budget", 0, 100},
      {"1,000 items in ten pages", 1000, 100, PF::None, "ok", 1000, 10},
      {"an eleventh page of one item", 1001, 100, PF::None, kUnverified + "directory exceeds 1,000 items", 0, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->pad_groups(c.groups);
    standin->set_group_page_size(c.page_size);
    standin->set_group_page_fault(c.fault);
    standin->clear_log();
    auto all = groups::group_directory_all(engine(), "groups", std::nullopt);
    EXPECT_EQ(outcome_of(all), c.outcome);
    if (all) {
      EXPECT_EQ(all->size(), c.items);
    }
    EXPECT_EQ(sent("/groups").size(), c.requests);
  }
  standin->set_group_page_fault(PF::None);
  // Without a collection id, a whole listing of releases is never asked for.
  standin->clear_log();
  EXPECT_EQ(outcome_of(groups::group_directory_all(engine(), "releases", kGroupA)),
            kUnverified + "unknown directory resource");
  EXPECT_EQ(group_requests(), 0u);
}

TEST_F(GroupDirectory, AMoveOfTheGenerationDuringAPageDiscardsIt) {
  standin->pad_groups(2);
  standin->during("GET", kGroupApi + "/groups", [this] { generation->fetch_add(1); });
  EXPECT_EQ(outcome_of(groups::group_directory_all(engine(), "groups", std::nullopt)), "paused sync is paused");
  standin->during("GET", kGroupApi + "/groups/" + kGroupA, [this] { generation->fetch_add(1); });
  standin->put_group(kGroupA, "Team");
  EXPECT_EQ(outcome_of(groups::group_detail(engine(), kGroupA)), "paused sync is paused");
}

TEST_F(GroupDirectory, TheDetailIsCheckedForItsIdAndVisibilityAndReturnedWhole) {
  using DF = CloudStandIn::GroupDetailFault;
  standin->put_group(kGroupA, "Team", "public");
  struct Case {
    const char* name;
    DF fault;
    std::string outcome;
  };
  const Case cases[] = {
      {"as served", DF::None, "ok"},
      {"with an eighth member", DF::ExtraMember, "ok"},
      {"visibility \"Public\"", DF::CapitalisedVisibility, kUnverified + "group detail"},
      {"no visibility", DF::NoVisibility, kUnverified + "group detail"},
      {"another group's id", DF::OtherGroupId, kUnverified + "group detail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin->set_group_detail_fault(c.fault);
    auto detail = groups::group_detail(engine(), kGroupA);
    EXPECT_EQ(outcome_of(detail), c.outcome);
    if (!detail) continue;
    EXPECT_EQ(detail->find("name")->as_string(), "Team");
    EXPECT_EQ(detail->find("visibility")->as_string(), "public");
    EXPECT_EQ(detail->find("memberCount") != nullptr, c.fault == DF::ExtraMember);
  }

  // A detail missing any one of its seven members is refused.
  for (const char* member :
       {"groupId", "version", "name", "description", "visibility", "ownerAttribution", "createdAt"}) {
    json::Value body = json::Value::object();
    for (const char* each :
         {"groupId", "version", "name", "description", "visibility", "ownerAttribution", "createdAt"})
      if (std::string_view(each) != member)
        body.add(each, std::string_view(each) == "groupId" ? kGroupA : std::string("private"));
    standin->add_fault("GET", kGroupApi + "/groups/" + kGroupA, 1, answer(json::write(body)));
    EXPECT_EQ(outcome_of(groups::group_detail(engine(), kGroupA)), kUnverified + "group detail") << member;
  }

  // The id is checked before the gate; an unknown group is the service's.
  engine().set_groups_available(false);
  standin->clear_log();
  EXPECT_EQ(outcome_of(groups::group_detail(engine(), kUpperCollection)), kUnverified + "group");
  EXPECT_EQ(outcome_of(groups::group_detail(engine(), kGroupB)),
            "unavailable temporarily unavailable: groups are not available on this service");
  EXPECT_EQ(group_requests(), 0u);
  engine().set_groups_available(true);
  EXPECT_EQ(groups::group_detail(engine(), kGroupB).error().code(), "not_found");
}

TEST_F(GroupDirectory, ARefusedAccountGetsForbiddenForEveryGroupRead) {
  standin->put_group(kGroupA, "Team");
  standin->refuse_group_calls(true);
  EXPECT_EQ(groups::group_directory_all(engine(), "memberships", std::nullopt).error().code(), "forbidden");
  EXPECT_EQ(groups::group_directory_of(engine(), "collections", kGroupA, std::nullopt, std::nullopt).error().code(),
            "forbidden");
  EXPECT_EQ(groups::group_detail(engine(), kGroupA).error().code(), "forbidden");
  standin->refuse_group_calls(false);
  auto memberships = groups::group_directory_all(engine(), "memberships", std::nullopt);
  ASSERT_TRUE(memberships) << memberships.error().text();
  ASSERT_EQ(memberships->size(), 1u);
  EXPECT_EQ((*memberships)[0].find("groupId")->as_string(), kGroupA);
}

TEST_F(GroupDirectory, AReleasePublishedAtTheServiceListsItsGroupAndCollection) {
  const std::string col = collection_id(4);
  const std::filesystem::path folder = root / "published" / "notes";
  seed_notes_skill(*standin, folder, "f0f0f0f0-0000-4000-8000-000000000001", {}, me.accountID);
  ASSERT_TRUE(standin->publish_folder_release(
      kGroupB, col, kRelease1,
      {{"f0f0f0f0-0000-4000-8000-000000000001", "f1f1f1f1-0000-4000-8000-000000000001", "notes", folder}}));
  // A release made from the group's shares lists its group too; the account
  // belongs to both (the directory's group list holds public groups only).
  ASSERT_TRUE(standin->publish_collection_release(kGroupA, collection_id(5), kRelease2, {}));
  auto listed = groups::group_directory_all(engine(), "memberships", std::nullopt);
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].find("groupId")->as_string(), kGroupA);
  EXPECT_EQ((*listed)[1].find("groupId")->as_string(), kGroupB);
  auto collections = groups::group_directory_all(engine(), "collections", kGroupB);
  ASSERT_TRUE(collections) << collections.error().text();
  ASSERT_EQ(collections->size(), 1u);
  EXPECT_EQ((*collections)[0].find("collectionId")->as_string(), col);
  EXPECT_EQ((*collections)[0].find("currentReleaseId")->as_string(), kRelease1);
  auto releases = groups::group_directory_of(engine(), "releases", kGroupB, col, std::nullopt);
  ASSERT_TRUE(releases) << releases.error().text();
  ASSERT_EQ(releases->items.size(), 1u);
  EXPECT_EQ(releases->items[0].find("releaseId")->as_string(), kRelease1);
  EXPECT_FALSE(releases->nextCursor);
}

// --- Subscribing and unsubscribing ----------------------------------------------

class GroupSubscribe : public GroupSync {
 public:
  // A review of `release` of the collection, made for this account and
  // device.
  groups::ReleaseContent review(const std::string& collection, const std::string& release = kRelease2) {
    groups::ReleaseContent content;
    content.account = me;
    content.key = {kGroupA, collection};
    content.release.releaseId = release;
    content.release.groupId = kGroupA;
    content.release.collectionId = collection;
    content.release.sequence = 2;
    content.release.entries = {{"f0f0f0f0-0000-4000-8000-000000000001", "f1f1f1f1-0000-4000-8000-000000000001",
                                "notes"}};
    content.release.notes = "Second";
    content.release.publishedAt = "2026-12-02T00:00:00Z";
    content.release.reviewId = "f2f2f2f2-0000-4000-8000-000000000001";
    return content;
  }
  std::string subscribe(const groups::ReleaseContent& content, std::int64_t version) {
    auto id = groups::subscribe_to_collection(engine(), content, version);
    return id ? "ok" : id.error().code() + " " + id.error().text();
  }
  std::string unsubscribe(const std::string& collection) {
    auto id = groups::unsubscribe_from_collection(engine(), {kGroupA, collection});
    return id ? "ok" : id.error().code() + " " + id.error().text();
  }
};

const std::string kForeignReview = "local_conflict local conflict: the review belongs to another account";

TEST_F(GroupSubscribe, OnlyAReviewOfThisAccountAndDeviceAtAnAcceptedVersionIsQueued) {
  struct Case {
    const char* name;
    std::function<void(groups::ReleaseContent&)> change;
    std::int64_t version;
    std::string outcome;
  };
  const Case cases[] = {
      {"version 0", nullptr, 0, "ok"},
      {"version 2147483646", nullptr, 2147483646, "ok"},
      {"version 2147483647", nullptr, 2147483647, kForeignReview},
      {"version -1", nullptr, -1, kForeignReview},
      {"another account", [](auto& r) { r.account.accountID = "99999999-0000-4000-8000-000000000001"; }, 1,
       kForeignReview},
      {"another device", [](auto& r) { r.account.deviceID = "99999999-0000-4000-8000-000000000002"; }, 1,
       kForeignReview},
      {"a release of another collection", [](auto& r) { r.release.collectionId = collection_id(9); }, 1,
       kUnverified + "release"},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    groups::ReleaseContent content = review(collection_id(++n));
    if (c.change) c.change(content);
    const std::string before = stored();
    EXPECT_EQ(subscribe(content, c.version), c.outcome);
    ASSERT_TRUE(engine().begin());  // what was stored
    const bool queued = std::ranges::any_of(state().queue, [&](const groups::GroupOperation& op) {
      return op.key == content.key && op.kind == "subscribe";
    });
    EXPECT_EQ(queued, c.outcome == "ok");
    if (c.outcome != "ok") {
      EXPECT_EQ(stored(), before);
    }
  }
}

TEST_F(GroupSubscribe, TheBodyAsksForTheReviewedReleaseAndASecondWriteWaits) {
  const std::string col = collection_id(1);
  // The collection's current release has moved on since the review.
  local(kGroupA, col, 3, kRelease1);
  ASSERT_TRUE(engine().persist());
  auto id = groups::subscribe_to_collection(engine(), review(col, kRelease2), 3);
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(subscribe(review(col, kRelease2), 3), "busy sync is busy; try again");

  ASSERT_TRUE(engine().begin());
  ASSERT_EQ(state().queue.size(), 1u);
  const groups::GroupOperation& op = state().queue[0];
  EXPECT_EQ(op.id, *id);
  EXPECT_EQ(op.kind, "subscribe");
  EXPECT_EQ(json::write(op.body), subscribe_body(3, kRelease2));
  EXPECT_EQ(state().collections.at(kGroupA + "/" + col).subscription.desiredReleaseId, kRelease1);
}

TEST_F(GroupSubscribe, UnsubscribingStopsTheCollectionAndQueuesItsKeptVersion) {
  const std::string waiting = collection_id(1), stopped = collection_id(2), unknown = collection_id(3);
  local(kGroupA, waiting, 5).approved = true;
  local(kGroupA, stopped, 7).status = "stopped";
  ASSERT_TRUE(engine().persist());
  const std::string subscribe_id = queue(kGroupA, waiting, "subscribe", subscribe_body(5));

  // Never reconciled here: nothing stops, nothing is queued.
  const std::string before = stored();
  EXPECT_EQ(unsubscribe(unknown), "local_conflict local conflict: not subscribed here");
  EXPECT_EQ(stored(), before);

  // An install awaiting recovery holds the stop back.
  auto& db = engine().engine().db();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = OFF; INSERT INTO operations (op_id, review_id, root_path, "
                      "root_identity, name, bundle_hash, txn, phase, created_at, updated_at) VALUES ('op-1', 'r', "
                      "'/x', '-', 'n', 'h', 't', 'staged', 1, 1); PRAGMA foreign_keys = ON"));
  EXPECT_TRUE(unsubscribe(waiting).starts_with("recovery_required ")) << unsubscribe(waiting);
  EXPECT_EQ(stored(), before);
  ASSERT_TRUE(db.exec("DELETE FROM operations"));

  struct Case {
    std::string collection;
    std::int64_t version;
  };
  for (const Case& c : {Case{waiting, 5}, Case{stopped, 7}}) {
    SCOPED_TRACE(c.collection);
    EXPECT_EQ(unsubscribe(c.collection), "ok");
    ASSERT_TRUE(engine().begin());
    const groups::LocalCollection& after = state().collections.at(kGroupA + "/" + c.collection);
    EXPECT_EQ(after.status, "stopped");
    EXPECT_FALSE(after.approved);
    EXPECT_EQ(after.subscription.version, c.version);
    const auto op = std::ranges::find_if(state().queue, [&](const groups::GroupOperation& o) {
      return o.key.collectionId == c.collection;
    });
    ASSERT_NE(op, state().queue.end());
    EXPECT_EQ(op->kind, "unsubscribe");
    EXPECT_EQ(json::write(op->body), R"({"expectedVersion":)" + std::to_string(c.version) + "}");
  }
  // The subscribe that was waiting was retired by the stop.
  ASSERT_TRUE(retained(subscribe_id));
  EXPECT_EQ(retained(subscribe_id)->blocked, "subscription_stopped");
  EXPECT_EQ(state().queue.size(), 2u);
}

}  // namespace
}  // namespace zevaved_host::testing

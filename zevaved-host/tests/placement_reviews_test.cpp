// Placement and collection reviews against the cloud stand-in: what a review
// refuses before anything is written (no subscription, no usable current
// release, a pause during the refresh), that approval proves the reviewed
// subscription still holds, and a reviewed release written into a new
// folder and later updated in place.
#include <gtest/gtest.h>

#include <functional>

#include "group_fixture.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_host::testing::placement_reviews_test {
namespace {

namespace json = zevaved_contracts::json;
using zevaved_core::sync::SyncError;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

const std::string kSubscriptions = kGroupApi + "/account/subscriptions";

class PlacementReviews : public GroupSync {
 public:
  template <class T>
  static std::string result(const std::expected<T, SyncError>& r) {
    return r ? std::string("ok") : r.error().code() + " " + r.error().text();
  }
  // The collection record the stand-in answers next for the collection.
  void answer_collection(const std::string& collection, const std::string& body) {
    standin->add_fault("GET", kGroupApi + "/groups/" + kGroupA + "/collections/" + collection, 1,
                       Fault::answer(Reply{200, "application/json", {}, body}));
  }
  static std::string record(const std::string& collection, std::int64_t version, const std::string& current) {
    return R"({"collectionId":")" + collection + R"(","groupId":")" + kGroupA + R"(","name":"Tools","version":)" +
           std::to_string(version) + R"(,"currentReleaseId":)" + current + "}";
  }
};

TEST_F(PlacementReviews, APlacementReviewNeedsASubscriptionTheServiceStillLists) {
  const std::string c = collection_id(1);
  struct Case {
    const char* name;
    std::function<void(PlacementReviews&)> arrange;
    std::string outcome;  // a prefix of the outcome
  };
  const std::string subscribe_first = "local_conflict local conflict: subscribe to this collection first";
  const Case cases[] = {
      {"subscribed nowhere", {}, subscribe_first},
      {"kept here, no longer listed by the service",
       [c](PlacementReviews& t) {
         t.local(kGroupA, c);
         ASSERT_TRUE(t.engine().persist());
       },
       subscribe_first},
      {"a pause while the subscriptions are read",
       [c](PlacementReviews& t) {
         t.standin->put_subscription(t.me.accountID, kGroupA, c, kRelease1);
         t.standin->during("GET", kSubscriptions, [&t] { ++*t.generation; });
       },
       "paused sync is paused"},
      {"groups turned off", [](PlacementReviews& t) { t.engine().set_groups_available(false); },
       "unavailable temporarily unavailable: groups are not available on this service"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    state() = {};
    engine().partition()->subscriptions.clear();
    ASSERT_TRUE(engine().persist());
    if (k.arrange) k.arrange(*this);
    const std::string before = stored();
    auto review = groups::review_placement(engine(), {kGroupA, c}, (root / "placed").string(), {});
    EXPECT_EQ(result(review).substr(0, k.outcome.size()), k.outcome) << result(review);
    if (k.outcome.starts_with("paused")) {
      EXPECT_EQ(stored(), before) << "nothing partial is stored";
    }
    EXPECT_FALSE(std::filesystem::exists(root / "placed"));
    engine().set_groups_available(true);
  }
}

TEST_F(PlacementReviews, ACollectionReviewNeedsAUsableCurrentRelease) {
  const std::string c = collection_id(2);
  const std::string none = "local_conflict local conflict: this collection has no current release";
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;  // a prefix
  };
  const Case cases[] = {
      {"version 0", record(c, 0, "\"" + kRelease1 + "\""), none},
      {"an upper-case current release", record(c, 3, "\"E1E1E1E1-0000-4000-8000-000000000001\""), none},
      {"no current release", record(c, 3, "null"), none},
      {"another collection's record", record(collection_id(3), 3, "\"" + kRelease1 + "\""), none},
      {"a record that does not read", R"({"collectionId":")" + c + R"(","groupId":")" + kGroupA +
                                          R"(","version":"3"})",
       "protocol_violation the service response could not be verified: response shape: "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    answer_collection(c, k.body);
    const std::size_t requests = standin->requests().size();
    auto review = groups::review_collection(engine(), {kGroupA, c});
    EXPECT_EQ(result(review).substr(0, k.outcome.size()), k.outcome) << result(review);
    EXPECT_EQ(standin->requests().size(), requests + 1) << "no release is asked for";
  }
}

TEST_F(PlacementReviews, ApprovalProvesTheReviewedSubscriptionStillHolds) {
  const std::string c = collection_id(4);
  standin->put_subscription(me.accountID, kGroupA, c, kRelease1);
  ASSERT_EQ(outcome(groups::refresh_subscriptions(engine())), "ok");
  // A review as the placement review would have made it for that
  // subscription; approval refuses before anything of it is used.
  groups::PlacementReview review;
  review.release.account = me;
  review.release.key = {kGroupA, c};
  review.subscription = state().collections.at(kGroupA + "/" + c).subscription;
  review.destination = (root / "placed").string();

  struct Case {
    const char* name;
    std::function<void(PlacementReviews&, groups::PlacementReview&)> arrange;
    std::string outcome;
  };
  const Case cases[] = {
      {"the desired release moved on",
       [c](PlacementReviews& t, groups::PlacementReview&) {
         ASSERT_TRUE(t.standin->move_desired_release(kGroupA, c, kRelease2));
       },
       "local_conflict local conflict: the subscription changed; review again"},
      {"reviewed for another device",
       [](PlacementReviews&, groups::PlacementReview& r) { r.release.account.deviceID = kRelease2; },
       "account_mismatch this belongs to a different account or device"},
      {"the collection is gone here",
       [](PlacementReviews&, groups::PlacementReview& r) { r.release.key = {kGroupA, collection_id(5)}; },
       "local_conflict local conflict: the subscription changed; review again"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    groups::PlacementReview changed = review;
    k.arrange(*this, changed);
    const std::size_t requests = standin->requests().size();
    EXPECT_EQ(outcome(groups::approve_placement(engine(), changed)), k.outcome);
    EXPECT_FALSE(std::filesystem::exists(root / "placed"));
    if (k.outcome.starts_with("account_mismatch")) {
      EXPECT_EQ(standin->requests().size(), requests) << "nothing is asked of the service";
    }
  }
}

TEST_F(PlacementReviews, AReviewedReleaseIsPlacedAsReviewedAndLaterUpdatedInPlaceButNeverOverAnEdit) {
  namespace fs = std::filesystem;
  const std::string c = collection_id(6);
  const groups::CollectionKey key{kGroupA, c};
  const std::string kAlpha = "a1a1a1a1-0000-4000-8000-000000000001";
  const std::string kBeta = "b2b2b2b2-0000-4000-8000-000000000002";
  const std::string kRelease3 = "e3e3e3e3-0000-4000-8000-000000000003";
  const fs::path placed = root / "placed";
  // Publishes the next release of alpha and beta, each folder's notes
  // saying which release it belongs to.
  std::int64_t version = 1;  // the subscription's
  auto publish = [&](const std::string& release, const std::string& alpha_notes, const std::string& beta_notes) {
    std::vector<zevaved_testsupport::CloudStandIn::ReleaseSkill> skills;
    for (const auto& [id, name, notes] : {std::tuple{kAlpha, "alpha", alpha_notes}, {kBeta, "beta", beta_notes}}) {
      const fs::path folder = root / "src" / release / name;
      fs::create_directories(folder / "ref");
      write_file(folder / "SKILL.md", "---\nname: " + std::string(name) + "\ndescription: Tool\n---\nBody\n");
      write_file(folder / "ref/notes.txt", notes);
      skills.push_back({id, "d0d0d0d0-0000-4000-8000-" + release.substr(24), name, folder, {}, {}});
    }
    auto published = standin->publish_folder_release(kGroupA, c, release, std::move(skills));
    ASSERT_TRUE(published) << published.error();
    // The feed's "subscription.changed" event, as the sync pass keeps it for
    // the refresh, which then takes the moved subscription as one step.
    if (release == kRelease1) return;
    json::Value event = json::Value::object();
    event.add("sequence", "1").add("kind", "subscription.changed").add("entityId", c).add("groupId", kGroupA);
    event.add("version", ++version);
    engine().partition()->deferred.push_back(std::move(event));
    ASSERT_TRUE(engine().persist());
  };
  auto placed_matches = [&](const std::string& release) {
    for (const char* name : {"alpha", "beta"})
      for (const char* file : {"SKILL.md", "ref/notes.txt"})
        EXPECT_EQ(read_file(placed / name / file), read_file(root / "src" / release / name / file))
            << name << "/" << file;
  };
  auto collection = [&]() -> groups::LocalCollection& { return state().collections.at(key.map_key()); };

  publish(kRelease1, "one\n", "one\n");
  standin->put_subscription(me.accountID, kGroupA, c, kRelease1);
  auto current = groups::review_collection(engine(), key);
  ASSERT_TRUE(current) << result(current);
  EXPECT_EQ(current->release.releaseId, kRelease1);
  EXPECT_EQ(current->skills.size(), 2u);

  // A new placement: reviewed, then written exactly as reviewed.
  auto first = groups::review_placement(engine(), key, placed.string(), {});
  ASSERT_TRUE(first) << result(first);
  EXPECT_EQ(first->destination, placed.string());
  EXPECT_FALSE(first->previous);
  EXPECT_TRUE(first->claude && first->codex);
  EXPECT_FALSE(fs::exists(placed)) << "a review writes nothing";
  ASSERT_EQ(outcome(groups::approve_placement(engine(), *first)), "ok");
  placed_matches(kRelease1);
  EXPECT_TRUE(collection().approved);
  EXPECT_EQ(collection().appliedReleaseId, kRelease1);
  EXPECT_EQ(collection().status, "updated");
  EXPECT_EQ(collection().entries.size(), 2u);

  // The next release: reviewed at the collection's own folder it is an
  // update in place; anywhere else it is refused.
  publish(kRelease2, "two\n", "two\n");
  auto elsewhere = groups::review_placement(engine(), key, (root / "other").string(), {});
  EXPECT_EQ(result(elsewhere), "local_conflict local conflict: update the collection where it is placed");
  auto update = groups::review_placement(engine(), key, placed.string(), {});
  ASSERT_TRUE(update) << result(update);
  ASSERT_TRUE(update->previous);
  EXPECT_EQ(update->previous->appliedReleaseId, kRelease1);
  EXPECT_EQ(update->release.release.releaseId, kRelease2);
  ASSERT_EQ(outcome(groups::approve_placement(engine(), *update)), "ok");
  placed_matches(kRelease2);
  EXPECT_EQ(collection().appliedReleaseId, kRelease2);
  EXPECT_EQ(collection().status, "updated");

  // A release that would overwrite an entry the user edited is refused, and
  // the edit stays.
  publish(kRelease3, "two\n", "three\n");
  write_file(placed / "beta/ref/notes.txt", "mine\n");
  auto over_edit = groups::review_placement(engine(), key, placed.string(), {});
  EXPECT_EQ(result(over_edit),
            "local_conflict local conflict: beta was edited or removed locally; it is not overwritten");
  EXPECT_EQ(read_file(placed / "beta/ref/notes.txt"), "mine\n");
  EXPECT_EQ(collection().appliedReleaseId, kRelease2);
}

}  // namespace
}  // namespace zevaved_host::testing::placement_reviews_test

// Personal copies of placed group skills: the review refuses what is not a
// managed entry of a placement still active here and tells an edited entry
// apart; the copy is a new library skill holding exactly what was reviewed,
// renamed, with its provenance, and nothing is written when the entry moved
// on since the review.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "library_fixture.h"
#include "sync_accounts.h"
#include "sync_offline.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/placements.h"

namespace zevaved_core::testing {
namespace {

namespace groups = sync::groups;
namespace json = zevaved_contracts::json;
using groups::CollectionKey;
using groups::LocalCollection;

const std::string kAlpha = "a1a1a1a1-0000-4000-8000-000000000001";
const std::string kBeta = "b2b2b2b2-0000-4000-8000-000000000002";
const std::string kAlphaRevision = "a1a1a1a1-1111-4111-8111-000000000001";

std::string document(const std::string& name) { return "---\nname: " + name + "\ndescription: Does things\n---\nBody\n"; }

class PersonalCopy : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    base = fs::canonical(dir.path());
    home = base / "home";
    placement = base / "placed";
    fs::create_directories(home);
    sync.emplace(std::move(*engine), "https://zevaved.example", std::make_unique<NoTransport>(),
                 std::make_unique<NoCredentials>(), std::make_unique<FixedClock>(),
                 std::make_shared<std::atomic<std::uint64_t>>(0));
    engine.reset();
    ASSERT_TRUE(sync->attach(kOwner));
    sync->set_groups_available(true);
  }

 public:
  // Reached from the lambdas of case tables.
  // The collection approved and placed with the entries alpha and beta as
  // their release wrote them, its row active; no library skill yet.
  void place() {
    sync->set_sync_stopped(false);
    sync->set_groups_available(true);
    fs::remove_all(placement);
    sql("DELETE FROM managed_placements");
    sync->partition()->groups = {};
    LocalCollection c;
    c.key = kKey;
    c.destination = placement.string();
    c.approved = true;
    c.status = "updated";
    for (const auto& [id, name] : {std::pair{kAlpha, "alpha"}, std::pair{kBeta, "beta"}}) {
      write_file(placement / name / "SKILL.md", document(name));
      write_file(placement / name / "ref/notes.txt", std::string("notes of ") + name + "\n");
      groups::OwnedEntry e{id, id == kAlpha ? kAlphaRevision : id, name, (placement / name).string(),
                           sync->current_bundle_hash(placement, name).value().value()};
      c.entries.push_back(e);
    }
    sync->partition()->groups.collections[kKey.map_key()] = c;
    ASSERT_TRUE(sync->persist());
    sql("INSERT INTO managed_placements VALUES ('" + placement.string() + "', '" + kOwner.accountID + "', '" +
        kOwner.deviceID + "', '" + kKey.groupId + "', '" + kKey.collectionId + "', 1, 0)");
  }

  void sql(const std::string& statement) { ASSERT_TRUE(sync->engine().db().exec(statement.c_str())) << statement; }
  LocalCollection& collection() { return sync->partition()->groups.collections.at(kKey.map_key()); }
  void store() { ASSERT_TRUE(sync->persist()); }
  static std::string failure(const sync::SyncError& e) { return e.code() + " " + e.text(); }

  fs::path base, home, placement;
  std::optional<sync::SyncEngine> sync;
};

TEST_F(PersonalCopy, TheReviewNamesOnlyAManagedEntryOfAnActivePlacement) {
  struct Case {
    const char* name;
    std::function<void(PersonalCopy&)> arrange;
    std::string skill_id = kAlpha;
    std::string copy_name = "my-alpha";
    std::string outcome;  // "modified" / "unmodified", or the failure's code and text (a prefix)
  };
  const std::string not_placed = "local_conflict local conflict: this collection is not placed here";
  const std::string bad_name = "local_conflict local conflict: use a lower-case name of letters, digits and dashes";
  const std::string no_longer = "local_conflict local conflict: this entry is no longer managed here";
  const Case cases[] = {
      {"an entry as placed", {}, kAlpha, "my-alpha", "unmodified"},
      {"an entry the user edited in place",
       [](PersonalCopy& t) { write_file(t.placement / "alpha/ref/notes.txt", "mine\n"); }, kAlpha, "my-alpha",
       "modified"},
      {"a collection never placed here", [](PersonalCopy& t) { t.sync->partition()->groups = {}; t.store(); },
       kAlpha, "my-alpha", not_placed},
      {"a collection not approved", [](PersonalCopy& t) { t.collection().approved = false; t.store(); }, kAlpha,
       "my-alpha", not_placed},
      {"a skill of no entry", {}, "c3c3c3c3-0000-4000-8000-000000000003", "my-alpha",
       "local_conflict local conflict: this skill is not a managed entry here"},
      {"an empty name", {}, kAlpha, "", bad_name},
      {"a name with capitals", {}, kAlpha, "My-Alpha", bad_name},
      {"a name with a blank", {}, kAlpha, "my alpha", bad_name},
      {"a name with a doubled dash", {}, kAlpha, "my--alpha", bad_name},
      {"a placement no longer active", [](PersonalCopy& t) { t.sql("UPDATE managed_placements SET active = 0"); },
       kAlpha, "my-alpha", no_longer},
      {"a stored entry path that leads out of the placement",
       [](PersonalCopy& t) {
         write_file(t.base / "elsewhere/SKILL.md", document("alpha"));
         t.collection().entries[0].path = (t.base / "elsewhere").string();
         t.store();
       },
       kAlpha, "my-alpha", no_longer},
      {"an entry linked out of the placement",
       [](PersonalCopy& t) {
         write_file(t.base / "elsewhere/SKILL.md", document("alpha"));
         fs::remove_all(t.placement / "alpha");
         fs::create_directory_symlink(t.base / "elsewhere", t.placement / "alpha");
       },
       kAlpha, "my-alpha", no_longer},
      {"an entry folder removed", [](PersonalCopy& t) { fs::remove_all(t.placement / "alpha"); }, kAlpha,
       "my-alpha", "local_conflict local conflict: " + (fs::canonical(dir.path()) / "placed/alpha").string() + ": "},
      {"groups turned off", [](PersonalCopy& t) { t.sync->set_groups_available(false); }, kAlpha, "my-alpha",
       "unavailable temporarily unavailable: groups are not available on this service"},
      {"sync paused", [](PersonalCopy& t) { t.sync->set_sync_stopped(true); }, kAlpha, "my-alpha", "paused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place();
    if (c.arrange) c.arrange(*this);
    auto review = groups::review_collection_personal_copy(*sync, kKey, c.skill_id, c.copy_name);
    if (!review) {
      EXPECT_EQ(failure(review.error()).substr(0, c.outcome.size()), c.outcome) << failure(review.error());
      continue;
    }
    EXPECT_EQ(review->modified ? "modified" : "unmodified", c.outcome);
    EXPECT_EQ(review->account, kOwner);
    EXPECT_EQ(review->key, kKey);
    EXPECT_EQ(review->entry, collection().entries[0]);
    EXPECT_EQ(review->name, c.copy_name);
    // The bundle is the folder as it is now, edits included.
    EXPECT_EQ(review->bundle.hash(), sync->current_bundle_hash(placement, "alpha").value().value());
  }
}

TEST_F(PersonalCopy, TheCopyIsANewLibrarySkillOfTheReviewedContentOrNothing) {
  struct Case {
    const char* name;
    std::function<void(PersonalCopy&)> before_review;
    std::function<void(PersonalCopy&, groups::PersonalCopyReview&)> before_create;
    std::string outcome;  // "ok", or the failure's code and text
  };
  const Case cases[] = {
      {"an entry as placed", {}, {}, "ok"},
      {"an edited entry is copied with its edits",
       [](PersonalCopy& t) { write_file(t.placement / "alpha/ref/notes.txt", "mine\n"); }, {}, "ok"},
      {"the entry changed after the review", {},
       [](PersonalCopy& t, groups::PersonalCopyReview&) { write_file(t.placement / "alpha/extra.txt", "new\n"); },
       "local_conflict local conflict: the entry changed since the review; review again"},
      {"the entry folder went away after the review", {},
       [](PersonalCopy& t, groups::PersonalCopyReview&) { fs::remove_all(t.placement / "alpha"); },
       "local_conflict local conflict: " + (fs::canonical(dir.path()) / "placed/alpha").string() + ": "},
      {"another device signed in since the review", {},
       [](PersonalCopy&, groups::PersonalCopyReview& r) { r.account.deviceID = kAlphaRevision; },
       "account_mismatch this belongs to a different account or device"},
      {"a SKILL.md whose name cannot be rewritten",
       [](PersonalCopy& t) { write_file(t.placement / "alpha/SKILL.md", "# alpha\n"); }, {},
       "local_failure invalid input: SKILL.md needs front matter"},
      {"the name is taken in the library in the meantime", {},
       [](PersonalCopy& t, groups::PersonalCopyReview& r) {
         write_file(t.home / ".agents/skills" / r.name / "SKILL.md", "x");
       },
       "local_failure"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    place();
    // A name of its own for each case: the library keeps earlier copies.
    const std::string name = "copy-" + std::to_string(++n);
    if (c.before_review) c.before_review(*this);
    auto review = groups::review_collection_personal_copy(*sync, kKey, kAlpha, name);
    ASSERT_TRUE(review) << failure(review.error());
    if (c.before_create) c.before_create(*this, *review);

    auto copy = groups::create_collection_personal_copy(*sync, *review, home, true, false);
    const fs::path folder = home / ".agents/skills" / name;
    if (c.outcome != "ok") {
      ASSERT_FALSE(copy);
      EXPECT_EQ(failure(copy.error()).substr(0, c.outcome.size()), c.outcome) << failure(copy.error());
      EXPECT_FALSE(fs::exists(folder / "ref")) << "nothing is written";
      EXPECT_FALSE(fs::exists(home / ".claude/skills" / name));
      continue;
    }
    ASSERT_TRUE(copy) << failure(copy.error());
    EXPECT_EQ(copy->folder, folder);
    EXPECT_TRUE(fs::is_symlink(home / ".claude/skills" / name));
    // Exactly the reviewed files, with only the front-matter name changed.
    EXPECT_EQ(read_bytes(folder / "SKILL.md"), document(name));
    EXPECT_EQ(read_bytes(folder / "ref/notes.txt"), read_bytes(placement / "alpha/ref/notes.txt"));
    // The managed entry itself is untouched.
    EXPECT_EQ(read_bytes(placement / "alpha/SKILL.md"), document("alpha"));

    auto meta = sync->engine().skill_meta(copy->local_id);
    ASSERT_TRUE(meta && meta->source);
    json::Value source = *meta->source;
    ASSERT_TRUE(source.find("importedAt"));
    source.as_object().erase(std::remove_if(source.as_object().begin(), source.as_object().end(),
                                            [](const auto& m) { return m.key == "importedAt"; }),
                             source.as_object().end());
    EXPECT_EQ(json::write(source),
              R"({"collectionId":")" + kKey.collectionId + R"(","groupId":")" + kKey.groupId +
                  R"(","personalCopy":"true","revisionId":")" + kAlphaRevision + R"(","skillId":")" + kAlpha +
                  R"(","source":"zevaved group collection"})");
  }
}

}  // namespace
}  // namespace zevaved_core::testing

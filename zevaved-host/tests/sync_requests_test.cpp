// The sync engine's checked requests end to end: the engine over the host's
// transport and the credentials coordinator, against the cloud stand-in.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <future>

#include "sync_fixture.h"
#include "zevaved_core/sync/engine.h"
#include "zevaved_core/sync/partition_store.h"
#include "zevaved_host/cloud_sync.h"
#include "zevaved_host/coordinator.h"
#include "zevaved_platform/root.h"
#include "zevaved_testsupport/cloud_standin.h"

namespace zevaved_host::service::sync_requests_test {
namespace {

namespace fs = std::filesystem;
namespace sync = zevaved_core::sync;
using zevaved_testsupport::CloudStandIn;
using zevaved_testsupport::Fault;
using zevaved_testsupport::Reply;

constexpr std::string_view kSkill = "aaaaaaaa-1111-4111-8111-111111111111";

class SyncRequests : public testing::SignedInSync {
 protected:
  void SetUp() override {
    SignedInSync::SetUp();
    standin->put_cloud_skill(std::string(kSkill), CloudStandIn::cloud_skill_json(std::string(kSkill), me.accountID,
                                                                                 std::string(kSkill)));
    open_engine();
    standin->clear_log();
  }

  std::string skill_path() const { return "/api/native/v1/skills/" + std::string(kSkill); }
  // The outcome of a GET of the skill, or of a checked POST with
  // `accept_refusals`: "status body" or the error's code and text.
  std::string outcome(std::expected<std::string, sync::SyncError> r) {
    return r ? "200 " + *r : r.error().code() + ": " + r.error().text();
  }
  std::string read_skill() { return outcome(engine_->get("/skills/" + std::string(kSkill))); }

};

TEST_F(SyncRequests, RepliesAreClassifiedByWhatTheyProve) {
  const std::string unavailable = CloudStandIn::error_envelope("temporarily_unavailable", "down for a moment", true, 30);
  auto with_header = [&](int status, std::string value, std::string body) {
    return Reply{status, "application/json", {{"Retry-After", std::move(value)}}, std::move(body)};
  };
  struct Case {
    const char* what;
    Reply reply;
    std::string outcome;
  };
  const Case cases[] = {
      {"503 that proves its retry", with_header(503, "30", unavailable),
       "temporarily_unavailable: down for a moment (temporarily_unavailable)"},
      {"503 without the header", Reply{503, "application/json", {}, unavailable},
       "temporarily_unavailable: down for a moment (temporarily_unavailable)"},
      {"a header of 31 seconds", with_header(503, " 31 ", unavailable),
       "protocol_violation: the service response could not be verified: Retry-After header disagrees"},
      {"retryable on a 500", with_header(500, "30", unavailable),
       "protocol_violation: the service response could not be verified: retryable error without Retry-After"},
      {"retryable without seconds", Reply{429, "application/json", {}, CloudStandIn::error_envelope("rate_limited", "slow", true)},
       "protocol_violation: the service response could not be verified: retryable error without Retry-After"},
      {"retryable with another code", with_header(503, "30", CloudStandIn::error_envelope("quota_exceeded", "full", true, 30)),
       "protocol_violation: the service response could not be verified: unexpected retryable code quota_exceeded"},
      {"502 without an envelope", Reply{502, "text/html", {}, "<html>bad gateway</html>"},
       "unavailable: temporarily unavailable: the service answered 502"},
      {"a final refusal", CloudStandIn::refusal(403, "forbidden", "not yours"), "forbidden: not yours (forbidden)"},
      {"a 4xx without an envelope", Reply{404, "application/json", {}, "{}"},
       "protocol_violation: the service response could not be verified: response shape: missing field `error` at line "
       "1 column 2"},
      {"204 to a GET", Reply{204, "application/json", {}, ""},
       "protocol_violation: the service response could not be verified: GET /skills/" + std::string(kSkill) +
           " returned 204"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin->add_fault("GET", skill_path(), 1, Fault::answer(c.reply));
    EXPECT_EQ(read_skill(), c.outcome);
  }
  EXPECT_EQ(read_skill(), "200 " + CloudStandIn::cloud_skill_json(std::string(kSkill), me.accountID, std::string(kSkill)));
}

TEST_F(SyncRequests, RecordRepliesAreCheckedThenDecoded) {
  const std::string record = CloudStandIn::cloud_skill_json(std::string(kSkill), me.accountID, std::string(kSkill));
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;
  };
  const Case cases[] = {
      {"trailing white space", record + " \r\n\t", "ok"},
      {"a missing field", "{\"skillId\":\"" + std::string(kSkill) + "\"}",
       "protocol_violation: the service response could not be verified: response shape: missing field `owner` at "
       "line 1 column 50"},
      {"a duplicated key", "{\"skillId\":\"a\",\"skillId\":\"b\"}",
       "protocol_violation: the service response could not be verified: malformed JSON: duplicate key"},
      {"a second value", record + " {}",
       "protocol_violation: the service response could not be verified: trailing data after JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin->add_fault("GET", skill_path(), 1, Fault::answer(Reply{200, "application/json", {}, c.body}));
    auto skill = engine_->fetch_json<sync::wire::CloudSkill>("/skills/" + std::string(kSkill));
    EXPECT_EQ(skill ? "ok" : skill.error().code() + ": " + skill.error().text(), c.outcome);
  }
  auto skill = engine_->fetch_json<sync::wire::CloudSkill>("/skills/" + std::string(kSkill));
  ASSERT_TRUE(skill);
  EXPECT_EQ(skill->skillId, kSkill);
  standin->add_fault("GET", skill_path(), 1, Fault::answer(CloudStandIn::refusal(404, "not_found", "gone")));
  EXPECT_EQ(engine_->fetch_json<zevaved_contracts::json::Value>("/skills/" + std::string(kSkill)).error().code(),
            "not_found");
}

// A canonical id of its own for every number.
std::string nth_id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-2222-4222-8222-222222222222", static_cast<unsigned>(n));
  return id;
}

template <class T>
std::string page_outcome(const std::expected<sync::Page<T>, sync::SyncError>& page) {
  if (!page) return page.error().code() + ": " + page.error().text();
  return std::to_string(page->items.size()) + " items, next " + page->next_cursor.value_or("none");
}

TEST_F(SyncRequests, ListingPagesAreReadAndCheckedWhole) {
  engine_->partition()->cloud[std::string(kSkill)] =
      sync::wire::CloudSkill::deserialize(CloudStandIn::cloud_skill_json(std::string(kSkill), me.accountID,
                                                                         nth_id(0)))
          .value();
  ASSERT_TRUE(engine_->persist());
  const std::string skill(kSkill);
  const std::string mine = CloudStandIn::revision_json(skill, nth_id(1), me.accountID);
  const std::string extra = "{\"extra\":[1]," + mine.substr(1);
  const std::string refused = "protocol_violation: the service response could not be verified: ";
  struct Case {
    const char* what;
    std::string body;
    std::string outcome;
  };
  const Case history_cases[] = {
      {"an empty last page", R"({"items":[],"nextCursor":null})", "0 items, next none"},
      {"extra members", "{\"more\":true,\"items\":[" + extra + "],\"nextCursor\":\"c2\"}", "1 items, next c2"},
      {"no nextCursor", R"({"items":[]})", refused + "page omits nextCursor"},
      {"not an object", "[]", refused + "page is not an object"},
      {"items not a list", R"({"items":{},"nextCursor":null})", refused + "page: "},
      {"a numeric cursor", R"({"items":[],"nextCursor":5})", refused + "page: "},
      {"a second value", R"({"items":[],"nextCursor":null} {})", refused + "trailing data after JSON"},
      {"another account's revision",
       "{\"items\":[" + mine + "," + CloudStandIn::revision_json(skill, nth_id(2), nth_id(9)) + "],\"nextCursor\":null}",
       refused + "revision page"},
      {"another skill's revision",
       "{\"items\":[" + CloudStandIn::revision_json(nth_id(8), nth_id(2), me.accountID) + "],\"nextCursor\":null}",
       refused + "revision page"},
      {"an upper-case revision id",
       "{\"items\":[" + CloudStandIn::revision_json(skill, "AAAAAAAA-2222-4222-8222-222222222222", me.accountID) +
           "],\"nextCursor\":null}",
       refused + "revision page"},
  };
  for (const auto& c : history_cases) {
    SCOPED_TRACE(c.what);
    standin->add_fault("GET", skill_path() + "/revisions", 1, Fault::answer(Reply{200, "application/json", {}, c.body}));
    const std::string got = page_outcome(engine_->history(skill, std::nullopt));
    EXPECT_EQ(got.substr(0, std::min(got.size(), c.outcome.size())), c.outcome);
  }
  const Case conflict_cases[] = {
      {"an open conflict", "{\"items\":[" + CloudStandIn::conflict_json(skill, nth_id(3), nth_id(4)) + "],\"nextCursor\":null}",
       "1 items, next none"},
      {"an upper-case candidate",
       "{\"items\":[" + CloudStandIn::conflict_json(skill, nth_id(3), "AAAAAAAA-2222-4222-8222-222222222222") +
           "],\"nextCursor\":null}",
       refused + "conflict page"},
      {"another skill's conflict",
       "{\"items\":[" + CloudStandIn::conflict_json(nth_id(8), nth_id(3), nth_id(4)) + "],\"nextCursor\":null}",
       refused + "conflict page"},
  };
  for (const auto& c : conflict_cases) {
    SCOPED_TRACE(c.what);
    standin->add_fault("GET", skill_path() + "/conflicts", 1, Fault::answer(Reply{200, "application/json", {}, c.body}));
    EXPECT_EQ(page_outcome(engine_->conflicts(skill, std::nullopt)), c.outcome);
  }

  // The service's own pages: 100 items are a page, 101 are not; the cursor
  // goes back as the one query parameter.
  for (int i = 0; i < 101; ++i) standin->add_revision(skill, CloudStandIn::revision_json(skill, nth_id(100 + i), me.accountID));
  standin->clear_log();
  EXPECT_EQ(page_outcome(engine_->history(skill, std::nullopt)), "100 items, next 100");
  auto last = engine_->history(skill, "100");
  ASSERT_TRUE(last) << last.error().text();
  EXPECT_EQ(last->items, std::vector{sync::wire::Revision::deserialize(
                             CloudStandIn::revision_json(skill, nth_id(200), me.accountID)).value()});
  EXPECT_FALSE(last->next_cursor);
  std::vector<std::string> queries;
  for (const auto& r : standin->requests()) queries.push_back(r.query);
  EXPECT_EQ(queries, (std::vector<std::string>{"", "cursor=100"}));
  standin->set_page_size(101);
  EXPECT_EQ(page_outcome(engine_->history(skill, std::nullopt)), refused + "revision page");
}

TEST_F(SyncRequests, ListingsOfUnknownSkillsSendNothing) {
  for (const std::string& id : {std::string(kSkill), std::string("AAAAAAAA-1111-4111-8111-111111111111"), std::string("x")}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(page_outcome(engine_->history(id, std::nullopt)),
              "protocol_violation: the service response could not be verified: unknown skill");
    EXPECT_EQ(page_outcome(engine_->conflicts(id, "c")),
              "protocol_violation: the service response could not be verified: unknown skill");
  }
  EXPECT_TRUE(standin->requests().empty());
  engine_->sign_out();
  EXPECT_EQ(page_outcome(engine_->history(std::string(kSkill), std::nullopt)), "account_required: sign in to use sync");
}

// A skill folder with an executable script, an empty file and a document;
// the script's Base64 ends in padding.
fs::path revision_folder(const fs::path& root) {
  const fs::path folder = root / "revision";
  fs::create_directories(folder / "scripts");
  testing::write_file(folder / "SKILL.md", "---\nname: tidy\ndescription: Tidies.\n---\nTidy up.\n");
  testing::write_file(folder / "empty.txt", "");
  testing::write_file(folder / "notes.md", "Notes.\n");
  testing::write_file(folder / "scripts" / "run.sh", "#!/bin/sh\necho tidy\n");
  fs::permissions(folder / "scripts" / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
  return folder;
}

std::string bundle_outcome(const std::expected<zevaved_contracts::Bundle, sync::SyncError>& bundle) {
  return bundle ? "bundle " + bundle->hash() : bundle.error().code() + ": " + bundle.error().text();
}

TEST_F(SyncRequests, RevisionDownloadsAreCheckedBeforeAnyByteIsUsed) {
  using RF = CloudStandIn::RevisionFault;
  const std::string skill(kSkill), revision = nth_id(1);
  const fs::path folder = revision_folder(root);
  auto seeded = standin->seed_revision(skill, revision, me.accountID, folder);
  ASSERT_TRUE(seeded) << seeded.error();
  const auto expected = zevaved_platform::read_bundle_dir(folder).value();
  ASSERT_EQ(expected.manifest().entries().size(), 4u);
  ASSERT_EQ(expected.manifest().entries()[3].path, "scripts/run.sh");
  ASSERT_NE(expected.manifest().entries()[3].size % 3, 0u);
  const std::string files = skill_path() + "/revisions/" + revision + "/files/";

  const std::string refused = "protocol_violation: the service response could not be verified: ";
  const std::string invalid = "invalid_bundle: invalid bundle: ";
  struct Case {
    const char* what;
    std::string skill;
    RF fault;
    std::size_t file;
    std::string first_file_body;  // served for file 0 when not empty
    std::string outcome;
    std::size_t requests;
  };
  std::string upper = skill;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"an upper-case skill id", upper, RF::None, 0, "", refused + "invalid identifiers", 0},
      {"another account's revision", skill, RF::OtherAccount, 0, "", refused + "revision", 1},
      {"a rejected revision", skill, RF::Rejected, 0, "", refused + "revision", 1},
      {"a manifest matching its view, not the record", skill, RF::RecordHashDiffers, 0, "",
       invalid + "manifest digest mismatch", 2},
      {"Base64 without its padding", skill, RF::UnpaddedBase64, 3, "", invalid + "invalid base64", 6},
      {"a line break in Base64", skill, RF::LineBreak, 3, "", invalid + "invalid base64", 6},
      {"one byte more than the manifest says", skill, RF::WrongSize, 3, "", invalid + "invalid transfer bytes", 6},
      {"a digest the bytes do not have", skill, RF::WrongDigest, 3, "", invalid + "invalid transfer bytes", 6},
      {"other bytes of the same size", skill, RF::OtherBytes, 2, "", invalid + "invalid transfer bytes", 5},
      {"a reply without dataBase64", skill, RF::None, 0, R"({"data":""})", invalid + "invalid transfer bytes", 3},
      {"dataBase64 that is no string", skill, RF::None, 0, R"({"dataBase64":1})", invalid + "invalid transfer bytes", 3},
      {"Base64 past 5,592,408 characters", skill, RF::None, 0,
       R"({"dataBase64":")" + std::string(5'592'412, 'A') + R"("})", invalid + "invalid transfer bytes", 3},
      {"an empty file among the others", skill, RF::None, 0, "", "bundle " + expected.hash(), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin->set_revision_fault(skill, revision, c.fault, c.file);
    if (!c.first_file_body.empty())
      standin->add_fault("GET", files + "0", 1, Fault::answer(Reply{200, "application/json", {}, c.first_file_body}));
    standin->clear_log();
    EXPECT_EQ(bundle_outcome(engine_->fetch_revision(c.skill, revision)), c.outcome);
    EXPECT_EQ(standin->requests().size(), c.requests);
  }

  // The good revision is the folder, executable bit and empty file included,
  // read with one plain GET per file in manifest order.
  standin->set_revision_fault(skill, revision, RF::None);
  standin->clear_log();
  auto bundle = engine_->fetch_revision(skill, revision);
  ASSERT_TRUE(bundle) << bundle.error().text();
  EXPECT_EQ(bundle->manifest(), expected.manifest());
  EXPECT_EQ(bundle->contents(), expected.contents());
  EXPECT_TRUE(bundle->manifest().entries()[3].executable);
  EXPECT_EQ(bundle->contents()[1], "");
  std::vector<std::string> asked;
  for (const auto& r : standin->requests()) asked.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?"));
  const std::string base = "GET " + skill_path() + "/revisions/" + revision;
  EXPECT_EQ(asked, (std::vector<std::string>{base, base + "/manifest", base + "/files/0", base + "/files/1",
                                             base + "/files/2", base + "/files/3"}));
}

TEST_F(SyncRequests, ARevisionDownloadStopsWhenTheGenerationMoves) {
  const std::string skill(kSkill), revision = nth_id(1);
  ASSERT_TRUE(standin->seed_revision(skill, revision, me.accountID, revision_folder(root)));
  const std::string file = skill_path() + "/revisions/" + revision + "/files/1";
  standin->add_fault("GET", file, 1, Fault::hold());
  standin->clear_log();
  auto download = std::async(std::launch::async, [&] { return engine_->fetch_revision(skill, revision); });
  ASSERT_TRUE(testing::eventually([&] { return standin->held() == 1; }, std::chrono::seconds(10)));
  generation->fetch_add(1);
  standin->release();
  EXPECT_EQ(bundle_outcome(download.get()), "paused: sync is paused");
  // The file in flight was the last one asked for.
  const auto requests = standin->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, file);
  EXPECT_EQ(requests.size(), 4u);
}

TEST_F(SyncRequests, RevisionBundlesAreReadOnlyForKnownSkills) {
  const std::string skill(kSkill), revision = nth_id(1);
  const fs::path folder = revision_folder(root);
  ASSERT_TRUE(standin->seed_revision(skill, revision, me.accountID, folder));
  EXPECT_EQ(bundle_outcome(engine_->revision_bundle(skill, revision)),
            "protocol_violation: the service response could not be verified: unknown skill");
  EXPECT_TRUE(standin->requests().empty());

  engine_->partition()->cloud[skill] =
      sync::wire::CloudSkill::deserialize(CloudStandIn::cloud_skill_json(skill, me.accountID, revision)).value();
  ASSERT_TRUE(engine_->persist());
  EXPECT_EQ(bundle_outcome(engine_->revision_bundle(skill, revision)),
            "bundle " + zevaved_platform::read_bundle_dir(folder).value().hash());
  engine_->sign_out();
  EXPECT_EQ(bundle_outcome(engine_->revision_bundle(skill, revision)), "account_required: sign in to use sync");
}

TEST_F(SyncRequests, RefusalsComeBackToCallersThatAcceptThem) {
  sync::net::HttpRequest write{"POST", "/skills/" + std::string(kSkill) + "/delete", {}, std::string("{}"),
                               "0f8e2b8c-3b1a-4c2d-9e3f-a1b2c3d4e5f6"};
  const std::string path = "/api/native/v1" + write.path;
  struct Case {
    const char* what;
    Reply reply;
    bool accept;
    std::string outcome;
  };
  const Case cases[] = {
      {"409 refused", CloudStandIn::conflict(CloudStandIn::Conflict::BaseMismatch), false,
       "base_mismatch: the skill changed since this edit's base (base_mismatch)"},
      {"409 handed back", CloudStandIn::conflict(CloudStandIn::Conflict::BaseMismatch), true, "409"},
      {"403 never handed back", CloudStandIn::refusal(403, "forbidden", "not yours"), true,
       "forbidden: not yours (forbidden)"},
      {"a retryable 409 is not a refusal to act on", CloudStandIn::refusal(409, "busy_here", "later", true, 5), true,
       "protocol_violation: the service response could not be verified: retryable error without Retry-After"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin->add_fault("POST", path, 1, Fault::answer(c.reply));
    auto reply = engine_->send_checked(write, c.accept);
    EXPECT_EQ(reply ? std::to_string(reply->status) : reply.error().code() + ": " + reply.error().text(), c.outcome);
  }
}

TEST_F(SyncRequests, ATokenTheServiceRefusesIsRefreshedOnce) {
  standin->expire_access_token(minted.access_token);
  EXPECT_TRUE(read_skill().starts_with("200 "));
  std::vector<std::string> paths;
  for (const auto& r : standin->requests()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"GET " + skill_path(), "POST /api/native/v1/auth/refresh",
                                             "GET " + skill_path()}));
}

TEST_F(SyncRequests, ARefusedRefreshStopsThePartitionForGood) {
  standin->expire_access_token(minted.access_token);
  standin->add_fault("POST", "/api/native/v1/auth/refresh", 1,
                     Fault::answer(CloudStandIn::refusal(400, "invalid_grant", "no")));
  EXPECT_EQ(read_skill(), "sign_in_required: sign in again to reconnect; local files and pending changes are kept");
  EXPECT_TRUE(engine_->partition()->authorizationStopped);
  EXPECT_TRUE(engine_->sync_stopped());
  auto stored = sync::partition::read_document(engine_->engine().db(), me.accountID);
  ASSERT_TRUE(stored && *stored);
  EXPECT_TRUE(sync::partition::Partition::decode(**stored, standin->origin(), me)->authorizationStopped);

  // From now on nothing is even tried, also after the host clears its stop.
  standin->clear_log();
  EXPECT_EQ(read_skill(), "paused: sync is paused");
  engine_->set_sync_stopped(false);
  EXPECT_EQ(read_skill(), "paused: sync is paused");
  EXPECT_TRUE(standin->requests().empty());
}

TEST_F(SyncRequests, NothingIsSentWithoutAnAttachedUsablePartition) {
  engine_->sign_out();
  EXPECT_EQ(read_skill(), "paused: sync is paused");
  ASSERT_TRUE(engine_->attach(me));
  engine_->set_sync_stopped(true);  // as the host's pause does
  EXPECT_EQ(read_skill(), "paused: sync is paused");
  EXPECT_TRUE(standin->requests().empty());
  engine_->set_sync_stopped(false);
  EXPECT_TRUE(read_skill().starts_with("200 "));
}

}  // namespace
}  // namespace zevaved_host::service::sync_requests_test

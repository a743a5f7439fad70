// Stored reviews, review.read windows and operation.apply through the
// dispatcher: single use, lifetime, account binding and bounds of the table,
// the events of an apply, and what each kind's execution changes on disk.
#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/try.h"
#include "zevaved_core/clock.h"
#include "zevaved_core/setup/setup.h"
#include "zevaved_core/skills/skill_meta.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/dispatch.h"
#include "zevaved_host/reviews.h"

namespace zevaved_host::service::reviews_test {
namespace {

using namespace testing_host;

const std::string kSkillMd = "---\nname: my-skill\ndescription: Does things.\n---\nBody\n";

zevaved_contracts::Bundle bundle_of(std::vector<zevaved_contracts::BundleFile> files) {
  auto b = zevaved_contracts::Bundle::from_files(std::move(files));
  EXPECT_TRUE(b) << b.error().text();
  return std::move(*b);
}

// A release whose skills are these bundles under these install names.
review::GroupRelease release_of(std::vector<std::pair<std::string, zevaved_contracts::Bundle>> skills) {
  review::GroupRelease out;
  for (auto& [name, bundle] : skills)
    out.release.skills.push_back({{"", "", name}, std::move(bundle), zevaved_contracts::json::Value()});
  return out;
}

review::GroupRelease release() { return release_of({{"memo", bundle_of({{"SKILL.md", kSkillMd, false}})}}); }

class Reviews : public HostFixture {
 protected:
  std::string store(ReviewKind kind) {
    auto state = shared->lock_state();
    auto stored = shared->store_review(*state, std::move(kind));
    EXPECT_TRUE(stored);
    if (stored) expires_at = stored->expires_at;
    return stored ? stored->token : std::string();
  }
  std::int64_t expires_at = 0;  // of the last review stored
  json::Value token_params(const std::string& token, std::string extra = "") {
    return *json::parse(R"({"reviewToken":")" + token + "\"" + extra + "}");
  }
  std::expected<json::Value, RpcError> apply(const std::string& token, std::string extra = "") {
    return dispatch(*shared, "operation.apply", token_params(token, std::move(extra)));
  }
  std::expected<json::Value, RpcError> read(const std::string& token, std::string path, std::string extra = "") {
    return dispatch(*shared, "review.read", token_params(token, R"(,"path":")" + path + "\"" + extra));
  }
  // The message of a failed call, or "ok".
  static std::string outcome(const std::expected<json::Value, RpcError>& r) {
    return r ? std::string("ok") : r.error().code + " " + r.error().message;
  }
};

const std::string kUnknown = "review_stale unknown or already used review; review again";
const std::string kExpired = "review_stale the review expired or the account changed; review again";
const std::string kRefused = "invalid_input a release review is applied with groups.subscribe";

TEST_F(Reviews, TokensAreUsableOnceWhileTheirAccountAndGenerationHold) {
  struct Case {
    const char* name;
    std::function<void(const std::string& token)> between;
    std::string first, second;
    const char* lifetime_ms = nullptr;  // a test harness's shortened lifetime
    std::int64_t reported = 600;        // seconds from storing to the reported expiry
  };
  const Case cases[] = {
      {"applied twice", [](const std::string&) {}, kRefused, kUnknown},
      {"just before expiry", [&](const std::string&) { shared->advance_clock(599s); }, kRefused, kUnknown},
      {"at 600 s", [&](const std::string&) { shared->advance_clock(600s); }, kExpired, kUnknown},
      {"generation bumped", [&](const std::string&) { shared->auth_generation.fetch_add(1); }, kExpired, kUnknown},
      {"another account attached",
       [&](const std::string&) {
         creds->signed_in = kBob;
         sync_->status_.attached = kBob;
       },
       kExpired, kUnknown},
      {"signed in meanwhile", [&](const std::string&) { creds->signed_in = kAlice; }, kUnknown, kUnknown},
      {"peeked first",
       [&](const std::string& t) { EXPECT_EQ(outcome(read(t, "memo/SKILL.md")), "ok"); }, kRefused, kUnknown},
      {"purged by a later store",
       [&](const std::string&) {
         shared->advance_clock(600s);
         store(release());
       },
       kUnknown, kUnknown},
      {"shortened, before its end", [&](const std::string&) { shared->advance_clock(2000ms); }, kRefused,
       kUnknown, "3000", 3},
      {"shortened, at its end", [&](const std::string&) { shared->advance_clock(3000ms); }, kExpired, kUnknown,
       "3000", 3},
      {"a lifetime that is no number", [&](const std::string&) { shared->advance_clock(599s); }, kRefused, kUnknown,
       "soon"},
  };
  for (const auto& c : cases) {
    creds->signed_in.reset();
    sync_->status_.attached.reset();
    set_env(REVIEW_LIFETIME_ENV, c.lifetime_ms ? std::optional<std::string>(c.lifetime_ms) : std::nullopt);
    const auto before = zevaved_core::unix_seconds();
    const std::string token = store(release());
    // The reported expiry follows the lifetime in force.
    EXPECT_GE(expires_at, static_cast<std::int64_t>(before) + c.reported) << c.name;
    EXPECT_LE(expires_at, static_cast<std::int64_t>(zevaved_core::unix_seconds()) + c.reported) << c.name;
    c.between(token);
    EXPECT_EQ(outcome(apply(token)), c.first) << c.name;
    EXPECT_EQ(outcome(apply(token)), c.second) << c.name;
  }
}

TEST_F(Reviews, TheTableKeepsAtMost64EntriesDroppingTheOldest) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 65; ++i) tokens.push_back(store(release()));
  EXPECT_EQ(shared->lock_state()->reviews.size(), 64u);
  EXPECT_EQ(outcome(apply(tokens[0])), kUnknown);
  EXPECT_EQ(outcome(apply(tokens[1])), kRefused);
  EXPECT_EQ(outcome(apply(tokens[64])), kRefused);
}

TEST_F(Reviews, ApplyPublishesItsEventsInOrderOnlyWhenTheTokenIsFound) {
  const std::string token = store(release());
  (void)published();
  EXPECT_EQ(outcome(apply(token)), kRefused);
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"(operation.updated {"kind":"groupRelease","operationId":")" + token +
                                 R"(","phase":"started"})",
                             R"(operation.updated {"code":"invalid_input","kind":"groupRelease","operationId":")" +
                                 token + R"(","phase":"failed"})",
                             R"(status.changed {"domains":["sync","library","groups","operations"],"reason":"operation.apply"})",
                         }));
  EXPECT_EQ(outcome(apply(token)), kUnknown);
  EXPECT_EQ(outcome(apply("")), "invalid_input reviewToken is required");
  EXPECT_EQ(outcome(dispatch(*shared, "operation.apply", json::Value(5))), "invalid_input reviewToken is required");
  EXPECT_TRUE(published().empty());

  const std::string publish = store(review::HostedPublish{
      {{{}, {}, bundle_of({{"SKILL.md", kSkillMd, false}}), json::Value(), 0}, {}, {}, json::Value()}});
  EXPECT_EQ(outcome(apply(publish)), "invalid_input a publication review is applied with hosted.publish");
}

TEST_F(Reviews, AGroupTokenRefreshesTheGroupsFlagBeforeItIsTaken) {
  int fetches = 0;
  shared->fetch_configuration = [&]() -> std::expected<ConfigurationAnswer, sync::SyncError> {
    ++fetches;
    return ConfigurationAnswer{200, R"({"apiVersion":1,"minimumClientProtocol":1,"features":["groups"]})"};
  };
  const std::string folder_token =
      store(review::ImportFolder{root, "x", bundle_of({{"SKILL.md", kSkillMd, false}}), {true, false}});
  (void)apply("not-a-token");
  (void)apply(folder_token);
  EXPECT_EQ(fetches, 0);
  (void)apply(store(release()));
  EXPECT_EQ(fetches, 1);
  EXPECT_TRUE(shared->lock_state()->groups_available);
}

TEST_F(Reviews, ReadCutsWindowsOfBundleAndUpdateFiles) {
  std::string utf8_million;
  while (utf8_million.size() < 1'000'000) utf8_million += "\xC3\xA9";  // é
  const std::string exact(524'288, 'a');
  const std::string token = store(review::ImportFolder{
      root, "x",
      bundle_of({{"SKILL.md", kSkillMd, false},
                 {"empty.txt", "", false},
                 {"exact.txt", exact, false},
                 {"big.txt", utf8_million, true}}),
      {true, false}});

  struct Case {
    std::string path;
    std::string extra;
    std::string expected;  // the window without its contents, or the error
  };
  const std::string exact_hash = zevaved_contracts::sha256_hex(exact);
  const std::string big_hash = zevaved_contracts::sha256_hex(utf8_million);
  const std::string empty_hash = zevaved_contracts::sha256_hex(std::string_view());
  const Case cases[] = {
      {"empty.txt", "",
       R"({"complete":true,"executable":false,"length":0,"offset":0,"path":"empty.txt","sha256":")" + empty_hash +
           R"(","size":0,"text":""})"},
      {"exact.txt", "", "text complete length 524288"},
      {"big.txt", "", "base64 partial length 524288"},
      {"big.txt", R"(,"offset":524288)", "base64 complete length 475712"},
      {"big.txt", R"(,"offset":1000000)", "base64 complete length 0"},
      {"big.txt", R"(,"offset":1000001)", "invalid_input offset is beyond the end of the file"},
      {"big.txt", R"(,"offset":99999999999999999999999)", "invalid_input offset is beyond the end of the file"},
      {"big.txt", R"(,"length":99999999999999999999999)", "base64 partial length 524288"},
      {"big.txt", R"(,"offset":-5,"length":4)", "base64 partial length 4"},
      {"big.txt", R"(,"offset":1.5,"length":-1)", "base64 partial length 524288"},
      {"exact.txt", R"(,"length":0)", "base64 partial length 0"},
      {"empty.txt", R"(,"length":0)", "text complete length 0"},
      {"exact.txt", R"(,"length":600000)", "text complete length 524288"},
      {"missing.txt", "", "invalid_input no file missing.txt in this bundle"},
  };
  for (const auto& c : cases) {
    auto got = read(token, c.path, c.extra);
    std::string seen;
    if (!got) {
      seen = got.error().code + " " + got.error().message;
    } else if (c.expected.starts_with("{")) {
      seen = json::write(*got);
    } else {
      seen = std::string(got->find("text") ? "text" : "base64") + " " +
             (got->find("complete")->as_bool() ? "complete" : "partial") + " length " +
             got->find("length")->as_number().text;
      const std::string& want_hash = c.path == "big.txt" ? big_hash : c.path == "exact.txt" ? exact_hash : empty_hash;
      EXPECT_EQ(got->find("sha256")->as_string(), want_hash) << c.path << c.extra;
    }
    EXPECT_EQ(seen, c.expected) << c.path << c.extra;
  }
  auto tail = read(token, "big.txt", R"(,"offset":999998)");
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->find("base64")->as_string(), zevaved_core::sync::base64::encode("\xC3\xA9"));
  EXPECT_EQ(outcome(read("nope", "x")), "review_stale unknown or expired review");
  EXPECT_EQ(outcome(read(token, "")), "invalid_input path is required");

  // An update review's three trees; its windows carry no executable flag.
  zevaved_core::manage::updates::UpdatePreview preview;
  preview.local_id = "id";
  preview.local = {{"SKILL.md", "local"}};
  preview.upstream = {{"SKILL.md", "upstream"}, {"new/file.txt", "n"}};
  const std::string update = store(review::Update{preview, std::nullopt});
  struct Tree {
    std::string path;
    std::string expected;
  };
  const Tree trees[] = {
      {"upstream/new/file.txt", "n"},
      {"local/SKILL.md", "local"},
      {"base/SKILL.md", "invalid_input no file base/SKILL.md in this review"},
      {"SKILL.md", "invalid_input use local/<path>, upstream/<path> or base/<path>"},
      {"other/SKILL.md", "invalid_input no file other/SKILL.md in this review"},
  };
  for (const auto& t : trees) {
    auto got = read(update, t.path);
    EXPECT_EQ(got ? got->find("text")->as_string() : outcome(got), t.expected) << t.path;
    if (got) {
      EXPECT_FALSE(got->find("executable"));
    }
  }
  // Group files are named by skill; kinds without files have none.
  const std::string group = store(release());
  EXPECT_EQ(outcome(read(group, "memo/SKILL.md")), "ok");
  EXPECT_EQ(outcome(read(group, "other/SKILL.md")), "invalid_input no file other/SKILL.md in this review");
  const std::string repair = store(review::SetupRepair{});
  EXPECT_EQ(outcome(read(repair, "x")), "invalid_input no file x in this review");
}

TEST_F(Reviews, MergedChoicesAreCheckedBeforeTheEngineRuns) {
  zevaved_core::manage::updates::UpdatePreview preview;
  preview.local_id = "no-such-skill";
  struct Case {
    std::string merged;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"SKILL.md":{"text":"a","base64":"YQ=="}})", "invalid_input merged files are {text} or {base64}"},
      {R"({"SKILL.md":{}})", "invalid_input merged files are {text} or {base64}"},
      {R"({"SKILL.md":"a"})", "invalid_input merged files are {text} or {base64}"},
      {R"({"SKILL.md":{"base64":"YQ="}})", "invalid_input merged base64 is not valid"},
  };
  for (const auto& c : cases) {
    const std::string token = store(review::Update{preview, std::nullopt});
    EXPECT_EQ(outcome(apply(token, R"(,"merged":)" + c.merged)), c.expected) << c.merged;
    EXPECT_EQ(outcome(apply(token)), kUnknown) << c.merged;
  }
}

TEST_F(Reviews, AFolderImportInstallsTheReviewedBundleAndNeverOverwrites) {
  const fs::path shared_dir = home / ".agents/skills";
  const auto bundle = bundle_of({{"SKILL.md", kSkillMd, false}, {"notes.txt", "kept", false}});

  // A destination that appeared after the review: refused, untouched.
  const std::string taken = store(review::ImportFolder{root / "src", "Other Skill", bundle, {true, false}});
  fs::create_directories(shared_dir / "other-skill");
  testing::write_file(shared_dir / "other-skill/mine.txt", "mine");
  auto refused = apply(taken);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "name_taken") << refused.error().message;
  EXPECT_EQ(testing::read_file(shared_dir / "other-skill/mine.txt"), "mine");
  EXPECT_FALSE(fs::exists(shared_dir / "other-skill/SKILL.md"));

  // A free name: the bundle as reviewed, SKILL.md named after the slug.
  const std::string token = store(review::ImportFolder{root / "src", "New Name", bundle, {true, false}});
  auto done = apply(token);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->find("installed")->as_string(), (shared_dir / "new-name").string());
  EXPECT_EQ(testing::read_file(shared_dir / "new-name/SKILL.md"),
            "---\nname: new-name\ndescription: Does things.\n---\nBody\n");
  EXPECT_EQ(testing::read_file(shared_dir / "new-name/notes.txt"), "kept");
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/new-name"));

  // A download already named after its slug keeps its document as it is,
  // and records the source it came from.
  const std::string github = store(review::BundleImport{"importGitHub", bundle_of({{"SKILL.md", kSkillMd, false}}),
                                                        "My Skill", *json::parse(R"({"repository":"o/r"})"),
                                                        {false, true}});
  auto imported = apply(github);
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(testing::read_file(shared_dir / "my-skill/SKILL.md"), kSkillMd);
  auto state = shared->lock_state();
  auto listed = state->sync->engine().skill_meta(imported->find("id")->as_string());
  ASSERT_TRUE(listed && listed->source);
  EXPECT_EQ(*listed->source->find("repository"), json::Value("o/r"));
}

TEST_F(Reviews, SetupRepairAndUpdateRunThroughTheEngine) {
  // A fresh home lacks the shared library folder.
  auto plan = [&]() -> std::expected<zevaved_core::manage::setup::SetupPlan, zevaved_core::Error> {
    auto state = shared->lock_state();
    auto& engine = state->sync->engine();
    auto health = ZV_TRY(engine.setup_health(home));
    std::vector<std::string> ids;
    for (const auto& f : health.findings)
      if (f.repairable) ids.push_back(f.id);
    return engine.setup_plan(home, ids);
  }();
  ASSERT_TRUE(plan) << plan.error().text();
  ASSERT_FALSE(plan->findings.empty());
  auto repaired = apply(store(review::SetupRepair{*plan}));
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(repaired->find("actions")->as_number().text, std::to_string(plan->actions.size()));
  EXPECT_EQ(repaired->find("repaired")->as_array().size(), plan->findings.size());
  EXPECT_TRUE(fs::is_directory(home / ".agents/skills"));
  // The same plan again finds the setup changed since it was made.
  EXPECT_FALSE(apply(store(review::SetupRepair{*plan})));

  // A skill installed by an import, then updated from upstream.
  auto installed = apply(store(review::ImportFolder{root / "src", "Memo",
                                                    bundle_of({{"SKILL.md", kSkillMd, false}}), {true, false}}));
  ASSERT_TRUE(installed) << installed.error().message;
  const std::string id = installed->find("id")->as_string();
  const std::string upstream_doc = "---\nname: memo\ndescription: Better.\n---\nBody\n";
  auto preview = [&] {
    auto state = shared->lock_state();
    return state->sync->engine().review_update(id, {{"SKILL.md", upstream_doc}, {"extra.md", "x"}}, {});
  }();
  ASSERT_TRUE(preview) << preview.error().text();
  json::Value source = json::Value::object();
  source.add("commit", "abc");
  auto updated = apply(store(review::Update{*preview, source}),
                       R"(,"useUpstream":["SKILL.md",3],"merged":{"extra.md":{"base64":"bWVyZ2Vk"}})");
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(json::write(*updated), R"({"applied":["SKILL.md","extra.md"],"id":")" + id + R"("})");
  EXPECT_EQ(testing::read_file(home / ".agents/skills/memo/SKILL.md"), upstream_doc);
  EXPECT_EQ(testing::read_file(home / ".agents/skills/memo/extra.md"), "merged");
}

TEST_F(Reviews, AHostedImportSucceedsWithoutItsProvenance) {
  const fs::path into = home / ".agents/skills";
  fs::create_directories(into);
  auto install_review = [&] {
    auto state = shared->lock_state();
    return state->sync->engine().review_install(
        zevaved_core::install::ReviewSource::bundle(bundle_of({{"SKILL.md", kSkillMd, false}})), into,
        std::string("my-skill"), std::nullopt);
  }();
  ASSERT_TRUE(install_review) << install_review.error().text();
  // The recorded destination names no folder, so recording its provenance
  // fails; the install itself stands.
  auto publication = *json::parse(R"({"publicationId":"p","releaseId":"r","publisher":{"displayName":"Pat"}})");
  const std::string token =
      store(review::HostedImport{install_review->review_id, root / "nowhere", std::move(publication)});
  auto done = apply(token);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(json::write(*done), R"({"bundleHash":")" + install_review->bundle_hash + R"(","installed":")" +
                                    (root / "nowhere").string() + R"(","publicationId":"p","releaseId":"r"})");
  EXPECT_EQ(testing::read_file(into / "my-skill/SKILL.md"), kSkillMd);
}

TEST_F(Reviews, TheFrameRefreshesTheAccountAndPublishesOnlyAfterSuccess) {
  creds->signed_in = kAlice;
  EXPECT_TRUE(dispatch(*shared, "service.stop", json::Value()));
  EXPECT_TRUE(published().empty());  // no account refresh before a stop
  EXPECT_EQ(outcome(dispatch(*shared, "library.list", json::Value())), "ok");
  EXPECT_EQ(published(), (std::vector<std::string>{R"(status.changed {"domains":["sync","auth"],"reason":"account"})",
                                                   R"(auth.changed {"state":"signedIn"})"}));
  EXPECT_EQ(outcome(dispatch(*shared, "status.snapshot", json::Value())),
            "unknown_method unknown method status.snapshot");
  EXPECT_EQ(outcome(dispatch(*shared, "Service.stop", json::Value())), "unknown_method unknown method Service.stop");
  EXPECT_TRUE(published().empty());
}

TEST_F(Reviews, OnlyChangingLibraryRootAndSyncMethodsPublishAfterSuccess) {
  struct Case {
    const char* method;
    const char* published;  // empty: nothing
  };
  const Case cases[] = {
      {"library.save", R"(status.changed {"domains":["library"],"reason":"library.save"})"},
      {"roots.add", R"(status.changed {"domains":["library"],"reason":"roots.add"})"},
      {"sync.removeLocal", R"(status.changed {"domains":["sync"],"reason":"sync.removeLocal"})"},
      {"library.list", ""},  {"library.revision.read", ""}, {"roots.list", ""}, {"sync.once", ""},
      {"sync.pause", ""},    {"recovery.run", ""},         {"operation.apply", ""}, {"groups.subscribe", ""},
      {"review.read", ""},
  };
  (void)published();
  for (const auto& c : cases) {
    emit_success_tail(*shared, c.method);
    const auto lines = published();
    EXPECT_EQ(lines.empty() ? std::string() : lines.front(), c.published) << c.method;
    EXPECT_LE(lines.size(), 1u) << c.method;
  }
}

}  // namespace
}  // namespace zevaved_host::service::reviews_test

namespace zevaved_host::service::reviews_test {
namespace {

TEST(StoredReviewKinds, NamesAndFilesOfEachKind) {
  const auto skill = bundle_of({{"SKILL.md", kSkillMd, false}});
  const auto other = bundle_of({{"SKILL.md", kSkillMd, false}, {"scripts/run.sh", "echo\n", true}});
  const zevaved_core::sync::EnrollmentReview enrollment{{}, {"l1", "/lib", "notes"}, skill, {}, {}, 0};
  const review::GroupRelease group = release_of({{"alpha", skill}, {"beta", other}});
  const ReviewKind enroll = review::Enroll{enrollment};
  const ReviewKind edit = review::Edit{"s1", enrollment};
  const ReviewKind release = group;
  const ReviewKind update = review::Update{};
  EXPECT_EQ(kind_name(enroll), "enroll");
  EXPECT_EQ(kind_name(edit), "edit");
  EXPECT_EQ(kind_name(release), "groupRelease");
  EXPECT_EQ(kind_name(update), "update");

  const auto in = [](const ReviewKind& kind, std::string_view path) -> std::string {
    auto found = find_file(kind, path);
    if (!found) return "none";
    return found->first->hash().substr(0, 8) + " " + found->second;
  };
  const std::string s = skill.hash().substr(0, 8);
  const std::string o = other.hash().substr(0, 8);
  EXPECT_EQ(in(enroll, "SKILL.md"), s + " SKILL.md");
  EXPECT_EQ(in(edit, "SKILL.md"), s + " SKILL.md");
  EXPECT_EQ(in(release, "beta/scripts/run.sh"), o + " scripts/run.sh");
  EXPECT_EQ(in(release, "gamma/SKILL.md"), "none");
  EXPECT_EQ(in(release, "SKILL.md"), "none");
  EXPECT_EQ(in(update, "local/SKILL.md"), "none");
}

}  // namespace
}  // namespace zevaved_host::service::reviews_test

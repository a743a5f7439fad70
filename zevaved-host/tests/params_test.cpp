// Parameter readers, small helpers and reply forms: the refusals every method
// shares and the exact JSON shapes clients decode.
#include "sync_fixture.h"
#include "test_support.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/forms.h"
#include "zevaved_host/params.h"

namespace zevaved_host::service {
namespace {

namespace fs = std::filesystem;
namespace json = zevaved_contracts::json;

json::Value params(std::string_view text) { return *json::parse(text); }

TEST(Params, AgentsAreParsedFromTheTwoSpellingsOnly) {
  struct Case {
    const char* params;
    std::vector<std::string_view> agents;  // empty: refused
  };
  const Case cases[] = {
      {R"({})", {"claude", "codex"}},          {R"({"agent":7})", {"claude", "codex"}},
      {R"({"agent":"Claude"})", {"claude"}},   {R"({"agent":"codex"})", {"codex"}},
      {R"({"agent":"CLAUDE"})", {}},           {R"({"agent":""})", {}},
  };
  for (const auto& c : cases) {
    auto got = agent_param(params(c.params));
    if (c.agents.empty()) {
      ASSERT_FALSE(got) << c.params;
      EXPECT_EQ(got.error().message, "agent is claude or codex");
      continue;
    }
    ASSERT_TRUE(got) << c.params;
    std::vector<std::string_view> names;
    for (auto a : *got) names.push_back(a.wire_name());
    EXPECT_EQ(names, c.agents) << c.params;
  }
  EXPECT_EQ(agents::Agent(agents::Agent::Codex).display_name(), "Codex");
}

TEST(Params, ReadersRefuseWithTheSharedWords) {
  EXPECT_EQ(required_absolute_path(params(R"({"root":"rel/x"})"), "root").error().message,
            "root must be an absolute path");
  EXPECT_EQ(required_absolute_path(params(R"({"root":""})"), "root").error().message, "root is required");
  EXPECT_EQ(*required_absolute_path(params(R"({"root":"/x"})"), "root"), "/x");

  auto key = collection_key_param(params(R"({"groupId":"g","collectionId":"c"})"));
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().code, "invalid_input");
  EXPECT_EQ(key.error().message, "groupId must be a lower-case UUID");
  EXPECT_EQ(collection_key_param(params(R"({"collectionId":"c"})")).error().message, "groupId is required");

  const auto meta = metadata_param(params(R"({"description":"","author":"A","license":5})"), "Skill");
  EXPECT_EQ(json::write(metadata_json(meta)),
            R"({"description":"","displayName":"Skill","provenance":{"author":"A","copiedFromSkillId":null,)"
            R"("license":null,"sourceUrl":null,"upstreamRevision":null}})");
}

TEST(Params, SmallHelpersCompareJsonValuesExactly) {
  EXPECT_FALSE(version_differs(params(R"({"version":3})"), 3));
  for (const char* text : {R"({"version":3.0})", R"({"version":"3"})", R"({"version":4})", "[3]", "3"})
    EXPECT_TRUE(version_differs(params(text), 3)) << text;
  EXPECT_TRUE(personal_copy_flag(params(R"({"personalCopy":"true"})")));
  EXPECT_FALSE(personal_copy_flag(params(R"({"personalCopy":true})")));
  EXPECT_TRUE(token_stored(params(R"({"stored":true})")));
  EXPECT_FALSE(token_stored(params(R"({"stored":"true"})")));

  struct Case {
    const char* value;
    const char* commit;
  };
  const Case commits[] = {
      {R"({"commit":"a","of":{"commit":"b"}})", R"("a")"},
      {R"({"commit":1,"of":{"commit":"b"}})", R"("b")"},
      {R"({"of":"x","replace":{"commit":"c"}})", R"("c")"},
      {R"({"replace":{"commit":2}})", "null"},
      {"[]", "null"},
  };
  for (const auto& c : commits) EXPECT_EQ(json::write(recorded_commit(params(c.value))), c.commit) << c.value;
}

// Every id a caller names, in every method that takes one, is checked as the
// parameters are read: one that is no id of the service's form is the
// caller's invalid input, and a skill this account's library does not hold
// is not found; neither is taken for a reply of the service's that failed
// its check, and the service is never asked.
class CallerIds : public testing::SignedInHost {};

TEST_F(CallerIds, AMalformedOrUnknownIdIsRefusedBeforeTheServiceIsAsked) {
  const std::string group = "a0a0a0a0-0000-4000-8000-000000000001";
  const std::string collection = "c0c0c0c0-0000-4000-8000-000000000001";
  const std::string release = "e0e0e0e0-0000-4000-8000-000000000001";
  const std::string skill = "a1a1a1a1-1111-4111-8111-111111111111";
  const std::string revision = "b2b2b2b2-2222-4222-8222-222222222222";
  const std::string other = "f0f0f0f0-0000-4000-8000-000000000001";
  const std::string team = (home / "team").string();
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> params;  // every one well-formed
    std::vector<std::string> ids;                             // the members that are ids
    bool skill_known = false;  // `skillId` must name a skill of this account's library
  };
  const std::vector<std::pair<std::string, std::string>> key{{"groupId", group}, {"collectionId", collection}};
  const auto with = [&](std::vector<std::pair<std::string, std::string>> more) {
    auto all = key;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const Case cases[] = {
      {"groups.attribution", with({{"releaseId", release}}), {"groupId", "collectionId", "releaseId"}},
      {"groups.review", with({{"releaseId", release}}), {"groupId", "collectionId", "releaseId"}},
      {"groups.stopLocally", key, {"groupId", "collectionId"}},
      {"groups.unsubscribe", key, {"groupId", "collectionId"}},
      {"review.groupPlacement", with({{"destination", team}}), {"groupId", "collectionId"}},
      {"review.groupPersonalCopy", with({{"skillId", skill}, {"name", "mine"}}), {"groupId", "collectionId", "skillId"}},
      {"hosted.address", {{"publicationId", other}}, {"publicationId"}},
      {"hosted.draft.get", {{"publicationId", other}}, {"publicationId"}},
      {"hosted.withdraw", {{"publicationId", other}}, {"publicationId"}},
      {"hosted.source", {{"skillId", skill}, {"revisionId", revision}}, {"skillId", "revisionId"}},
      {"shares.create",
       {{"groupId", group}, {"skillId", skill}, {"revisionId", revision}, {"shareId", other}, {"operationId", release}},
       {"groupId", "skillId", "revisionId", "shareId", "operationId"}},
      {"shares.withdraw",
       {{"expectedVersion", "1"}, {"operationId", release}, {"groupId", group}, {"shareId", other}},
       {"operationId", "groupId", "shareId"}},
      {"sync.history", {{"skillId", skill}}, {"skillId"}, true},
      {"sync.conflicts", {{"skillId", skill}}, {"skillId"}, true},
      {"sync.revision.read", {{"skillId", skill}, {"revisionId", revision}}, {"skillId", "revisionId"}, true},
  };
  const auto params_text = [](const std::vector<std::pair<std::string, std::string>>& members) {
    json::Value out = json::Value::object();
    for (const auto& [name, value] : members) {
      if (name == "expectedVersion") out.add(name, *json::parse(value));
      else out.add(name, value);
    }
    return json::write(out);
  };
  std::size_t pairs = 0;
  for (const auto& c : cases) {
    for (const auto& id : c.ids) {
      ++pairs;
      for (const std::string& malformed : {std::string("g"), std::string("A0A0A0A0-0000-4000-8000-000000000001"), skill.substr(1)}) {
        auto members = c.params;
        for (auto& [name, value] : members)
          if (name == id) value = malformed;
        standin->clear_log();
        EXPECT_EQ(outcome(call(c.method, params_text(members))), "invalid_input " + id + " must be a lower-case UUID")
            << c.method << " " << id << " " << malformed;
        EXPECT_TRUE(standin->requests().empty()) << c.method << " " << id << " " << malformed;
      }
    }
    if (!c.skill_known) continue;
    standin->clear_log();
    EXPECT_EQ(outcome(call(c.method, params_text(c.params))), "not_found unknown cloud skill; sync first") << c.method;
    EXPECT_TRUE(standin->requests().empty()) << c.method;
  }
  EXPECT_EQ(pairs, 32u);
}

class Helpers : public testing::Sandbox {};

TEST_F(Helpers, LocalUpstreamNeedsAnAbsoluteFolder) {
  testing::write_file(root / "file", "x");
  for (std::string path : {(root / "file").string(), std::string(), std::string("relative/dir"),
                           (root / "missing").string()}) {
    auto got = local_upstream(path);
    ASSERT_FALSE(got) << path;
    EXPECT_EQ(got.error().code, "not_found");
    EXPECT_EQ(got.error().message, path + " is not a folder");
    EXPECT_EQ(json::write(*got.error().data), R"({"sourceKind":"folder"})");
  }
  fs::create_directories(root / "up");
  testing::write_file(root / "up/SKILL.md", "doc");
  auto got = local_upstream((root / "up").string());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->files.at("SKILL.md"), "doc");
}

TEST_F(Helpers, FoldersMustResolveInsideTheLibraryHome) {
  const fs::path lib = root / "lib";
  fs::create_directories(lib / "skills");
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", lib / "out");
  struct Case {
    fs::path folder;
    bool inside;
  };
  const Case cases[] = {
      {lib, true},
      {lib / "skills", true},
      {lib / "missing/deeper", true},              // not there yet, below the home
      {lib / "skills/../skills/x", true},          // the existing part resolves
      {lib / "out", false},                        // a link leading out
      {lib / "out/new", false},                    // below such a link
      {lib / "missing/../../x", false},            // climbs out through a missing folder
      {lib / "missing/..", false},
      {root / "elsewhere", false},
      {root / "lib2", false},                      // a sibling sharing the prefix text
  };
  for (const auto& c : cases) {
    auto got = check_inside_library_home(lib, c.folder);
    EXPECT_EQ(got.has_value(), c.inside) << c.folder;
    if (!got) {
      EXPECT_EQ(got.error().message, c.folder.string() + " is outside this profile's library home " + lib.string() +
                                         "; change it with `zevaved profile library-home <dir>`");
    }
  }
}

TEST(PlainHelpers, RootStatusTextQuotesTheReason) {
  using zevaved_core::library::RootStatus;
  EXPECT_EQ(root_status_text(RootStatus::ok()), "Ok");
  EXPECT_EQ(root_status_text(RootStatus::missing()), "Missing");
  EXPECT_EQ(root_status_text(RootStatus::replaced()), "Replaced");
  EXPECT_EQ(root_status_text(RootStatus::unsupported("nfs \"share\"\tx")), R"(Unsupported("nfs \"share\"\tx"))");
}

TEST(PlainHelpers, InstalledPluginCopiesMatchSelectorAndFolderName) {
  auto skill = [](std::string id, const char* plugin, fs::path folder) {
    zevaved_core::manage::Skill s;
    s.id = std::move(id);
    if (plugin) s.plugin = params(plugin);
    s.folder = std::move(folder);
    return s;
  };
  const std::vector<zevaved_core::manage::Skill> skills = {
      skill("a", R"({"agent":"claude","id":"p@m"})", "/cache/p/1.0/skills/memo"),
      skill("b", R"({"agent":"claude","id":"p@m"})", "/cache/p/2.0/skills/memo"),
      skill("c", R"({"id":"p@m"})", "/cache/p/2.0/skills/other"),
      skill("d", R"({"id":"q@m"})", "/cache/q/skills/memo"),
      skill("e", R"("p@m")", "/cache/x/memo"),
      skill("f", nullptr, "/home/memo"),
      skill("g", R"({"id":"p@m"})", "/cache/memo/.."),
  };
  std::vector<std::string> ids;
  for (const auto& s : installed_plugin_copies(skills, "p@m", "memo")) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

TEST(Forms, OptionalMembersAreNullAndKeysSorted) {
  zevaved_core::sync::wire::Revision r;
  r.revisionId = "r";
  r.skillId = "s";
  r.bundleHash = "h";
  r.createdAt = "t";
  r.createdByAccountId = "a";
  r.metadata.displayName = "D";
  r.state = "accepted";
  EXPECT_EQ(json::write(revisions_json({r})),
            R"([{"baseRevisionId":null,"bundleHash":"h","createdAt":"t","createdByAccountId":"a",)"
            R"("metadata":{"description":"","displayName":"D","provenance":{"author":null,"copiedFromSkillId":null,)"
            R"("license":null,"sourceUrl":null,"upstreamRevision":null}},"restoredFromRevisionId":null,)"
            R"("revisionId":"r","skillId":"s","state":"accepted"}])");
  zevaved_core::sync::wire::Conflict c;
  c.conflictId = "c";
  c.observedVersion = -2;
  EXPECT_EQ(json::write(conflicts_json({c})),
            R"([{"baseRevisionId":null,"candidateRevisionId":"","conflictId":"c","createdAt":"",)"
            R"("observedVersion":-2,"retainUntil":"","skillId":"","status":""}])");
  EXPECT_EQ(json::write(with_review_token(params(R"({"kind":"x","files":[],"agents":["codex"]})"), "t", 9)),
            R"({"agents":["codex"],"expiresAt":9,"files":[],"kind":"x","reviewToken":"t"})");
  auto bundle = zevaved_contracts::Bundle::from_files({{"SKILL.md", "doc", false}, {"run.sh", "x", true}});
  ASSERT_TRUE(bundle);
  const std::string json_text = json::write(bundle_json(*bundle));
  EXPECT_TRUE(json_text.starts_with(R"({"bundleHash":")" + bundle->hash() + R"(","files":[{"executable":false,)"))
      << json_text;
}

TEST(Forms, FileNameStringTakesTheLastPlainName) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/a/My Skill", "My Skill"}, {"/a/b/", "b"}, {"/a/b/.", "b"}, {"b", "b"},
      {"/", std::nullopt},         {"", std::nullopt}, {".", std::nullopt}, {"/a/..", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_string(c.path), c.name) << c.path;
}

}  // namespace
}  // namespace zevaved_host::service

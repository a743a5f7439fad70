// The library methods through the host's router over a fixture home: skill
// records and fingerprints, the project and scope set-up, documents and file
// windows, the lifecycle of a skill, setup health, scan and adoption, and the
// events each method publishes.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_contracts/manifest.h"
#include "zevaved_core/engine.h"
#include "zevaved_core/sync/base64.h"
#include "zevaved_host/library.h"
#include "zevaved_host/router.h"
#include "zevaved_platform/fault.h"
#include "zevaved_testsupport/helpers.h"

namespace zevaved_host::service::library_test {
namespace {

using namespace testing_host;
using zevaved_host::testing::read_file;

// The file with its missing folders made first.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  zevaved_host::testing::write_file(path, bytes);
}

class LibraryMethods : public HostFixture {
 protected:
  std::expected<json::Value, RpcError> call(std::string_view method, std::string_view params = "{}") {
    auto parsed = json::parse(params);
    EXPECT_TRUE(parsed) << params;
    return zevaved_host::testing::as_read(route(*shared, method, parsed ? *parsed : json::Value()));
  }
  // The result of a call that must succeed.
  json::Value ok(std::string_view method, std::string_view params = "{}") {
    auto r = call(method, params);
    EXPECT_TRUE(r) << method << " " << params << ": " << (r ? "" : r.error().code + " " + r.error().message);
    return r ? *r : json::Value();
  }
  // "ok", or the error's code and message.
  std::string outcome(std::string_view method, std::string_view params = "{}") {
    auto r = call(method, params);
    return r ? std::string("ok") : r.error().code + " " + r.error().message;
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.is_object() ? v.find(key) : nullptr;
    return m && m->is_string() ? m->as_string() : std::string();
  }
  // Creates a skill in the user scope and returns its id.
  std::string create(std::string_view name, std::string_view agents = R"(["claude","codex"])") {
    return text(ok("library.create", R"({"name":")" + std::string(name) + R"(","agents":)" + std::string(agents) + "}"),
                "id");
  }
  // The listed record whose name is `name`; null when none is.
  json::Value record(std::string_view name, std::string_view params = "{}") {
    const json::Value listed = ok("library.list", params);
    for (const auto& skill : listed.find("skills")->as_array())
      if (text(skill, "name") == name) return skill;
    return json::Value();
  }
  static std::string quoted(std::string_view s) { return json::write(json::Value(s)); }
  fs::path skills() const { return home / ".agents/skills"; }
};

TEST_F(LibraryMethods, RecordsCarryEveryKeyInByteOrderAndAFingerprintOfThePlacement) {
  create("Café Notes", R"(["claude"])");
  const json::Value skill = record("café-notes");
  ASSERT_TRUE(skill.is_object());
  std::vector<std::string> keys;
  for (const auto& m : skill.as_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"agents", "availability", "browsingSources", "cloudSkillId", "fingerprint",
                                            "folder", "id", "localId", "locations", "managed", "modified", "name",
                                            "plugin", "scopes", "skillFile", "source", "statusDetail", "summary",
                                            "warnings"}));
  const std::string folder = (skills() / "café-notes").string();
  const std::string placement = R"({"agents":["claude"],"folder":")" + folder + R"(","locations":[")" + folder +
                                R"(",")" + (home / ".claude/skills/café-notes").string() + R"(",")" +
                                (home / ".codex/skills/café-notes").string() + R"("]})";
  EXPECT_EQ(text(skill, "fingerprint"), zevaved_contracts::sha256_hex(placement)) << json::write(skill);
  EXPECT_EQ(text(skill, "id"), text(skill, "localId"));
}

TEST_F(LibraryMethods, AgentsSetChecksTheFingerprintFirstAndReadsTheAgentsStrictly) {
  const std::string id = create("memo", R"(["codex"])");
  const std::string before = text(record("memo"), "fingerprint");
  const fs::path claude_link = home / ".claude/skills/memo";
  auto set = [&](std::string_view fingerprint, std::string_view agents) {
    return outcome("library.agents.set", R"({"id":")" + id + R"(","expectedFingerprint":")" + std::string(fingerprint) +
                                             R"(","agents":)" + std::string(agents) + "}");
  };

  (void)published();
  // A fingerprint that differs from the current one in its first digit.
  const std::string other = (before.front() == '0' ? "1" : "0") + before.substr(1);
  EXPECT_EQ(set(other, R"(["claude","codex"])"),
            "review_stale this skill changed on disk; refresh and try again");
  EXPECT_FALSE(fs::exists(fs::symlink_status(claude_link)));
  EXPECT_EQ(text(record("memo"), "fingerprint"), before);
  EXPECT_TRUE(published().empty());

  const json::Value changed =
      ok("library.agents.set", R"({"id":")" + id + R"(","expectedFingerprint":")" + before +
                                   R"(","agents":["claude","codex"]})");
  EXPECT_TRUE(fs::is_symlink(claude_link));
  EXPECT_EQ(json::write(*changed.find("agents")), R"(["claude","codex"])");
  EXPECT_NE(text(changed, "fingerprint"), before);
  EXPECT_EQ(text(changed, "fingerprint"), text(record("memo"), "fingerprint"));
  EXPECT_EQ(published(), (std::vector<std::string>{
                             R"(status.changed {"domains":["library"],"reason":"library.agents.set"})"}));
  EXPECT_EQ(set(before, R"(["claude"])"), "review_stale this skill changed on disk; refresh and try again");

  struct Case {
    const char* agents;
    const char* expected;  // the agents afterwards, or the refusal
  };
  const Case cases[] = {
      {R"(["codex","codex"])", R"(["codex"])"},
      {"[]", "[]"},
      {R"(["claude",1])", "invalid_input unknown agent "},
      {R"("claude")", R"(invalid_input agents is required (["claude", "codex"]))"},
  };
  for (const auto& c : cases) {
    const std::string current = text(record("memo"), "fingerprint");
    const std::string answer = set(current, c.agents);
    if (answer == "ok") {
      EXPECT_EQ(json::write(*record("memo").find("agents")), c.expected) << c.agents;
    } else {
      EXPECT_EQ(answer, c.expected) << c.agents;
    }
  }
}

TEST_F(LibraryMethods, ProjectAndScopeAreCheckedBeforeAnyMethodRuns) {
  const fs::path project = home / "work/app";
  fs::create_directories(project);
  const fs::path outside = root / "elsewhere";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, home / "escape");
  const std::string outside_home = " is outside this profile's library home " + home.string() +
                                   "; change it with `zevaved profile library-home <dir>`";
  struct Case {
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"scope":"team"})", "invalid_input unknown scope team (user or project)"},
      {R"({"scope":"project"})", "invalid_input a project scope needs project"},
      {R"({"scope":"project","project":5})", "invalid_input a project scope needs project"},
      {R"({"scope":5})", "ok"},
      {R"({"scope":"project","project":)" + quoted(project.string()) + "}", "ok"},
      {R"({"project":)" + quoted(outside.string()) + "}", "invalid_input " + outside.string() + outside_home},
      {R"({"project":)" + quoted((home / "escape").string()) + "}", "invalid_input " + outside.string() + outside_home},
      {R"({"project":)" + quoted((home / "missing").string()) + "}",
       "invalid_input project: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome("library.list", c.params), c.expected) << c.params;
    EXPECT_EQ(outcome("library.setupHealth", c.params), c.expected) << c.params;
  }
  // The scope is checked before the skill is looked up.
  EXPECT_EQ(outcome("library.move", R"({"id":"nope","scope":"project"})"),
            "invalid_input a project scope needs project");
}

TEST_F(LibraryMethods, ProjectsAreRememberedOnceByTheirResolvedPathAndForgottenWhenGone) {
  const fs::path project = home / "code/site";
  fs::create_directories(project);
  fs::create_directory_symlink(project, home / "site-link");
  const std::string listed = R"({"projects":[)" + quoted(project.string()) + "]}";

  (void)published();
  EXPECT_EQ(json::write(ok("library.projects.add", R"({"path":)" + quoted((home / "site-link").string()) + "}")),
            listed);
  EXPECT_EQ(json::write(ok("library.projects.add", R"({"path":)" + quoted(project.string() + "/") + "}")), listed);
  EXPECT_EQ(published().size(), 2u);
  EXPECT_EQ(json::write(ok("library.projects")), listed);

  struct Case {
    std::string params;
    std::string expected;
  };
  write_file(home / "file.txt", "x");
  const Case refusals[] = {
      {R"({"path":"code/site"})", "invalid_input path must be an absolute path"},
      {R"({"path":""})", "invalid_input path is required"},
      {R"({"path":)" + quoted((home / "file.txt").string()) + "}", "invalid_input a project is a folder"},
      {R"({"path":)" + quoted(root.string()) + "}",
       "invalid_input " + root.string() + " is outside this profile's library home " + home.string() +
           "; change it with `zevaved profile library-home <dir>`"},
      {R"({"path":)" + quoted((home / "gone").string()) + "}",
       "invalid_input project folder: No such file or directory (os error 2)"},
  };
  for (const auto& c : refusals) EXPECT_EQ(outcome("library.projects.add", c.params), c.expected) << c.params;

  // A project named by a request serves that request only.
  const fs::path other = home / "other";
  fs::create_directories(other / ".agents/skills/tool");
  write_file(other / ".agents/skills/tool/SKILL.md", "---\nname: tool\ndescription: A tool.\n---\n");
  const json::Value with_other = ok("library.list", R"({"project":)" + quoted(other.string()) + "}");
  EXPECT_EQ(json::write(*with_other.find("projects")), "[" + quoted(project.string()) + "]");
  EXPECT_TRUE(record("tool", R"({"project":)" + quoted(other.string()) + "}").is_object());
  EXPECT_TRUE(record("tool").is_null());

  fs::remove(home / "site-link");
  fs::remove_all(project);
  EXPECT_EQ(json::write(ok("library.projects.forget", R"({"path":)" + quoted(project.string()) + "}")),
            R"({"projects":[]})");
  auto stored = sync_->engine().setting(library::PROJECTS_SETTING);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);

  // A stored value of another shape reads as its strings, or as nothing.
  ASSERT_TRUE(sync_->engine().set_setting(library::PROJECTS_SETTING, *json::parse(R"(["/a",1,"/b"])")));
  EXPECT_EQ(json::write(ok("library.projects")), R"({"projects":["/a","/b"]})");
  ASSERT_TRUE(sync_->engine().set_setting(library::PROJECTS_SETTING, *json::parse(R"({"a":1})")));
  EXPECT_EQ(json::write(ok("library.projects")), R"({"projects":[]})");
}

TEST_F(LibraryMethods, NewSkillsComeFromTheTemplateWithTheDescriptionAsAJsonString) {
  struct Case {
    const char* params;
    const char* description_line;
  };
  const Case cases[] = {
      {R"({"name":"Release Notes","agents":["claude"]})", R"(description: "Release Notes")"},
      {R"({"name":"Release Notes","description":" \t ","agents":["claude"]})", R"(description: "Release Notes")"},
      {R"({"name":"Release Notes","description":"Say \"hi\"\\now","agents":["claude"]})",
       R"(description: "Say \"hi\"\\now")"},
  };
  for (const auto& c : cases) {
    const json::Value made = ok("library.create", c.params);
    const fs::path folder = skills() / "release-notes";
    EXPECT_EQ(text(made, "folder"), folder.string());
    EXPECT_EQ(read_file(folder / "SKILL.md"), std::string("---\nname: release-notes\n") + c.description_line +
                                                  "\n---\n\n# Release Notes\n\nWrite the instructions your agents "
                                                  "should follow here.\n")
        << c.params;
    EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/release-notes"));
    ASSERT_EQ(outcome("library.remove", R"({"id":")" + text(made, "id") + R"("})"), "ok");
  }
  EXPECT_EQ(outcome("library.create", R"({"name":"x"})"), R"(invalid_input agents is required (["claude", "codex"]))");
  EXPECT_EQ(outcome("library.create", R"({"name":"","agents":[]})"), "invalid_input name is required");
}

TEST_F(LibraryMethods, ReadFileRefusesPathsOutsideTheSkillAndAnythingButRegularFiles) {
  const std::string id = create("memo");
  const fs::path folder = skills() / "memo";
  write_file(folder / "docs/guide.md", "guide");
  write_file(root / "secret.txt", "secret");
  fs::create_symlink(root / "secret.txt", folder / "leak.txt");
  fs::create_symlink(folder / "docs/guide.md", folder / "alias.md");
  ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
  fs::create_directories(folder / "sub");

  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"docs/guide.md", "ok"},
      {"alias.md", "ok"},
      {"docs//guide.md", "invalid_input path must be a relative path inside the skill"},
      {"/docs/guide.md", "invalid_input path must be a relative path inside the skill"},
      {"docs/", "invalid_input path must be a relative path inside the skill"},
      {"./SKILL.md", "invalid_input path must be a relative path inside the skill"},
      {"docs/../SKILL.md", "invalid_input path must be a relative path inside the skill"},
      {"docs\\\\guide.md", "invalid_input path must be a relative path inside the skill"},
      {"leak.txt", "invalid_input the file is outside this skill"},
      {"pipe", "invalid_input pipe: not a regular file"},
      {"sub", "invalid_input sub: not a regular file"},
      {"absent.md", "invalid_input absent.md: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome("library.readFile", R"({"id":")" + id + R"(","path":")" + c.path + R"("})"), c.expected)
        << c.path;
  EXPECT_EQ(outcome("library.readFile", R"({"id":")" + id + R"("})"), "invalid_input path is required");
}

// A NUL ends the path the system sees, so a path holding one would name the
// file before it: every method refuses it, in any member and at any depth,
// before it reads or writes anything. Only a file's text may hold a NUL.
TEST_F(LibraryMethods, APathHoldingANulIsRefusedByEveryMethod) {
  const std::string id = create("memo");
  const fs::path folder = skills() / "memo";
  write_file(folder / "a", "the file before the NUL");
  struct Case {
    const char* method;
    std::string params;
    const char* refusal;
  };
  const std::string of = R"({"id":")" + id + R"(",)";
  const Case cases[] = {
      {"library.readFile", of + R"("path":"a\u0000b"})", "invalid_input path must not hold a NUL character"},
      {"library.readFile", of + R"("path":"SKILL.md\u0000"})", "invalid_input path must not hold a NUL character"},
      {"library.saveFile", of + R"("path":"notes.md\u0000x","text":"x"})",
       "invalid_input path must not hold a NUL character"},
      {"library.saveFile", of + R"("path":"new\u0000/x.md","text":"x"})",
       "invalid_input path must not hold a NUL character"},
      {"library.scan", R"({"root":)" + quoted(skills().string() + std::string(1, '\0') + "/x") + "}",
       "invalid_input root must not hold a NUL character"},
      {"library.read", R"({"ids":[")" + id + R"(\u0000"]})", "invalid_input ids must not hold a NUL character"},
  };
  const std::string before = read_file(folder / "SKILL.md");
  for (const auto& c : cases) EXPECT_EQ(outcome(c.method, c.params), c.refusal) << c.method << " " << c.params;
  EXPECT_FALSE(fs::exists(folder / "notes.md"));
  EXPECT_FALSE(fs::exists(folder / "new"));
  EXPECT_EQ(read_file(folder / "SKILL.md"), before);

  // A file's text is bytes like any other.
  ASSERT_EQ(outcome("library.saveFile", of + R"("path":"nul.bin","text":"a\u0000b"})"), "ok");
  EXPECT_EQ(read_file(folder / "nul.bin"), std::string("a\0b", 3));
}

TEST_F(LibraryMethods, ReadFileWindowsDescribeTheWholeFileAndPageThroughIt) {
  const std::string id = create("memo");
  const fs::path folder = skills() / "memo";
  std::string big(600000, 'a');
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  write_file(folder / "big.txt", big);
  write_file(folder / "small.md", "héllo");
  const std::string big_sha = zevaved_contracts::sha256_hex(big);
  auto window = [&](std::string_view path, std::string_view extra = "") {
    return ok("library.readFile", R"({"id":")" + id + R"(","path":")" + std::string(path) + "\"" + std::string(extra) + "}");
  };

  EXPECT_EQ(json::write(window("small.md")),
            R"({"complete":true,"length":6,"offset":0,"path":"small.md","sha256":")" +
                zevaved_contracts::sha256_hex("héllo") + R"(","size":6,"text":"héllo"})");
  EXPECT_EQ(text(window("small.md", R"(,"offset":1)"), "base64"), "w6lsbG8=");
  EXPECT_EQ(json::write(*window("small.md", R"(,"offset":6)").find("complete")), "true");
  EXPECT_EQ(outcome("library.readFile", R"({"id":")" + id + R"(","path":"small.md","offset":7})"),
            "invalid_input offset is beyond the end of the file");
  const json::Value empty = window("small.md", R"(,"length":0)");
  EXPECT_EQ(json::write(*empty.find("complete")), "false");
  EXPECT_EQ(text(empty, "base64"), "");

  // Paging: every window carries the whole file's digest; the pieces make
  // the file again. A rewrite between windows is seen at once.
  std::string joined;
  for (std::uint64_t offset = 0; offset < big.size();) {
    const json::Value w = window("big.txt", R"(,"offset":)" + std::to_string(offset));
    EXPECT_EQ(text(w, "sha256"), big_sha);
    EXPECT_EQ(w.find("size")->as_number().as_u64(), big.size());
    const auto length = *w.find("length")->as_number().as_u64();
    EXPECT_EQ(length, std::min<std::uint64_t>(524288, big.size() - offset));
    EXPECT_EQ(*w.find("complete") == json::Value(true), offset + length == big.size());
    joined += *zevaved_core::sync::base64::decode(text(w, "base64"));
    offset += length;
  }
  EXPECT_EQ(joined, big);
  big[0] = 'Z';
  write_file(folder / "big.txt", big);
  EXPECT_EQ(text(window("big.txt", R"(,"offset":524288)"), "sha256"), zevaved_contracts::sha256_hex(big));
}

// A SKILL.md must cross the protocol whole, in one frame: one over the limit
// is refused plainly, with its size and the limit as data, both for reading
// and for saving, instead of a reply too large to send.
TEST_F(LibraryMethods, ASkillMdOverTheDocumentLimitIsRefusedWithItsSizeAndTheLimit) {
  const std::string id = create("memo");
  const fs::path skill_md = skills() / "memo/SKILL.md";
  const std::string head = "---\nname: memo\ndescription: Big.\n---\n";
  const std::string at_limit = head + std::string(library::DOCUMENT_LIMIT - head.size(), 'a');
  write_file(skill_md, at_limit);
  const json::Value read = ok("library.read", R"({"id":")" + id + R"("})");
  EXPECT_EQ(text(read, "text").size(), library::DOCUMENT_LIMIT);

  write_file(skill_md, at_limit + "a");
  const auto refused = call("library.read", R"({"id":")" + id + R"("})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "too_large");
  EXPECT_EQ(refused.error().message, "SKILL.md is too large to open here: 524289 bytes; the limit is 524288 bytes");
  ASSERT_TRUE(refused.error().data);
  EXPECT_EQ(json::write(*refused.error().data), R"({"limit":524288,"size":524289})");

  write_file(skill_md, at_limit);
  const std::string revision = text(ok("library.read", R"({"id":")" + id + R"("})"), "revision");
  EXPECT_EQ(outcome("library.save", R"({"id":")" + id + R"(","text":)" + quoted(at_limit + "b") +
                                        R"(,"expectedRevision":")" + revision + R"("})"),
            "too_large SKILL.md is too large to open here: 524289 bytes; the limit is 524288 bytes");
  EXPECT_EQ(read_file(skill_md), at_limit);
}

// Reading a skill's text: the user's own skills by their id alone, a built-in
// one and one reached through a link from Claude's folder as the listing
// gives them, each with its id and kind.
TEST_F(LibraryMethods, EverySkillIsReadAsTheListingNamesIt) {
  const std::string own = create("memo");
  write_file(home / ".codex/skills/.system/helper/SKILL.md", "---\nname: helper\ndescription: Built in.\n---\n");
  write_file(root / "elsewhere/linked/SKILL.md", "---\nname: linked\ndescription: Mine, kept elsewhere.\n---\n");
  fs::create_directories(home / ".claude/skills");
  fs::create_directory_symlink(root / "elsewhere/linked", home / ".claude/skills/linked");

  for (const char* name : {"memo", "helper", "linked"}) {
    const json::Value listed = record(name);
    ASSERT_TRUE(listed.is_object()) << name;
    const json::Value read = ok("library.read", R"({"id":)" + quoted(text(listed, "id")) + "}");
    EXPECT_EQ(text(read, "id"), text(listed, "id")) << name;
    EXPECT_EQ(text(read, "managed"), text(listed, "managed")) << name;
    EXPECT_NE(text(read, "text").find("name: " + std::string(name)), std::string::npos) << name;
  }
  EXPECT_EQ(text(record("memo"), "id"), own);
  EXPECT_EQ(text(record("helper"), "managed"), "builtin");

  // A removed skill's id names nothing to read.
  ok("library.remove", R"({"id":")" + own + R"("})");
  EXPECT_EQ(outcome("library.read", R"({"id":")" + own + R"("})").substr(0, 13), "invalid_input");
}

// Many texts in one request: each skill's id, kind, revision and text as a
// read of its id alone gives them, a refused one holding its refusal beside
// its id, in the order asked; a reply holds no more than fits in one frame, at least the first;
// anything but one of `id` and `ids`, or ids that are not texts, is refused.
TEST_F(LibraryMethods, ManySkillsAreReadInOneRequestAsEachAloneWouldBe) {
  const std::string memo = create("memo");
  write_file(home / ".codex/skills/.system/helper/SKILL.md", "---\nname: helper\ndescription: Built in.\n---\n");
  const std::string big = create("big");
  const std::string head = "---\nname: big\ndescription: Big.\n---\n";
  write_file(skills() / "big/SKILL.md", head + std::string(library::DOCUMENT_LIMIT + 1 - head.size(), 'a'));
  const std::string helper = text(record("helper"), "id");
  ASSERT_FALSE(helper.empty());
  const std::string removed = create("gone");
  ok("library.remove", R"({"id":")" + removed + R"("})");

  const std::vector<std::string> asked{helper, big, memo, removed, memo};
  std::string ids = "[";
  for (const auto& id : asked) ids += (ids.size() > 1 ? "," : "") + quoted(id);
  ids += "]";
  const json::Value many = ok("library.read", R"({"ids":)" + ids + "}");
  const json::Value* read = many.find("skills");
  ASSERT_TRUE(read && read->is_array());
  ASSERT_EQ(read->as_array().size(), asked.size());
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const json::Value& item = read->as_array()[i];
    const auto alone = call("library.read", R"({"id":)" + quoted(asked[i]) + "}");
    if (alone) {
      json::Value expected = json::Value::object();
      for (const char* key : {"id", "managed", "revision", "text"}) expected.add(key, *alone->find(key));
      EXPECT_EQ(json::write(item), json::write(expected)) << asked[i];
    } else {
      ASSERT_TRUE(item.find("error")) << asked[i];
      EXPECT_EQ(text(*item.find("error"), "code"), alone.error().code) << asked[i];
      EXPECT_EQ(text(*item.find("error"), "message"), alone.error().message) << asked[i];
      const json::Value* data = item.find("error")->find("data");
      EXPECT_EQ(data ? json::write(*data) : "", alone.error().data ? json::write(*alone.error().data) : "") << asked[i];
      EXPECT_EQ(text(item, "id"), asked[i]);
    }
  }
  EXPECT_EQ(text(*read->as_array()[1].find("error"), "code"), "too_large");
  EXPECT_EQ(text(*read->as_array()[3].find("error"), "code"), "invalid_input");

  // A SKILL.md that is not UTF-8 is no text for an editor: the many-skill
  // read, which a client opens its library with, names why; one skill read
  // alone still shows what the bytes hold.
  const std::string latin = create("latin");
  write_file(skills() / "latin/SKILL.md", "---\nname: latin\ndescription: Old.\n---\nCaf\xe9.\n");
  const json::Value refused = ok("library.read", R"({"ids":[)" + quoted(latin) + "]}");
  const json::Value& item = refused.find("skills")->as_array()[0];
  ASSERT_TRUE(item.find("error"));
  EXPECT_EQ(text(*item.find("error"), "code"), "invalid_bundle");
  EXPECT_EQ(text(*item.find("error"), "message"), "SKILL.md must be UTF-8");
  EXPECT_FALSE(item.find("text"));
  EXPECT_TRUE(text(ok("library.read", R"({"id":)" + quoted(latin) + "}"), "text").ends_with("Caf\uFFFD.\n"));

  // Two texts near the document limit do not fit one reply: the first comes
  // alone, and the second comes when asked for again.
  const std::string other = create("other");
  const std::string near = std::string(library::DOCUMENT_LIMIT - 64, 'b');
  write_file(skills() / "memo/SKILL.md", "---\nname: memo\ndescription: Near.\n---\n" + near.substr(40));
  write_file(skills() / "other/SKILL.md", "---\nname: other\ndescription: Near.\n---\n" + near.substr(40));
  const json::Value first = ok("library.read", R"({"ids":[)" + quoted(memo) + "," + quoted(other) + "]}");
  ASSERT_EQ(first.find("skills")->as_array().size(), 1u);
  EXPECT_EQ(text(first.find("skills")->as_array()[0], "id"), memo);
  const json::Value second = ok("library.read", R"({"ids":[)" + quoted(other) + "]}");
  EXPECT_EQ(text(second.find("skills")->as_array()[0], "id"), other);

  const std::string refusal = "invalid_input " + std::string(library::READ_IDS_TEXT);
  for (const std::string& params : std::vector<std::string>{R"({"ids":[]})", R"({"ids":"x"})", R"({"ids":[1]})",
                                                            R"({"id":")" + memo + R"(","ids":[")" + memo + R"("]})"})
    EXPECT_EQ(outcome("library.read", params), refusal) << params;
  std::string tooMany = "[";
  for (int i = 0; i <= 5000; ++i) tooMany += std::string(i ? "," : "") + quoted(memo);
  EXPECT_EQ(outcome("library.read", R"({"ids":)" + tooMany + "]}"), refusal);
}

// A skill the listing leaves out is read by no route: not by its recorded
// id alone, which finds the user's own skills without a listing, nor among
// many ids. Each is refused as the listing refuses any id it does not hold,
// and no text of a file the listing would not follow is ever answered.
TEST_F(LibraryMethods, ASkillTheListingLeavesOutIsReadByNoRoute) {
  write_file(root / "private/config", "token = secret\n");
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> change;
  };
  const Case cases[] = {
      {"SKILL.md a link to a private file named config",
       [&](const fs::path& folder) {
         fs::remove(folder / "SKILL.md");
         fs::create_symlink(root / "private/config", folder / "SKILL.md");
       }},
      {"SKILL.md a pipe",
       [&](const fs::path& folder) {
         fs::remove(folder / "SKILL.md");
         ASSERT_EQ(::mkfifo((folder / "SKILL.md").c_str(), 0600), 0);
       }},
      {"folder removed", [&](const fs::path& folder) { fs::remove_all(folder); }},
  };
  const std::string kept = create("kept");
  for (const auto& c : cases) {
    const std::string name = "memo-" + std::to_string(&c - cases);
    const std::string id = create(name);
    ASSERT_EQ(outcome("library.read", R"({"id":)" + quoted(id) + "}"), "ok") << c.what;
    c.change(skills() / name);
    ASSERT_TRUE(record(name).is_null()) << c.what << ": the listing leaves it out";

    const RpcError none(zevaved_core::Engine::no_skill(id));
    EXPECT_EQ(outcome("library.read", R"({"id":)" + quoted(id) + "}"), none.code + " " + none.message) << c.what;
    const json::Value many = ok("library.read", R"({"ids":[)" + quoted(kept) + "," + quoted(id) + "]}");
    const auto& items = many.find("skills")->as_array();
    ASSERT_EQ(items.size(), 2u) << c.what;
    EXPECT_EQ(text(items[0], "id"), kept) << c.what;
    EXPECT_FALSE(text(items[0], "text").empty()) << c.what;
    ASSERT_TRUE(items[1].find("error")) << c.what << ": " << json::write(items[1]);
    EXPECT_EQ(text(*items[1].find("error"), "code"), none.code) << c.what;
    EXPECT_EQ(text(*items[1].find("error"), "message"), none.message) << c.what;
    EXPECT_EQ(json::write(many).find("secret"), std::string::npos) << c.what;
  }
}

TEST_F(LibraryMethods, SaveFileTakesExactlyOneStrictContentAndARevisionOrNull) {
  const std::string id = create("memo");
  const fs::path folder = skills() / "memo";
  auto save = [&](std::string_view rest) {
    return outcome("library.saveFile", R"({"id":")" + id + R"(","path":"notes/a.txt")" + std::string(rest) + "}");
  };
  struct Case {
    const char* rest;
    const char* expected;
  };
  const Case refusals[] = {
      {R"(,"text":"a","base64":"YQ==")", "invalid_input pass exactly one of text or base64"},
      {"", "invalid_input pass exactly one of text or base64"},
      {R"(,"text":5)", "invalid_input pass exactly one of text or base64"},
      {R"(,"base64":"YR==")", "invalid_input base64 is not valid"},
      {R"(,"base64":"YQ")", "invalid_input base64 is not valid"},
      {R"(,"text":"a","expectedRevision":5)", "invalid_input expectedRevision is a sha256 or null (a new file)"},
  };
  (void)published();
  for (const auto& c : refusals) EXPECT_EQ(save(c.rest), c.expected) << c.rest;
  EXPECT_FALSE(fs::exists(folder / "notes"));
  EXPECT_TRUE(published().empty());

  EXPECT_EQ(save(R"(,"text":"","expectedRevision":null)"), "ok");
  EXPECT_EQ(read_file(folder / "notes/a.txt"), "");
  EXPECT_EQ(save(R"(,"base64":"/w==","expectedRevision":")" + zevaved_contracts::sha256_hex("") + "\""), "ok");
  EXPECT_EQ(read_file(folder / "notes/a.txt"), "\xff");
  EXPECT_EQ(save(R"(,"text":"b")"), "review_stale review is stale: this file changed on disk; your draft is kept. Reload before saving");
}

TEST_F(LibraryMethods, SavePublishesTheLibraryOnlyWhenItSucceeds) {
  const std::string id = create("memo");
  const json::Value read = ok("library.read", R"({"id":")" + id + R"("})");
  const std::string revision = text(read, "revision"), original = text(read, "text");
  const std::string body = "---\nname: memo\ndescription: Better.\n---\nNew\n";
  (void)published();
  EXPECT_EQ(outcome("library.save", R"({"id":")" + id + R"(","text":"","expectedRevision":")" + revision + R"("})"),
            "invalid_input text is required");
  EXPECT_EQ(outcome("library.save", R"({"id":")" + id + R"(","text":)" + quoted(body) + R"(,"expectedRevision":"0"})")
                .substr(0, 12),
            "review_stale");
  ok("library.list");
  ok("library.read", R"({"id":")" + id + R"("})");
  EXPECT_TRUE(published().empty());
  ok("library.save", R"({"id":")" + id + R"(","text":)" + quoted(body) + R"(,"expectedRevision":")" + revision + R"("})");
  EXPECT_EQ(published(), (std::vector<std::string>{R"(status.changed {"domains":["library"],"reason":"library.save"})"}));
  const json::Value revisions = ok("library.revisions", R"({"id":")" + id + R"("})");
  ASSERT_EQ(revisions.find("revisions")->as_array().size(), 1u);
  const std::string kept = text(revisions.find("revisions")->as_array()[0], "revisionId");
  EXPECT_EQ(text(ok("library.revision.read", R"({"id":")" + id + R"(","revisionId":")" + kept + R"("})"), "text"),
            original);
}

// A save that reaches the host after the skill's folder went from outside,
// before any listing told the client: the engine's own words for a skill no
// longer where it was recorded, and no folder is made again.
TEST_F(LibraryMethods, ASaveOfASkillWhoseFolderWentOutsideSaysItMovedOrWasRemoved) {
  const std::string id = create("memo");
  const std::string revision = text(ok("library.read", R"({"id":")" + id + R"("})"), "revision");
  const std::string body = "---\nname: memo\ndescription: Better.\n---\nNew\n";
  for (const bool renamed : {true, false}) {
    if (renamed)
      fs::rename(skills() / "memo", skills() / "other");
    else
      fs::remove_all(skills() / "other");
    const std::string params =
        R"({"id":")" + id + R"(","text":)" + quoted(body) + R"(,"expectedRevision":")" + revision + R"("})";
    EXPECT_EQ(outcome("library.save", params),
              "review_stale review is stale: the skill moved or was removed: No such file or directory")
        << renamed;
    EXPECT_FALSE(fs::exists(skills() / "memo")) << renamed;
  }
  // An id the library never had is still no skill.
  EXPECT_EQ(outcome("library.save", R"({"id":"nothing","text":)" + quoted(body) + R"(,"expectedRevision":"0"})")
                .substr(0, 13),
            "invalid_input");
}

// A skill's SKILL.md, or its folder, swapped for a link after the client
// listed it: the listing finds the skill elsewhere, and each save of the
// recorded skill (its SKILL.md or a supporting file) is refused as a link,
// with nothing written through it. A supporting file of a skill whose
// folder went is refused as moved or removed, as SKILL.md's save is.
TEST_F(LibraryMethods, ASaveOfASkillWhoseFilesWereSwappedOrWentOutsideNamesTheCause) {
  const std::string body = "---\nname: memo\ndescription: Better.\n---\nNew\n";
  const fs::path elsewhere = home / "elsewhere";
  const std::string skill_md_link = "invalid_input invalid input: this SKILL.md is a link; edit the file it points to";
  const std::string folder_link =
      "invalid_input invalid input: this skill's folder is a link; edit the skill in the folder it points to";
  const std::string gone = "review_stale review is stale: the skill moved or was removed: No such file or directory";
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> swap;
    std::string refusal;
  };
  const Case cases[] = {
      {"SKILL.md a link",
       [&](const fs::path& folder) {
         fs::create_directories(elsewhere);
         fs::rename(folder / "SKILL.md", elsewhere / "SKILL.md");
         fs::create_symlink(elsewhere / "SKILL.md", folder / "SKILL.md");
       },
       skill_md_link},
      {"folder a link",
       [&](const fs::path& folder) {
         fs::rename(folder, elsewhere);
         fs::create_directory_symlink(elsewhere, folder);
       },
       folder_link},
      {"folder renamed", [&](const fs::path& folder) { fs::rename(folder, skills() / "other"); }, gone},
      {"folder removed", [&](const fs::path& folder) { fs::remove_all(folder); }, gone},
  };
  for (const auto& c : cases) {
    // Each its own name: the agents' links of the one before stay.
    const std::string name = "memo-" + std::to_string(&c - cases);
    const std::string id = create(name);
    const fs::path folder = skills() / name;
    const std::string revision = text(ok("library.read", R"({"id":")" + id + R"("})"), "revision");
    const std::string notes = text(ok("library.saveFile", R"({"id":")" + id + R"(","path":"notes.md","text":"a"})"),
                                   "revision");
    c.swap(folder);
    ok("library.list");
    (void)published();
    const std::string skill_md = read_file(elsewhere / "SKILL.md");
    EXPECT_EQ(outcome("library.save", R"({"id":")" + id + R"(","text":)" + quoted(body) +
                                          R"(,"expectedRevision":")" + revision + R"("})"),
              c.refusal)
        << c.what;
    EXPECT_EQ(outcome("library.saveFile", R"({"id":")" + id + R"(","path":"notes.md","text":"b","expectedRevision":")" +
                                              notes + R"("})"),
              c.refusal)
        << c.what;
    EXPECT_EQ(read_file(elsewhere / "SKILL.md"), skill_md) << c.what;
    for (const fs::path& place : {folder, elsewhere, skills() / "other"})
      if (fs::exists(place / "notes.md")) {
        EXPECT_EQ(read_file(place / "notes.md"), "a") << c.what;
      }
    EXPECT_FALSE(fs::exists(folder) && !fs::is_symlink(folder) && !fs::exists(folder / "SKILL.md")) << c.what;
    EXPECT_TRUE(published().empty()) << c.what;
    fs::remove_all(elsewhere);
    fs::remove_all(skills() / "other");
    if (fs::is_symlink(folder)) fs::remove(folder);
    fs::remove_all(folder);
  }
}

TEST_F(LibraryMethods, ASkillIsRemovedRestoredRenamedMovedAndDuplicated) {
  const std::string id = create("memo", R"(["claude"])");
  const fs::path folder = skills() / "memo";

  const std::string removed_id = text(ok("library.remove", R"({"id":")" + id + R"("})"), "removedId");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".claude/skills/memo")));
  const json::Value items = *ok("library.removed").find("items");
  ASSERT_EQ(items.as_array().size(), 1u);
  EXPECT_EQ(text(items.as_array()[0], "removedId"), removed_id);
  EXPECT_EQ(text(items.as_array()[0], "id"), id);
  EXPECT_EQ(text(items.as_array()[0], "folder"), folder.string());
  EXPECT_EQ(json::write(ok("library.restore", R"({"removedId":")" + removed_id + R"("})")),
            R"({"folder":)" + quoted(folder.string()) + R"(,"id":")" + id + R"("})");
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/memo"));
  EXPECT_EQ(outcome("library.restore", R"({"removedId":""})"), "invalid_input removedId is required");

  EXPECT_EQ(json::write(ok("library.rename", R"({"id":")" + id + R"(","name":"Daily Memo"})")),
            R"({"folder":)" + quoted((skills() / "daily-memo").string()) + R"(,"id":")" + id + R"("})");
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/daily-memo"));

  const fs::path project = home / "proj";
  fs::create_directories(project);
  const json::Value moved =
      ok("library.move", R"({"id":")" + id + R"(","scope":"project","project":)" + quoted(project.string()) + "}");
  EXPECT_EQ(text(moved, "folder"), (project / ".agents/skills/daily-memo").string());
  EXPECT_EQ(text(moved, "id"), id);
  EXPECT_TRUE(moved.find("links")->is_array());
  const json::Value after = record("daily-memo", R"({"project":)" + quoted(project.string()) + "}");
  EXPECT_EQ(json::write(*after.find("agents")), R"(["claude"])");

  // A plugin's skill is copied into the library with both agents and a
  // record of where it came from.
  const fs::path cache = home / ".codex/plugins/cache/mkt/helper/1.0/skills/helping";
  write_file(cache / "SKILL.md", "---\nname: helper\ndescription: Helps.\n---\nBody\n");
  write_file(cache / "tool.sh", "#!/bin/sh\n");
  write_file(home / ".codex/config.toml", "[plugins.\"helper@mkt\"]\nenabled = true\n");
  const json::Value plugin = record("helper");
  ASSERT_EQ(text(plugin, "managed"), "plugin");
  EXPECT_EQ(outcome("library.rename", R"({"id":)" + quoted(text(plugin, "id")) + R"(,"name":"x"})"),
            "invalid_input helper is managed (plugin); make a personal copy to change it");
  const json::Value copy = ok("library.duplicate", R"({"id":)" + quoted(text(plugin, "id")) + R"(,"name":"My Helper"})");
  EXPECT_EQ(text(copy, "folder"), (skills() / "my-helper").string());
  EXPECT_EQ(read_file(skills() / "my-helper/SKILL.md"), "---\nname: my-helper\ndescription: Helps.\n---\nBody\n");
  EXPECT_EQ(read_file(skills() / "my-helper/tool.sh"), "#!/bin/sh\n");
  const json::Value listed_copy = record("my-helper");
  EXPECT_EQ(json::write(*listed_copy.find("agents")), R"(["claude","codex"])");
  const json::Value& source = *listed_copy.find("source");
  EXPECT_EQ(text(source, "kind"), "duplicate");
  EXPECT_EQ(json::write(*source.find("of")),
            R"({"agent":"codex","folder":"helping","kind":"plugin","selector":"helper@mkt"})");
  EXPECT_EQ(text(source, "personalCopy"), "true");
  EXPECT_EQ(text(source, "source"), cache.string());
}

TEST_F(LibraryMethods, ASyncingSkillIsNeitherRemovedNorMovedButMayBeRenamed) {
  const std::string id = create("memo");
  ASSERT_TRUE(sync_->engine().db().run(
      "INSERT INTO sync_partitions (account_id, device_id, issuer, document, updated_at) VALUES ('a', 'd', 'i', ?1, 0)",
      zevaved_core::Blob{R"({"mappings":{"cloud-1":{"local":{"localId":")" + id + R"("}}}})"}));
  (void)published();
  EXPECT_EQ(outcome("library.remove", R"({"id":")" + id + R"("})"),
            "local_conflict this skill syncs with your account; stop syncing it here first (sync.removeLocal)");
  EXPECT_EQ(outcome("library.move", R"({"id":")" + id + R"("})"),
            "local_conflict this skill syncs with your account; stop syncing it here before moving it (sync.stop)");
  EXPECT_TRUE(published().empty());
  EXPECT_TRUE(fs::exists(skills() / "memo/SKILL.md"));
  EXPECT_EQ(outcome("library.rename", R"({"id":")" + id + R"(","name":"notes"})"), "ok");
}

TEST_F(LibraryMethods, TheListingComesInPagesThatFitAFrameAndNeverRepeatASkill) {
  for (const char* name : {"alpha", "bravo", "charlie", "delta", "echo"}) create(name);
  // Every page of the listing, from the first, `limit` skills each.
  auto names_of = [&](const json::Value& page) {
    std::vector<std::string> out;
    for (const auto& skill : page.find("skills")->as_array()) out.push_back(text(skill, "name"));
    return out;
  };
  const json::Value first = ok("library.list", R"({"limit":2})");
  EXPECT_EQ(names_of(first), (std::vector<std::string>{"alpha", "bravo"}));
  EXPECT_EQ(text(first, "libraryHome"), home.string());
  const std::string after_bravo = text(first.find("skills")->as_array()[1], "id");
  EXPECT_EQ(text(first, "next"), after_bravo);

  // A skill added between two pages is not listed twice: later pages are
  // cut from the first page's listing.
  create("aardvark");
  create("zulu");
  const json::Value second = ok("library.list", R"({"limit":2,"after":)" + quoted(after_bravo) + "}");
  EXPECT_EQ(names_of(second), (std::vector<std::string>{"charlie", "delta"}));
  EXPECT_EQ(json::write(*second.find("libraryHome")), R"("")");
  EXPECT_EQ(json::write(*second.find("projects")), "[]");
  EXPECT_EQ(json::write(*second.find("warnings")), "[]");
  const json::Value last = ok("library.list", R"({"limit":2,"after":)" + quoted(text(second, "next")) + "}");
  EXPECT_EQ(names_of(last), (std::vector<std::string>{"echo"}));
  EXPECT_TRUE(last.find("next")->is_null());

  // Without a limit, the whole of a small library is one page.
  const json::Value whole = ok("library.list");
  EXPECT_EQ(names_of(whole), (std::vector<std::string>{"aardvark", "alpha", "bravo", "charlie", "delta", "echo", "zulu"}));
  EXPECT_TRUE(whole.find("next")->is_null());

  struct Case {
    std::string params;
    std::string expected;
  };
  const std::string bad_limit = "invalid_input limit must be a whole number from 1 to 5000";
  const Case cases[] = {
      {R"({"after":"nope"})", "invalid_input after: no skill nope; list again from the start"},
      {R"({"after":5})", "invalid_input after must be the id of an item of the previous page"},
      {R"({"after":""})", "invalid_input after must be the id of an item of the previous page"},
      {R"({"limit":0})", bad_limit},
      {R"({"limit":5001})", bad_limit},
      {R"({"limit":-1})", bad_limit},
      {R"({"limit":2.5})", bad_limit},
      {R"({"limit":2.0})", bad_limit},
      {R"({"limit":"2"})", bad_limit},
      {R"({"limit":5000})", "ok"},
      {R"({"limit":null,"after":null})", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("library.list", c.params), c.expected) << c.params;
}

TEST_F(LibraryMethods, ADefaultPageHoldsAsManySkillsAsFitInItsBudget) {
  // Three records of about 300 KB: two fit in a page, the third starts the
  // next one; a single record larger than the budget still makes a page.
  const std::string long_text(300'000, 'x');
  for (const char* name : {"one", "three", "two"})
    write_file(skills() / name / "SKILL.md", "---\nname: " + std::string(name) + "\ndescription: " + long_text + "\n---\n");
  const json::Value first = ok("library.list");
  ASSERT_EQ(first.find("skills")->as_array().size(), 2u);
  EXPECT_LE(json::write(first).size(), 900'000u);
  const json::Value second = ok("library.list", R"({"after":)" + quoted(text(first, "next")) + "}");
  ASSERT_EQ(second.find("skills")->as_array().size(), 1u);
  EXPECT_EQ(text(second.find("skills")->as_array()[0], "name"), "two");
  EXPECT_TRUE(second.find("next")->is_null());

  write_file(skills() / "huge/SKILL.md", "---\nname: huge\ndescription: " + std::string(950'000, 'y') + "\n---\n");
  const json::Value alone = ok("library.list");
  ASSERT_EQ(alone.find("skills")->as_array().size(), 1u);
  EXPECT_EQ(text(alone.find("skills")->as_array()[0], "name"), "huge");
  EXPECT_FALSE(alone.find("next")->is_null());
}

TEST_F(LibraryMethods, ThousandsOfWarningsStillListTheLibraryInAFrame) {
  create("notes");
  // Six thousand folders whose SKILL.md is a pipe, with long names: their
  // warnings alone would not fit in one frame.
  const std::string padding(150, 'p');
  constexpr int kFolders = 6'000;
  for (int i = 0; i < kFolders; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d-", i);
    const fs::path folder = skills() / (name + padding);
    fs::create_directories(folder);
    ASSERT_EQ(::mkfifo((folder / "SKILL.md").c_str(), 0600), 0);
  }
  const json::Value listed = ok("library.list");
  ASSERT_TRUE(listed.is_object());
  EXPECT_LE(json::write(listed).size(), service::PAGE_BUDGET_BYTES);
  ASSERT_EQ(listed.find("skills")->as_array().size(), 1u);
  EXPECT_EQ(text(listed.find("skills")->as_array()[0], "name"), "notes");
  const auto& warnings = listed.find("warnings")->as_array();
  ASSERT_GT(warnings.size(), 1000u);
  ASSERT_LT(warnings.size(), std::size_t(kFolders));
  // The first ones whole and in order, then one that counts the rest.
  for (std::size_t i = 0; i + 1 < warnings.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05zu-", i);
    ASSERT_EQ(warnings[i].as_string(), (skills() / (name + padding)).string() +
                                           ": SKILL.md is a special file (a pipe, socket or device) and is not read");
  }
  const std::size_t left = kFolders - (warnings.size() - 1);
  EXPECT_EQ(warnings.back().as_string(),
            std::to_string(left) + " more warnings are not shown; fix those above, then refresh to see them");
  // The whole count rides along, for whoever shows how many there are.
  EXPECT_EQ(listed.find("warningCount")->as_number().as_i64(), std::optional<std::int64_t>(kFolders));
}

TEST_F(LibraryMethods, RemovedSkillsComeInPagesToo) {
  std::set<std::string> removed;
  for (const char* name : {"one", "two", "three"})
    removed.insert(text(ok("library.remove", R"({"id":")" + create(name) + R"("})"), "removedId"));
  const json::Value first = ok("library.removed", R"({"limit":2})");
  ASSERT_EQ(first.find("items")->as_array().size(), 2u);
  const std::string next = text(first, "next");
  EXPECT_EQ(next, text(first.find("items")->as_array()[1], "removedId"));
  const json::Value last = ok("library.removed", R"({"limit":2,"after":)" + quoted(next) + "}");
  ASSERT_EQ(last.find("items")->as_array().size(), 1u);
  EXPECT_TRUE(last.find("next")->is_null());
  std::set<std::string> seen;
  for (const json::Value* page : {&first, &last})
    for (const auto& item : page->find("items")->as_array()) seen.insert(text(item, "removedId"));
  EXPECT_EQ(seen, removed);
  EXPECT_TRUE(ok("library.removed").find("next")->is_null());
  EXPECT_EQ(outcome("library.removed", R"({"after":"nope"})"),
            "invalid_input after: no removed skill nope; list again from the start");
  EXPECT_EQ(outcome("library.removed", R"({"limit":0})"),
            "invalid_input limit must be a whole number from 1 to 5000");
}

TEST_F(LibraryMethods, HealthScanAndAdoptionWriteEveryMemberAndCheckTheRoot) {
  const json::Value health = ok("library.setupHealth");
  bool every_optional = true;
  for (const auto& f : health.find("findings")->as_array()) every_optional &= *f.find("optional") == json::Value(true);
  EXPECT_EQ(*health.find("healthy") == json::Value(true), every_optional);
  EXPECT_FALSE(health.find("locations")->as_array().empty());

  const fs::path lib = home / "lib";
  write_file(lib / "tool/SKILL.md", "---\nname: tool\ndescription: A tool.\n---\n");
  EXPECT_EQ(outcome("library.scan", R"({"root":"lib"})"), "invalid_input root must be an absolute path");
  EXPECT_EQ(outcome("library.scan", R"({"root":)" + quoted(root.string()) + "}").substr(0, 14 + root.string().size()),
            "invalid_input " + root.string());
  EXPECT_EQ(outcome("library.adopt", R"({"root":)" + quoted(lib.string()) + "}"), "invalid_input name is required");

  (void)published();
  const json::Value rows = ok("library.scan", R"({"root":)" + quoted(lib.string()) + "}");
  ASSERT_EQ(rows.find("skills")->as_array().size(), 1u);
  const std::string hash = text(rows.find("skills")->as_array()[0], "bundleHash");
  EXPECT_EQ(json::write(rows), R"({"next":null,"skills":[{"bundleHash":")" + hash +
                                   R"(","detail":null,"localId":null,"name":"tool","state":"unadopted"}]})");
  EXPECT_TRUE(published().empty());
  const json::Value adopted = ok("library.adopt", R"({"root":)" + quoted(lib.string()) + R"(,"name":"tool"})");
  EXPECT_EQ(text(adopted, "name"), "tool");
  EXPECT_EQ(text(adopted, "bundleHash"), hash);
  EXPECT_EQ(published(), (std::vector<std::string>{R"(status.changed {"domains":["library"],"reason":"library.adopt"})"}));

  // A root of many folders is scanned in pages, each folder once, in order,
  // all cut from one scan: a folder made after the first page waits for the
  // next first page.
  auto tool = [&](const std::string& name) {
    write_file(lib / name / "SKILL.md", "---\nname: " + name + "\ndescription: A tool.\n---\n");
  };
  for (const char* name : {"alpha", "bravo", "charlie", "delta"}) tool(name);
  const std::string at_root = R"({"root":)" + quoted(lib.string());
  auto scanned = [&](const std::function<void()>& after_first_page) {
    std::vector<std::string> seen;
    std::string after;
    for (int pages = 0; pages < 5; ++pages) {
      const json::Value page = ok("library.scan", at_root + R"(,"limit":2)" + after + "}");
      for (const auto& row : page.find("skills")->as_array()) seen.push_back(text(row, "name"));
      if (page.find("next")->is_null()) break;
      after = R"(,"after":)" + quoted(text(page, "next"));
      if (pages == 0) after_first_page();
    }
    return seen;
  };
  EXPECT_EQ(scanned([&] { tool("bravo-two"); }),
            (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "tool"}));
  EXPECT_EQ(scanned([] {}), (std::vector<std::string>{"alpha", "bravo", "bravo-two", "charlie", "delta", "tool"}));
  EXPECT_EQ(outcome("library.scan", at_root + R"(,"after":"nope"})"),
            "invalid_input after: no skill folder nope; list again from the start");
  for (const char* limit : {"0", "5001"})
    EXPECT_EQ(outcome("library.scan", at_root + R"(,"limit":)" + limit + "}"),
              "invalid_input limit must be a whole number from 1 to 5000");
}

// A refused write tells the client its cause in the error's reason, beside
// the engine's own words: a full disk or quota under a save or a new skill,
// a draft whose front matter does not read, an immutable SKILL.md. A refused
// save adds no earlier version.
TEST_F(LibraryMethods, ARefusedWriteNamesItsCauseAndASaveAddsNoHistory) {
  namespace fault = zevaved_platform::fault;
  fault::Scope faults;
  const std::string id = create("memo");
  const fs::path skill_md = skills() / "memo/SKILL.md";
  const std::string original = read_file(skill_md);
  const std::string revision = text(ok("library.read", R"({"id":")" + id + R"("})"), "revision");
  const auto save = [&](const std::string& body) {
    return call("library.save", R"({"id":")" + id + R"(","text":)" + quoted(body) + R"(,"expectedRevision":")" +
                                    revision + R"("})");
  };
  const std::string draft = "---\nname: memo\ndescription: Better.\n---\nNew\n";
  const auto refused = [&](const std::string& what, const std::expected<json::Value, RpcError>& reply,
                           std::string_view code, std::string_view reason, std::string_view says) {
    fault::reset();
    ASSERT_FALSE(reply) << what;
    EXPECT_EQ(reply.error().code, code) << what << ": " << reply.error().message;
    ASSERT_TRUE(reply.error().data) << what << ": " << reply.error().code << " " << reply.error().message;
    EXPECT_EQ(text(*reply.error().data, "reason"), reason) << what;
    EXPECT_NE(reply.error().message.find(says), std::string::npos) << what << ": " << reply.error().message;
    EXPECT_EQ(read_file(skill_md), original) << what;
    EXPECT_TRUE(ok("library.revisions", R"({"id":")" + id + R"("})").find("revisions")->as_array().empty()) << what;
  };

  for (const auto& [what, error] : {std::pair{"disk full", ENOSPC}, std::pair{"quota", EDQUOT}}) {
    // The kept copy is written first; SKILL.md's write meets the full disk.
    fault::inject(fault::Point::Write, error, 1, 1000);
    refused(std::string("save on a ") + what, save(draft), "internal", "disk_full",
            error == ENOSPC ? "No space left on device" : "Disk quota exceeded");
    fault::inject(fault::Point::Write, error, 0, 1000);
    refused(std::string("new skill on a ") + what, call("library.create", R"({"name":"fresh","agents":["claude"]})"),
            "internal", "disk_full", error == ENOSPC ? "No space left on device" : "Disk quota exceeded");
    EXPECT_FALSE(fs::exists(skills() / "fresh")) << what;
    // A new file in new folders: neither is left in the skill.
    fault::inject(fault::Point::Write, error, 0, 1000);
    refused(std::string("new file in new folders on a ") + what,
            call("library.saveFile", R"({"id":")" + id + R"(","path":"newdir/sub/new.txt","text":"x"})"), "internal",
            "disk_full", error == ENOSPC ? "No space left on device" : "Disk quota exceeded");
    EXPECT_FALSE(fs::exists(skills() / "memo/newdir")) << what;
  }

  refused("front matter after a character", save("x" + draft), "invalid_input", "invalid_front_matter",
          "invalid input: SKILL.md needs front matter between --- lines with non-empty name and description");

  {
    zevaved_testsupport::UnwritableFolder locked(skill_md);
    if (!locked.locked()) GTEST_SKIP() << "only the superuser can make a file immutable";
    refused("immutable SKILL.md", save(draft), "invalid_input", "unwritable_file",
            skill_md.string() + " cannot be written: Operation not permitted");
  }
  EXPECT_TRUE(save(draft));
}

}  // namespace
}  // namespace zevaved_host::service::library_test

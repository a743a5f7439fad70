// Importing a skill folder through a real host: the review's refusals, the
// apply and the listing, a host killed in the middle of the apply and the
// recovery after its restart, and the apply, roots add and library recovery
// commands against that host.
#include <unistd.h>

#include "host_harness.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_core/engine.h"

namespace {

using namespace host_harness;

constexpr const char* kDraft = "---\nname: Something Else\ndescription: Drafted.\n---\nBody\n";

class FolderImport : public HostTest {
 protected:
  void write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A host for the default profile, started with the environment as it is.
  void start_host(const std::string& tag) {
    spawn({"serve"}, tag);
    fd = connect_welcomed().first;
  }
  static json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }
  // "ok" or the error's code and message.
  std::string outcome(std::string_view method, const std::string& params) {
    const json::Value reply = call(fd.get(), method, parse(params));
    const json::Value* error = reply.find("error");
    return error ? error->find("code")->as_string() + " " + error->find("message")->as_string() : "ok";
  }
  json::Value result(std::string_view method, const std::string& params = "{}") {
    const json::Value reply = call(fd.get(), method, parse(params));
    EXPECT_EQ(reply.find("error"), nullptr) << method << " " << json::write(reply);
    const json::Value* r = reply.find("result");
    return r ? *r : json::Value();
  }
  static std::string quoted(const fs::path& p) { return json::write(json::Value(p.string())); }
  std::string import_params(const fs::path& folder, const std::string& extra = R"(,"agents":["claude","codex"])") {
    return R"({"path":)" + quoted(folder) + extra + "}";
  }
  fs::path skills() const { return home / ".agents/skills"; }

  Fd fd;
};

TEST_F(FolderImport, TheReviewRefusesInOrderAndTheApplyInstallsWhatItShowed) {
  const fs::path drafts = root / "drafts";
  write(drafts / "My Skill/SKILL.md", kDraft);
  write(drafts / "My Skill/notes.txt", "kept");
  write(drafts / "lower/skill.md", kDraft);
  write(drafts / "binary/SKILL.md", "---\nname: \xff\xfe\n---\n");
  fs::create_directories(skills());
  fs::create_symlink(root / "nowhere", skills() / "taken");
  {
    // A group collection placed under root/placed, as the state database
    // records it.
    auto engine = zevaved_core::Engine::open(state);
    ASSERT_TRUE(engine) << engine.error().text();
    ASSERT_TRUE(engine->db().run("INSERT INTO managed_placements VALUES (?1, 'a', 'd', 'g', 'c', 1, 1)",
                                 (root / "placed").string()));
  }
  start_host("host");

  struct Case {
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {import_params(drafts / "My Skill", R"(,"name":"?!.","agents":[])"),
       "invalid_input enter a name containing letters or numbers"},
      // The folder reader admits no bundle without a root SKILL.md in UTF-8.
      {import_params(drafts / "lower"),
       "invalid_input " + (drafts / "lower").string() + ": a bundle must contain a root SKILL.md"},
      {import_params(drafts / "binary"), "invalid_input " + (drafts / "binary").string() + ": SKILL.md must be UTF-8"},
      {import_params(drafts / "My Skill", R"(,"name":"Taken","agents":["codex"])"),
       "name_taken taken already exists; choose another name"},
      {R"({"path":"drafts/My Skill","agents":["claude"]})", "invalid_input path must be an absolute path"},
      {import_params(drafts / "My Skill", ""), R"(invalid_input agents is required (["claude", "codex"]))"},
      {import_params(drafts / "absent"),
       "invalid_input " + (drafts / "absent").string() + ": resolve " + (drafts / "absent").string() +
           ": No such file or directory (os error 2)"},
      // Refused before it is read: the folder does not even exist.
      {import_params(root / "placed/ghost"),
       "invalid_input this folder is part of a group collection; make a personal copy with review.groupPersonalCopy"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome("review.importFolder", c.params), c.expected) << c.params;
  EXPECT_TRUE(fs::is_symlink(skills() / "taken"));

  const json::Value review = result("review.importFolder", import_params(drafts / "My Skill"));
  EXPECT_EQ(review.find("kind")->as_string(), "importFolder");
  EXPECT_EQ(review.find("destination")->as_string(), (skills() / "my-skill").string());
  EXPECT_EQ(json::write(*review.find("agents")), R"(["claude","codex"])");
  ASSERT_EQ(review.find("files")->as_array().size(), 2u);
  EXPECT_EQ(json::write(*review.find("ignored")), "[]");
  EXPECT_FALSE(fs::exists(skills() / "my-skill"));

  const json::Value applied =
      result("operation.apply", R"({"reviewToken":")" + review.find("reviewToken")->as_string() + R"("})");
  EXPECT_EQ(applied.find("installed")->as_string(), (skills() / "my-skill").string());
  EXPECT_EQ(read_file(skills() / "my-skill/SKILL.md"), "---\nname: my-skill\ndescription: Drafted.\n---\nBody\n");
  EXPECT_EQ(read_file(skills() / "my-skill/notes.txt"), "kept");
  EXPECT_EQ(read_file(drafts / "My Skill/SKILL.md"), kDraft);
  EXPECT_TRUE(fs::is_symlink(home / ".claude/skills/my-skill"));

  bool listed = false;
  const json::Value listing = result("library.list");
  for (const auto& skill : listing.find("skills")->as_array())
    if (skill.find("name")->as_string() == "my-skill") {
      listed = true;
      EXPECT_EQ(json::write(*skill.find("agents")), R"(["claude","codex"])");
    }
  EXPECT_TRUE(listed);
}

TEST_F(FolderImport, AHostKilledMidApplyLeavesAJournalThatRecoverySettles) {
  write(root / "drafts/Memo/SKILL.md", kDraft);
  fs::create_directories(skills());
  set_env("ZEVAVED_TEST_CRASH_AT", "acted:2");
  const pid_t first = spawn({"serve"}, "host");
  set_env("ZEVAVED_TEST_CRASH_AT", std::nullopt);
  fd = connect_welcomed().first;
  const json::Value review = result("review.importFolder", import_params(root / "drafts/Memo"));
  ASSERT_TRUE(zevaved_host::write_frame(
      fd.get(), request(2, "operation.apply", parse(R"({"reviewToken":")" + review.find("reviewToken")->as_string() + R"("})"))));
  EXPECT_FALSE(zevaved_host::read_frame(fd.get()));
  EXPECT_EQ(wait_exit(first, 10s), 128 + SIGKILL);
  EXPECT_FALSE(fs::is_empty(skills()));  // the skill is half installed

  start_host("again");
  const json::Value listed = result("recovery.list");
  EXPECT_EQ(json::write(*listed.find("operations")), "[]");
  const auto& journals = listed.find("libraryJournals")->as_array();
  ASSERT_EQ(journals.size(), 1u) << json::write(listed);
  const std::string id = journals[0].find("journalId")->as_string();
  std::string expected = id + " " + journals[0].find("title")->as_string() + "\n";
  bool touches_skills = false;
  for (const auto& path : journals[0].find("paths")->as_array()) {
    expected += "  " + path.as_string() + "\n";
    touches_skills = touches_skills || path.as_string().starts_with(skills().string() + "/");
  }
  EXPECT_TRUE(touches_skills) << json::write(listed);

  // The command line shows the same journal, runs recovery, and then finds
  // nothing left.
  ::Run shown = run_zevaved({"library", "recovery"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.out, expected);
  ::Run run = run_zevaved({"library", "recovery", "run"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "Recovery finished\n  " + journals[0].find("title")->as_string() + " (" + id + ") undone\n");
  EXPECT_TRUE(fs::is_empty(skills())) << "left: " << fs::directory_iterator(skills())->path();
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / ".claude/skills/memo")));
  ::Run clean = run_zevaved({"library", "recovery"});
  EXPECT_EQ(clean.out, "No interrupted library changes\n");
  EXPECT_EQ(json::write(result("recovery.list")), R"({"libraryJournals":[],"operations":[]})");
}

TEST_F(FolderImport, ApplyAndRootsAddRunAsCommands) {
  write(root / "drafts/My Skill/SKILL.md", kDraft);
  start_host("host");
  ::Run reviewed = run_zevaved({"rpc", "review.importFolder", import_params(root / "drafts/My Skill")});
  ASSERT_EQ(reviewed.status, 0) << reviewed.err;
  const std::string token = parse(reviewed.out).find("reviewToken")->as_string();
  ::Run applied = run_zevaved({"apply", token});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "Installed into " + (skills() / "my-skill").string() + "\n");
  ::Run again = run_zevaved({"apply", token});
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(again.err, "zevaved: review is stale: unknown or already used review; review again\n");

  fs::create_directories(home / "skills");
  const fs::path before = fs::current_path();
  fs::current_path(home);
  ::Run added = run_zevaved({"roots", "add", "skills"});
  fs::current_path(before);
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.out, "Approved library root " + (home / "skills").string() + "\n");
  // The install registered the shared library as a root before.
  const json::Value roots = result("roots.list");
  ASSERT_EQ(roots.as_array().size(), 2u) << json::write(roots);
  EXPECT_EQ(roots.as_array()[1].find("path")->as_string(), (home / "skills").string());
  EXPECT_EQ(roots.as_array()[1].find("status")->as_string(), "Ok");
}

}  // namespace

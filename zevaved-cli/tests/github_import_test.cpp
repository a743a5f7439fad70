// The GitHub token and GitHub imports through a real host: the token checked
// with the GitHub stand-in and kept in a real Secret Service (a keyring on a
// private session bus), the import reviews and their apply, and the
// `github token` commands.
#include <cctype>
#include <cstdio>

#include "host_harness.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_host/profile_record.h"
#include "zevaved_host/vault.h"
#include "zevaved_testsupport/github_standin.h"
#include "zevaved_testsupport/private_bus.h"

namespace {

using namespace host_harness;
using zevaved_testsupport::GitHubEntry;
using zevaved_testsupport::GitHubStandIn;
using zevaved_testsupport::PrivateBus;

constexpr const char* kSkillMd = "---\nname: Portable Documents\ndescription: Reads PDFs.\n---\nBody\n";
constexpr const char* kToken = "ghp_Zv9abc";

// The keyring item of the profile's GitHub token, as the desktop's own tool
// sees it: its secret, or "" when there is none.
std::string keyring_item() {
  std::string out;
  FILE* p = ::popen("secret-tool lookup service zevaved.host.default.github account credential 2>/dev/null", "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Stores the secret in that item, as the host's own store writes it.
void store_keyring_item(const fs::path& state, const std::string& secret) {
  auto saved = zevaved_host::vault::for_secret("default", state, "github")->save(secret);
  EXPECT_TRUE(saved) << (saved ? "" : saved.error().text());
}

class GitHubImport : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    auto started = GitHubStandIn::start();
    ASSERT_TRUE(started) << started.error();
    github = std::move(*started);
    use_github(github->api_origin(), github->raw_origin());
    github->add_repository("owner", "repo");
    commit = github->commit("owner", "repo", "HEAD",
                            {GitHubEntry::file("skills/pdf/SKILL.md", kSkillMd),
                             GitHubEntry::file("skills/pdf/run.sh", "#!/bin/sh\n", true),
                             GitHubEntry::file("skills/pdf/.DS_Store", "x"), GitHubEntry::file("README.md", "r")});
    github->add_token(kToken, "octo");
  }
  void TearDown() override {
    HostTest::TearDown();
    bus.reset();
    github.reset();
  }

  // A keyring serving the Secret Service that the hosts started from now on
  // reach; false (and the test skipped) when the tools are missing.
  bool start_keyring() {
    if (!PrivateBus::tools_present()) return false;
    bus.emplace(true);
    EXPECT_FALSE(bus->address().empty()) << bus->reason();
    set_env("DBUS_SESSION_BUS_ADDRESS", bus->address());
    return !bus->address().empty();
  }

  void start_host(const std::string& tag = "host") {
    host = spawn({"serve"}, tag);
    fd = connect_welcomed().first;
  }
  void restart_host() {
    stop(host);
    start_host("host2");
  }

  static json::Value parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : json::Value();
  }
  // The compact result, or "<code> <message>" of the error.
  std::string outcome(std::string_view method, const std::string& params = "{}", int on = -1) {
    const json::Value reply = call(on < 0 ? fd.get() : on, method, parse(params));
    if (const json::Value* error = reply.find("error"))
      return error->find("code")->as_string() + " " + error->find("message")->as_string();
    return json::write(*reply.find("result"));
  }
  json::Value result(std::string_view method, const std::string& params = "{}") {
    const json::Value reply = call(fd.get(), method, parse(params));
    EXPECT_EQ(reply.find("error"), nullptr) << method << " " << json::write(reply);
    const json::Value* r = reply.find("result");
    return r ? *r : json::Value();
  }
  static std::string text(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m && m->is_string() ? m->as_string() : json::write(m ? *m : json::Value());
  }
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }

  // Every request to /user with its authorization header.
  std::vector<std::string> logins_sent() const {
    std::vector<std::string> out;
    for (const auto& r : github->api_requests())
      if (r.path == "/user") out.push_back(r.header("authorization").value_or("(none)"));
    return out;
  }

  // The files below `folder` whose bytes hold `needle`.
  static std::vector<std::string> files_holding(const fs::path& folder, const std::string& needle) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file() && read_file(it->path()).find(needle) != std::string::npos) out.push_back(it->path());
    return out;
  }

  std::unique_ptr<GitHubStandIn> github;
  std::optional<PrivateBus> bus;
  std::string commit;
  pid_t host = -1;
  Fd fd;
};

#define NEED_KEYRING()                                                                         \
  if (!start_keyring()) {                                                                      \
    if (!HasFailure()) GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is missing"; \
    return;                                                                                    \
  }

TEST_F(GitHubImport, TheTokenIsCheckedThenKeptInTheKeyringOnly) {
  NEED_KEYRING();
  start_host();
  auto [watcher, welcome] = connect_welcomed();
  ASSERT_TRUE(call(watcher.get(), "events.subscribe").find("result"));

  // Refused before any request reaches GitHub.
  const std::string invalid = "invalid_input Enter a valid GitHub token.";
  const std::pair<std::string, std::string> refused[] = {
      {R"({})", "invalid_input token is required"},
      {R"({"token":7})", "invalid_input token is required"},
      {R"({"token":"   "})", invalid},
      {R"({"token":")" + std::string(513, 'a') + R"("})", invalid},
      {R"({"token":"ab cd"})", invalid},
      {R"({"token":"ab\u0001cd"})", invalid},
      {R"({"token":"ab\u00a0cd"})", invalid},
  };
  for (const auto& [params, expected] : refused) EXPECT_EQ(outcome("github.token.set", params), expected) << params;
  EXPECT_TRUE(logins_sent().empty());

  EXPECT_EQ(outcome("github.token.set", R"({"token":"  ghp_Zv9abc  "})"), R"({"login":"octo","stored":true})");
  EXPECT_EQ(logins_sent(), std::vector<std::string>{"Bearer ghp_Zv9abc"});
  // A token GitHub refuses leaves the stored one in place.
  EXPECT_EQ(outcome("github.token.set", R"({"token":"ghp_wrong"})"), "unauthorized GitHub rejected this token.");
  EXPECT_EQ(outcome("github.token.status"), R"({"login":"octo","stored":true})");

  // Only the keyring holds it; no file, log or event does.
  EXPECT_EQ(keyring_item(), R"({"login":"octo","token":"ghp_Zv9abc"})");
  EXPECT_EQ(files_holding(home, kToken), std::vector<std::string>{});
  EXPECT_EQ(files_holding(root, "ghp_wrong"), std::vector<std::string>{});

  restart_host();
  EXPECT_EQ(outcome("github.token.status"), R"({"login":"octo","stored":true})");
  EXPECT_EQ(outcome("github.token.clear"), R"({"stored":false})");
  EXPECT_EQ(outcome("github.token.status"), R"({"stored":false})");
  EXPECT_EQ(outcome("github.token.clear"), R"({"stored":false})");

  // The first host published one status.changed per stored token.
  std::vector<std::string> changes;
  while (readable(watcher.get(), 300ms)) {
    auto frame = zevaved_host::read_frame(watcher.get());
    if (!frame) break;
    const std::string written = json::write(*frame);
    EXPECT_EQ(written.find(kToken), std::string::npos) << written;
    if (frame->find("event")->as_string() == "status.changed") changes.push_back(json::write(*frame->find("data")));
  }
  EXPECT_EQ(changes, std::vector<std::string>{R"({"domains":["library"],"reason":"github.token.set"})"});
  EXPECT_EQ(err_of("host").find(kToken), std::string::npos);

  // A secret stored without a login still counts as stored; bytes that are
  // not JSON count as none.
  store_keyring_item(state, R"({"token":"x"})");
  EXPECT_EQ(outcome("github.token.status"), R"({"login":null,"stored":true})");
  store_keyring_item(state, "not json");
  EXPECT_EQ(outcome("github.token.status"), R"({"stored":false})");
}

TEST_F(GitHubImport, APassphraseVaultProfileKeepsNoToken) {
  // A headless session (no session bus answers): the profile record the
  // first host wrote now selects the passphrase vault, made and unlocked.
  start_host();
  auto profile = zevaved_host::Profile::for_user("default");
  ASSERT_TRUE(profile);
  auto chosen = zevaved_host::profile::set_vault(*profile, "passphrase");
  ASSERT_TRUE(chosen) << chosen.error();
  restart_host();
  const json::Value unlocked = result("vault.unlock", R"({"passphrase":"correct horse battery","create":true})");
  ASSERT_NE(unlocked.find("unlocked"), nullptr);
  EXPECT_EQ(outcome("github.token.status"), R"({"stored":false})");
  EXPECT_EQ(outcome("github.token.clear"), R"({"stored":false})");
  // The vault keeps the sign-in only; the refusal says so rather than blame
  // the build.
  const std::string refused =
      "the GitHub token could not be stored: secure storage is unavailable: this profile uses the passphrase vault, "
      "and tokens are kept only in a Secret Service keyring";
  EXPECT_EQ(outcome("github.token.set", R"({"token":"ghp_Zv9abc"})"), "unsupported " + refused);
  ::Run set = run_zevaved({"github", "token", "set"}, std::string(kToken) + "\n");
  EXPECT_NE(set.status, 0);
  EXPECT_NE(set.err.find(refused), std::string::npos) << set.err;
  EXPECT_EQ(set.err.find("in this build"), std::string::npos) << set.err;
  EXPECT_EQ(outcome("github.token.status"), R"({"stored":false})");
  EXPECT_EQ(files_holding(root, kToken), std::vector<std::string>{});
}

TEST_F(GitHubImport, AReviewedFolderIsInstalledAsReviewed) {
  start_host();
  const json::Value review = result("review.importGitHub", R"({"repository":"owner/repo","folder":"/skills/pdf/",)"
                                                           R"("agents":["codex","claude"],"expectedCommit":")" +
                                                               upper(commit) + R"("})");
  EXPECT_EQ(text(review, "kind"), "importGitHub");
  EXPECT_EQ(text(review, "destination"), (home / ".agents/skills/pdf").string());
  EXPECT_EQ(text(review, "commit"), commit);
  EXPECT_EQ(text(review, "folder"), "skills/pdf");
  EXPECT_EQ(text(review, "ref"), "HEAD");
  EXPECT_EQ(text(review, "repository"), "https://github.com/owner/repo");
  EXPECT_EQ(text(review, "origin"), "https://github.com/owner/repo/tree/HEAD/skills/pdf");
  EXPECT_EQ(json::write(*review.find("agents")), R"(["claude","codex"])");
  EXPECT_EQ(json::write(*review.find("authenticated")), "false");
  EXPECT_EQ(json::write(*review.find("ignored")), R"([".DS_Store"])");
  EXPECT_EQ(review.find("files")->as_array().size(), 2u);
  // Two reviews of a free name both succeed.
  const json::Value second =
      result("review.importGitHub", R"({"repository":"owner/repo","folder":"skills/pdf","agents":["codex"]})");

  const json::Value applied = result("operation.apply", R"({"reviewToken":")" + text(review, "reviewToken") + R"("})");
  const fs::path installed = home / ".agents/skills/pdf";
  EXPECT_EQ(text(applied, "installed"), installed.string());
  EXPECT_EQ(read_file(installed / "SKILL.md"), "---\nname: pdf\ndescription: Reads PDFs.\n---\nBody\n");
  EXPECT_NE(fs::status(installed / "run.sh").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_FALSE(fs::exists(installed / ".DS_Store"));
  const json::Value listed = result("library.list");
  const json::Value* skill = nullptr;
  for (const auto& s : listed.find("skills")->as_array())
    if (text(s, "name") == "pdf") skill = &s;
  ASSERT_NE(skill, nullptr) << json::write(listed);
  EXPECT_EQ(json::write(*skill->find("agents")), R"(["claude","codex"])");
  EXPECT_EQ(text(*skill->find("source"), "kind"), "github");
  EXPECT_EQ(text(*skill->find("source"), "commit"), commit);
  EXPECT_EQ(text(*skill->find("source"), "repository"), "https://github.com/owner/repo");

  const std::string taken = "name_taken pdf already exists; choose another name";
  EXPECT_EQ(outcome("review.importGitHub", R"({"repository":"owner/repo","folder":"skills/pdf","agents":[]})"), taken);
  // The engine checks the destination again when the second one is applied.
  EXPECT_EQ(outcome("operation.apply", R"({"reviewToken":")" + text(second, "reviewToken") + R"("})"),
            "name_taken name taken: " + installed.string() + " already exists; choose a different name");

  // A branch that moved since the user looked.
  const std::string moved =
      github->commit("owner", "repo", "HEAD", {GitHubEntry::file("skills/other/SKILL.md", kSkillMd)});
  EXPECT_EQ(outcome("review.importGitHub", R"({"repository":"owner/repo","folder":"skills/other","agents":[],)"
                                           R"("expectedCommit":")" + commit + R"("})"),
            "review_stale HEAD now points at " + moved + "; review the new commit");
}

TEST_F(GitHubImport, TheRequestIsRefusedBeforeAnyDownload) {
  start_host();
  const std::string folder =
      "invalid_input Use a plain folder path such as skills/pdf: names of letters, digits, \"-\", \".\" and \"_\" "
      "separated by single \"/\", none of them \".\" or \"..\".";
  const std::string ref =
      "invalid_input Use a branch, tag or commit that starts with a letter or digit and holds only letters, digits, "
      "\"-\", \".\" and \"_\" (no \"/\" or \"..\").";
  const std::string only = "invalid_input Use the repository URL only, and enter its skill folder separately.";
  struct Case {
    std::string params, expected;
    std::string reason;  // the field a refusal names; empty: none
  };
  const Case cases[] = {
      {R"({"agents":[]})", "invalid_input repository is required", ""},
      {R"({"repository":7,"agents":[]})", "invalid_input repository is required", ""},
      {R"({"repository":"https://github.com/owner/repo/tree/main/skills","agents":[]})", only, "repository"},
      {R"({"repository":"github.com/owner/repo","agents":[]})", only, "repository"},
      {R"({"repository":"file:///home/me/skills","agents":[]})",
       "invalid_input Enter a repository URL such as https://github.com/owner/repository.", "repository"},
      {R"({"repository":"file:skills","agents":[]})", only, "repository"},
      {R"({"repository":"owner/re~po","agents":[]})", "invalid_input Enter a valid GitHub owner and repository.",
       "repository"},
      {R"({"repository":"owner/repo","ref":"feature/x","agents":[]})", ref, "ref"},
      {R"({"repository":"owner/repo","ref":"-x","agents":[]})", ref, "ref"},
      {R"({"repository":"owner/repo","folder":"a//b","agents":[]})", folder, "folder"},
      {R"({"repository":"owner/repo","folder":"a/../b","ref":"-x","agents":[]})", folder, "folder"},
      {R"({"repository":"owner/repo","folder":"skills/pdf"})", R"(invalid_input agents is required (["claude", "codex"]))",
       ""},
      {R"({"repository":"owner/repo","folder":"skills/pdf","name":"?!.","agents":[]})",
       "invalid_input enter a name containing letters or numbers", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome("review.importGitHub", c.params), c.expected) << c.params;
    const json::Value reply = call(fd.get(), "review.importGitHub", parse(c.params));
    const json::Value* error = reply.find("error");
    ASSERT_NE(error, nullptr) << c.params;
    const json::Value* data = error->find("data");
    const json::Value* reason = data ? data->find("reason") : nullptr;
    EXPECT_EQ(reason && reason->is_string() ? reason->as_string() : std::string(), c.reason) << c.params;
  }
  EXPECT_TRUE(github->api_requests().empty());
}

TEST_F(GitHubImport, APrivateRepositoryNeedsTheStoredToken) {
  NEED_KEYRING();
  github->add_repository("owner", "secret", true);
  github->commit("owner", "secret", "main", {GitHubEntry::file("SKILL.md", kSkillMd)});
  start_host();
  const std::string params = R"({"repository":"owner/secret","ref":"main","agents":["claude"]})";
  EXPECT_EQ(outcome("review.importGitHub", params).substr(0, 10), "not_found ");
  ASSERT_EQ(outcome("github.token.set", R"({"token":"ghp_Zv9abc"})"), R"({"login":"octo","stored":true})");
  const json::Value review = result("review.importGitHub", params);
  EXPECT_EQ(json::write(*review.find("authenticated")), "true");
  // Without a folder or a name the skill takes the repository's name.
  EXPECT_EQ(text(review, "destination"), (home / ".agents/skills/secret").string());
}

TEST_F(GitHubImport, ASharedLinkNamesTheFolderAndRefItself) {
  start_host();
  const std::string link = "zevaved://skill?v=1&repository=https%3A%2F%2Fgithub.com%2Fowner%2Frepo"
                           "&folder=skills%2Fpdf&ref=HEAD";
  const json::Value review = result("review.sharedSkillLink", R"({"link":")" + link + R"(","agents":["claude"]})");
  EXPECT_EQ(text(review, "kind"), "sharedSkillLink");
  EXPECT_EQ(text(review, "folder"), "skills/pdf");
  EXPECT_EQ(text(review, "commit"), commit);

  const std::string unsupported = outcome("review.sharedSkillLink", R"({"link":")" + link + R"(&x=1","agents":[]})");
  EXPECT_TRUE(unsupported.starts_with("invalid_input This skill link isn't supported. Open its publisher's SKILL.md on "))
      << unsupported;
  // A GitHub address is not a skill link.
  EXPECT_EQ(outcome("review.sharedSkillLink",
                    R"({"link":"https://github.com/owner/repo/tree/HEAD/skills/pdf","agents":[]})"),
            unsupported);

  // Without a link it reviews `repository`, under its own kind; the other
  // method ignores `link`.
  const json::Value plain = result("review.sharedSkillLink", R"({"repository":"owner/repo","folder":"skills/pdf",)"
                                                             R"("name":"Second PDF","agents":[]})");
  EXPECT_EQ(text(plain, "kind"), "sharedSkillLink");
  EXPECT_EQ(text(plain, "destination"), (home / ".agents/skills/second-pdf").string());
  EXPECT_EQ(outcome("review.importGitHub", R"({"link":")" + link + R"(","agents":[]})"),
            "invalid_input repository is required");
}

TEST_F(GitHubImport, AStalledDownloadDoesNotHoldUpOtherRequests) {
  start_host();
  // The download stalls until the test lets it go.
  github->set_file_delay(120s);
  github->clear_log();
  ASSERT_TRUE(zevaved_host::write_frame(
      fd.get(), request(1, "review.importGitHub",
                        parse(R"({"repository":"owner/repo","folder":"skills/pdf","agents":[]})"))));
  ASSERT_TRUE(eventually([&] { return github->peak_file_requests() > 0; }, 30s));
  auto [other, welcome] = connect_welcomed();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(call(other.get(), "library.list").find("result"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);  // far below the stall
  github->set_file_delay(0ms);
  auto reply = zevaved_host::read_frame(fd.get());
  ASSERT_TRUE(reply);
  EXPECT_NE(reply->find("result"), nullptr) << json::write(*reply);
}

TEST_F(GitHubImport, TheTokenCommandsReadStandardInputOnly) {
  NEED_KEYRING();
  start_host();
  // Nothing is sent for input that is not UTF-8.
  ::Run bad = run_zevaved({"github", "token", "set"}, std::string("ghp_\xff\n"));
  EXPECT_EQ(bad.status, 2) << bad.err;
  EXPECT_EQ(bad.err, "zevaved: invalid input: reading the token from standard input: the input is not UTF-8 text\n");
  EXPECT_TRUE(logins_sent().empty());

  github->add_token("tok", "octo");
  ::Run set = run_zevaved({"github", "token", "set"}, std::string("  tok \n"));
  EXPECT_EQ(set.out, "GitHub token stored for octo\n") << set.err;
  EXPECT_EQ(logins_sent(), std::vector<std::string>{"Bearer tok"});
  EXPECT_EQ(run_zevaved({"github", "token", "status"}).out, "A GitHub token for octo is stored\n");
  ::Run cleared = run_zevaved({"github", "token", "clear"});
  EXPECT_EQ(cleared.out, "GitHub token removed\n") << cleared.err;
  EXPECT_EQ(run_zevaved({"github", "token", "status"}).out, "No GitHub token is stored\n");

  // A secret without a login is still a stored token.
  store_keyring_item(state, R"({"token":"tok"})");
  EXPECT_EQ(run_zevaved({"github", "token", "status"}).out, "A GitHub token for ? is stored\n");
}

}  // namespace

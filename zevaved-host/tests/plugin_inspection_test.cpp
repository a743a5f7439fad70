// plugins.preview and plugins.updates over the stand-in tools and the GitHub
// stand-in: where the previewed files come from, the overlaps with the
// shared skills folder, and the update checks after the refreshes.
#include <fstream>

#include "host_fixture.h"
#include "zevaved_host/github.h"
#include "zevaved_host/github_methods.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/plugins.h"
#include "zevaved_host/router.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/github_standin.h"

namespace zevaved_host::service::plugin_inspection_test {
namespace {

using namespace testing_host;
using zevaved_testsupport::GitHubEntry;

const std::string kLint = "---\nname: Lint\ndescription: Checks code.\n---\nRun the linter.\n";
const std::string kFmt = "---\nname: Fmt\ndescription: Formats code.\n---\nRun the formatter.\n";

class PluginInspection : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    fs::create_directories(root / "empty");
    set_env("PATH", (root / "empty").string());
    fs::create_directories(home / ".agent-standin");
  }

  void use_tools() {
    for (auto [agent, path] : {std::pair{"codex", ZEVAVED_CODEX_STANDIN}, std::pair{"claude", ZEVAVED_CLAUDE_STANDIN}})
      ASSERT_TRUE(call("agents.executable.set",
                       R"({"agent":")" + std::string(agent) + R"(","path":")" + std::string(path) + R"("})"));
    (void)published();
  }
  // The tool prints these plugins and marketplaces and answers other runs
  // with `more` (each a response object with its "args").
  void tool(const std::string& name, const std::string& catalogue, const std::string& marketplaces,
            std::vector<std::string> more = {}) {
    std::string list = R"([{"args":["plugin","list"],"stdout":)" + json::write(json::Value(catalogue)) +
                       R"(},{"args":["plugin","marketplace","list"],"stdout":)" +
                       json::write(json::Value(marketplaces)) + "}";
    for (const auto& r : more) list += "," + r;
    testing::write_file(home / ".agent-standin" / (name + ".json"), R"({"responses":)" + list + "]}");
    fs::remove(home / ".agent-standin" / (name + ".runs"));
  }
  std::vector<std::string> runs(const std::string& name) { return standin_runs(home, name); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, text);
  }

  std::expected<json::Value, RpcError> call(std::string_view method, std::string_view params) {
    return zevaved_host::testing::as_read(route(*shared, method, *json::parse(params)));
  }
  std::string outcome(std::string_view method, std::string_view params) {
    auto r = call(method, params);
    return r ? json::write(*r) : r.error().code + " " + r.error().message;
  }
  static std::string paths(const json::Value& reply) {
    std::string out;
    for (const auto& d : reply.find("documents")->as_array()) out += (out.empty() ? "" : ",") + d.find("path")->as_string();
    return out;
  }
};

TEST_F(PluginInspection, GitHubPreviewAndItsOverlaps) {
  auto started = zevaved_testsupport::GitHubStandIn::start();
  ASSERT_TRUE(started) << started.error();
  auto github = std::move(*started);
  set_env("ZEVAVED_ALLOW_LOOPBACK_ISSUER", "1");
  set_env("ZEVAVED_GITHUB_API_URL", github->api_origin());
  set_env("ZEVAVED_GITHUB_RAW_URL", github->raw_origin() + "/");
  github::detail::clear_cache();
  github->add_repository("owner", "plugins");
  const std::vector<std::pair<std::string, std::string>> files = {
      {".claude-plugin/plugin.json", R"({"name":"lint"})"}, {"skills/lint/SKILL.md", kLint},
      {"skills/fmt/SKILL.md", kFmt}};
  std::vector<GitHubEntry> entries{GitHubEntry::file("other.md", "x")};
  for (const auto& [path, text] : files) {
    entries.push_back(GitHubEntry::file("tools/lint/" + path, text));
    write(root / "copy" / path, text);
  }
  const std::string commit = github->commit("owner", "plugins", "HEAD", entries);

  // The shared skills folder holds the same Lint and an FMT with other
  // instructions; Claude's own folder holds another Fmt, which is no overlap.
  write(home / ".agents/skills/lint/SKILL.md", kLint);
  write(home / ".agents/skills/fmt-mine/SKILL.md", "---\nname: FMT\ndescription: Mine.\n---\nOther.\n");
  write(home / ".claude/skills/fmt/SKILL.md", kFmt);

  auto reply = call("plugins.preview", R"({"github":{"repository":"owner/plugins","folder":"/tools/lint/"}})");
  ASSERT_TRUE(reply) << reply.error().message;
  const auto on_disk = plugins::folder_snapshot(root / "copy");
  ASSERT_TRUE(on_disk && on_disk->hash());
  EXPECT_EQ(json::write(*reply->find("commit")), "\"" + commit + "\"");
  EXPECT_EQ(json::write(*reply->find("folder")), R"("tools/lint")");
  EXPECT_EQ(json::write(*reply->find("ref")), R"("HEAD")");
  EXPECT_EQ(reply->find("repository")->as_string(), std::string(github::web_origin()) + "/owner/plugins");
  EXPECT_EQ(json::write(*reply->find("snapshotComplete")), "true");
  EXPECT_EQ(reply->find("snapshotHash")->as_string(), *on_disk->hash());
  EXPECT_EQ(json::write(*reply->find("snapshotSkipped")), "[]");
  EXPECT_EQ(json::write(*reply->find("components")), R"(["Skills"])");
  EXPECT_EQ(paths(*reply), "skills/fmt/SKILL.md,skills/lint/SKILL.md,.claude-plugin/plugin.json");
  EXPECT_EQ(reply->find("omittedDocuments"), nullptr);
  EXPECT_EQ(reply->find("localPath"), nullptr);

  std::map<std::string, std::string> ids;
  const auto library = call("library.list", "{}");
  ASSERT_TRUE(library);
  for (const auto& s : library->find("skills")->as_array())
    ids[s.find("folder")->as_string()] = s.find("id")->as_string();
  const std::string fmt_id = ids[(home / ".agents/skills/fmt-mine").string()];
  const std::string lint_id = ids[(home / ".agents/skills/lint").string()];
  ASSERT_FALSE(fmt_id.empty() || lint_id.empty());
  EXPECT_EQ(json::write(*reply->find("overlaps")),
            R"([{"identicalInstructions":false,"included":"Fmt","localId":")" + fmt_id +
                R"("},{"identicalInstructions":true,"included":"Lint","localId":")" + lint_id + R"("}])");
  EXPECT_TRUE(published().empty());

  EXPECT_EQ(outcome("plugins.preview", R"({"github":{"repository":"owner/plugins","ref":"feature/x"}})"),
            "invalid_input " + std::string(zevaved_host::service::PLAIN_REF_TEXT));
  EXPECT_EQ(outcome("plugins.preview", R"({"github":{"repository":"owner/plugins","folder":"a/../b"}})"),
            "invalid_input " + std::string(zevaved_host::service::PLAIN_FOLDER_TEXT));
  EXPECT_EQ(outcome("plugins.preview", R"({"github":"owner/plugins"})"), "invalid_input agent is required");
  EXPECT_EQ(call("plugins.preview", R"({"github":{}})").error().code, "invalid_input");
  EXPECT_EQ(outcome("plugins.preview", R"({"github":{"repository":"owner/missing"}})").substr(0, 9), "not_found");
}

TEST_F(PluginInspection, InstalledPluginsArePreviewedFromTheirLocalCopy) {
  use_tools();
  const fs::path checkout = home / ".codex/marketplaces/tools";
  write(checkout / ".claude-plugin/marketplace.json",
        R"({"plugins":[{"name":"remote","source":{"source":"github","repo":"o/r"}},{"name":"local","source":"./x"}]})");
  write(checkout / "x/README.md", "# Local");
  write(home / ".codex/plugins/cache/tools/lint/1.0/skills/lint/SKILL.md", kLint);
  tool("codex",
       R"({"installed":[{"id":"lint@tools","version":"1.0","installPath":"/elsewhere/lint"}],)"
       R"("available":[{"pluginId":"remote@tools"},{"pluginId":"local@tools"}]})",
       R"([{"name":"tools","repo":"owner/tools","root":")" + checkout.string() + R"("}])");

  auto cached = call("plugins.preview", R"({"agent":"codex","selector":"lint@tools"})");
  ASSERT_TRUE(cached) << cached.error().message;
  EXPECT_EQ(paths(*cached), "skills/lint/SKILL.md");
  EXPECT_EQ(cached->find("localPath")->as_string(), "/elsewhere/lint");
  EXPECT_EQ(cached->find("commit"), nullptr);

  auto local = call("plugins.preview", R"({"agent":"Codex","selector":"local@tools"})");
  ASSERT_TRUE(local) << local.error().message;
  EXPECT_EQ(paths(*local), "README.md");
  EXPECT_EQ(local->find("localPath")->as_string(), "");

  auto remote = call("plugins.preview", R"({"agent":"codex","selector":"remote@tools"})");
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error().code + " " + remote.error().message,
            "not_found this plugin has no local copy to preview; install it or preview its GitHub bundle");
  EXPECT_EQ(json::write(*remote.error().data), R"({"reason":"no_local_copy"})");
  // A marketplace listing that fails costs only the places it would add.
  write(home / "plug/SKILL.md", kLint);
  tool("claude", R"([{"id":"mine@own","installPath":")" + (home / "plug").string() + R"("}])", "not json");
  auto own = call("plugins.preview", R"({"agent":"claude","selector":"mine@own"})");
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_EQ(paths(*own), "SKILL.md");

  EXPECT_EQ(outcome("plugins.preview", R"({"agent":"codex","selector":"other@tools"})"),
            "not_found the agent does not list other@tools");
  EXPECT_EQ(outcome("plugins.preview", R"({"agent":"codex"})"), "invalid_input selector is required");
  EXPECT_TRUE(published().empty());
}

TEST_F(PluginInspection, UpdatesRefreshWhatTheHostMayThenCheck) {
  // No tools at all: one error per agent and nothing checked.
  auto none = call("plugins.updates", "{}");
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_EQ(json::write(*none->find("checks")), "[]");
  ASSERT_EQ(none->find("errors")->as_array().size(), 2u);
  for (const auto& e : none->find("errors")->as_array()) EXPECT_EQ(e.find("code")->as_string(), "agent_unavailable");

  use_tools();
  const fs::path good = home / "markets/good", bad = home / "markets/bad", local = home / "markets/local";
  write(good / ".claude-plugin/marketplace.json", R"({"plugins":[{"name":"a","version":"1.1"}]})");
  write(bad / ".claude-plugin/marketplace.json", R"({"plugins":[{"name":"b","version":"9.0"}]})");
  write(local / ".claude-plugin/marketplace.json", R"({"plugins":[{"name":"c","version":"1.0","source":"./c"}]})");
  write(local / "c/SKILL.md", kLint);
  auto market = [](std::string name, const fs::path& where, std::string source, bool managed = false) {
    return R"({"name":")" + name + R"(","path":")" + source + R"(","root":")" + where.string() + R"(","managed":)" +
           (managed ? "true" : "false") + "}";
  };
  tool("claude",
       R"([{"id":"a@good","version":"1.0"},{"id":"b@bad","version":"1.0"},{"id":"c@local","version":"1.0"},)"
       R"({"id":"d@managed","version":"1.0"},{"id":"e@good","version":"1.0","scope":"project"},)"
       R"({"id":"f@good","version":"1.0","installPolicy":"FORCED"}])",
       "[" + market("good", good, "owner/good") + "," + market("bad", bad, "owner/bad") + "," +
           market("local", local, local.string()) + "," + market("managed", good, "owner/managed", true) + "]",
       {R"({"args":["plugin","marketplace","update","bad"],"exit":1,"stderr":"denied"})"});
  tool("codex", "[]", "[]");

  auto reply = call("plugins.updates", "{}");
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(json::write(*reply->find("errors")), "[]");
  std::vector<std::string> checks;
  for (const auto& c : reply->find("checks")->as_array())
    checks.push_back(c.find("selector")->as_string() + " " + c.find("status")->as_string() + " " +
                     json::write(*c.find("latestVersion")) + " " + c.find("detail")->as_string());
  EXPECT_EQ(checks, (std::vector<std::string>{
                        "a@good available \"1.1\" 1.0 → 1.1. Refreshed marketplace.",
                        "b@bad unknown null Marketplace refresh failed (agent_failed).",
                        "c@local current \"1.0\" Matches published version. Local catalogue; remote releases are "
                        "managed by the owning agent.",
                        "d@managed unknown null This source is managed by the owning agent and cannot be refreshed "
                        "here.",
                    }));
  // The configurable remote ones are refreshed, then the list is read again.
  EXPECT_EQ(runs("claude"), (std::vector<std::string>{
                                "plugin list --available --json", "plugin marketplace list --json",
                                "plugin marketplace update bad --json", "plugin marketplace update good --json",
                                "plugin marketplace list --json"}));
  EXPECT_TRUE(published().empty());
}

}  // namespace
}  // namespace zevaved_host::service::plugin_inspection_test

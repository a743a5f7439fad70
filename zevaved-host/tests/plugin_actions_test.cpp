// plugins.action and marketplaces.action over the stand-in tools: what runs,
// what the Codex configuration holds afterwards, what is answered and what
// is announced.
#include <fstream>
#include <thread>

#include "host_fixture.h"
#include "zevaved_contracts/json_reader.h"
#include "zevaved_core/agents/codex_config.h"
#include "zevaved_host/plugin_methods.h"
#include "zevaved_host/plugins.h"
#include "zevaved_host/router.h"
#include "zevaved_testsupport/build_paths.h"

namespace zevaved_host::service::plugin_actions_test {
namespace {

using namespace testing_host;

const std::string kCatalogue = json::write(*json::parse(R"({"installed":[
    {"id":"lint@tools","version":"1.0","enabled":false,"marketplaceSource":{"sourceType":"git"}},
    {"id":"fmt@tools","version":"2.0","enabled":true},
    {"id":"solo","marketplaceSource":{"sourceType":"git"}}]})"));
const std::string kAnnounced = R"(status.changed {"domains":["plugins","library"],"reason":"plugins.action"})";

class PluginActions : public HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    fs::create_directories(root / "empty");
    set_env("PATH", (root / "empty").string());
    for (auto [agent, path] : {std::pair{"codex", ZEVAVED_CODEX_STANDIN}, std::pair{"claude", ZEVAVED_CLAUDE_STANDIN}})
      ASSERT_TRUE(call("agents.executable.set",
                       R"({"agent":")" + std::string(agent) + R"(","path":")" + std::string(path) + R"("})"));
    (void)published();
    tool("codex", {});
    tool("claude", {});
  }

  std::expected<json::Value, RpcError> call(std::string_view method, std::string_view params) {
    return route(*shared, method, *json::parse(params));
  }
  std::string outcome(std::string_view method, std::string_view params) {
    auto r = call(method, params);
    return r ? json::write(*r) : r.error().code + " " + r.error().message;
  }

  // The tool lists kCatalogue and answers the other runs with these
  // responses (each with its "args").
  void tool(const std::string& name, std::vector<std::string> responses) {
    std::string list = R"([{"args":["plugin","list"],"stdout":)" + json::write(json::Value(kCatalogue)) + "}";
    for (const auto& r : responses) list += "," + r;
    fs::create_directories(home / ".agent-standin");
    testing::write_file(home / ".agent-standin" / (name + ".json"), R"({"responses":)" + list + "]}");
    fs::remove(home / ".agent-standin" / (name + ".runs"));
  }

  // Each run's arguments, joined by spaces.
  std::vector<std::string> runs(const std::string& name) { return standin_runs(home, name); }

  std::optional<bool> codex_enabled(std::string_view selector) {
    const auto text = zevaved_core::manage::ops::read_codex_config_text(home / ".codex/config.toml");
    EXPECT_TRUE(text);
    return *zevaved_core::manage::ops::codex_plugin_enabled(*text, selector);
  }
};

const std::string kListed = "plugin list --available --json";

TEST_F(PluginActions, CodexSwitchRunsNoTool) {
  EXPECT_EQ(outcome("plugins.action", R"({"agent":"codex","action":"enable","selector":"lint@tools"})"),
            R"({"installedHash":null,"message":"Saved Codex user configuration. Restart the agent to apply.",)"
            R"("restartRequired":true})");
  EXPECT_EQ(runs("codex"), std::vector<std::string>{kListed});
  EXPECT_EQ(codex_enabled("lint@tools"), true);
  EXPECT_EQ(published(), std::vector<std::string>{kAnnounced});
  ASSERT_TRUE(call("plugins.action", R"({"agent":"Codex","action":"disable","selector":"lint@tools"})"));
  EXPECT_EQ(codex_enabled("lint@tools"), false);

  // Refusals before anything runs announce nothing.
  struct Case {
    std::string params;
    std::string expected;
  };
  const Case cases[] = {
      {R"({"agent":"codex","action":"enable","selector":"missing@tools"})",
       "not_found the agent does not list missing@tools"},
      {R"({"agent":"codex","action":"Enable","selector":"lint@tools"})",
       "invalid_input action is install, enable, disable, update or remove"},
      {R"({"agent":"codex","selector":"lint@tools"})", "invalid_input action is required"},
      {R"({"agent":"CODEX","action":"enable","selector":"lint@tools"})", "invalid_input agent is claude or codex"},
  };
  (void)published();
  for (const auto& c : cases) EXPECT_EQ(outcome("plugins.action", c.params), c.expected) << c.params;
  EXPECT_TRUE(published().empty());
}

TEST_F(PluginActions, CodexUpdateKeepsADisabledPluginOff) {
  const std::string add_enables =
      R"({"args":["plugin","add"],"stdout":" \n","files":{".codex/config.toml":"[plugins.\"lint@tools\"]\nenabled = true\n"}})";
  const std::string update = R"({"agent":"codex","action":"update","selector":"lint@tools"})";
  tool("codex", {add_enables});
  // The marketplace is upgraded first; the folder is not in the cache, so no hash.
  EXPECT_EQ(outcome("plugins.action", update),
            R"({"installedHash":null,"message":"Completed. Restart the agent to apply.","restartRequired":true})");
  EXPECT_EQ(runs("codex"), (std::vector<std::string>{kListed, "plugin marketplace upgrade tools --json",
                                                     "plugin add lint@tools --json", kListed}));
  EXPECT_EQ(codex_enabled("lint@tools"), false);
  EXPECT_EQ(published(), std::vector<std::string>{kAnnounced});

  // A failed run is still switched off and still announced.
  tool("codex", {R"({"args":["plugin","add"],"exit":1,"stderr":"no network",)"
                 R"("files":{".codex/config.toml":"[plugins.\"lint@tools\"]\nenabled = true\n"}})"});
  EXPECT_EQ(outcome("plugins.action", update), "agent_failed no network");
  EXPECT_EQ(codex_enabled("lint@tools"), false);
  EXPECT_EQ(published(), std::vector<std::string>{kAnnounced});

  // A configuration the switch cannot write after a successful run.
  fs::remove(home / ".codex/config.toml");
  tool("codex", {R"({"args":["plugin","add"],"files":{".codex/config.toml/x":""}})"});
  auto partial = call("plugins.action", update);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message, KEPT_OFF_FAILED_TEXT);
  EXPECT_EQ(json::write(*partial.error().data), R"({"reason":"partial"})");
  EXPECT_FALSE(partial.error().retryable);
  EXPECT_EQ(published(), std::vector<std::string>{kAnnounced});

  // A git plugin without a marketplace in its selector is refused before any run.
  tool("codex", {});
  EXPECT_EQ(outcome("plugins.action", R"({"agent":"codex","action":"update","selector":"solo"})"),
            "invalid_input A marketplace-qualified plugin is required.");
  EXPECT_EQ(runs("codex"), std::vector<std::string>{kListed});
  EXPECT_EQ(published(), std::vector<std::string>{kAnnounced});
}

TEST_F(PluginActions, InstallAnswersTheInstalledFolderHash) {
  const fs::path installed = home / ".codex/plugins/cache/tools/fmt/2.0";
  tool("codex", {R"({"args":["plugin","add"],"stdout":"  added fmt\n",)"
                 R"("files":{".codex/plugins/cache/tools/fmt/2.0/SKILL.md":"doc",)"
                 R"(".codex/plugins/cache/tools/fmt/2.0/bin/run":"x"}})",
                 R"({"args":["plugin","remove"],"stdout":"removed"})"});
  auto reply = call("plugins.action", R"({"agent":"codex","action":"install","selector":"fmt@tools"})");
  ASSERT_TRUE(reply) << reply.error().message;
  const auto expected = plugins::folder_hash(installed);
  ASSERT_TRUE(expected);
  EXPECT_EQ(json::write(*reply),
            R"({"installedHash":")" + *expected + R"(","message":"added fmt","restartRequired":true})");
  // An update that finds the plugin on is not switched; a removal has no hash.
  EXPECT_EQ(json::write(*call("plugins.action", R"({"agent":"codex","action":"update","selector":"fmt@tools"})")
                             ->find("installedHash")),
            "\"" + *expected + "\"");
  EXPECT_FALSE(fs::exists(home / ".codex/config.toml"));
  EXPECT_EQ(outcome("plugins.action", R"({"agent":"codex","action":"remove","selector":"fmt@tools"})"),
            R"({"installedHash":null,"message":"removed","restartRequired":true})");

  // Claude's tool takes the scope; Claude's folder is its row's install path.
  EXPECT_EQ(outcome("plugins.action", R"({"agent":"claude","action":"disable","selector":"fmt@tools"})"),
            R"({"installedHash":null,"message":"Completed. Restart the agent to apply.","restartRequired":true})");
  EXPECT_EQ(runs("claude").back(), "plugin disable fmt@tools --scope user --json");
}

TEST_F(PluginActions, MarketplaceActions) {
  tool("codex", {R"({"args":["plugin","marketplace","add"],"exit":1})"});
  EXPECT_EQ(outcome("marketplaces.action", R"({"agent":"codex","action":"add","value":"owner/repo"})"),
            "agent_failed The agent command failed.");
  EXPECT_TRUE(fs::is_directory(home / ".codex"));
  const std::string announced = R"(status.changed {"domains":["plugins"],"reason":"marketplaces.action"})";
  EXPECT_EQ(published(), std::vector<std::string>{announced});

  tool("claude", {R"({"args":["plugin","marketplace"],"stdout":"\t"})"});
  EXPECT_EQ(outcome("marketplaces.action", R"({"agent":"claude","action":"add","value":"owner/repo"})"),
            R"({"message":"Done."})");
  EXPECT_EQ(runs("claude"), std::vector<std::string>{"plugin marketplace add owner/repo --scope user --json"});
  EXPECT_EQ(published(), std::vector<std::string>{announced});

  // Refusals before the run announce nothing; a missing tool neither.
  EXPECT_EQ(outcome("marketplaces.action", R"({"agent":"claude","action":"add","value":"a b"})"),
            "invalid_input Use owner/repository, an HTTPS or SSH Git URL, or a local folder.");
  EXPECT_EQ(outcome("marketplaces.action", R"({"agent":"claude","action":"refresh"})"), "invalid_input value is required");
  ASSERT_TRUE(call("agents.executable.set", R"({"agent":"claude","path":null})"));
  (void)published();
  EXPECT_EQ(outcome("marketplaces.action", R"({"agent":"claude","action":"remove","value":"tools"})"),
            "agent_unavailable Claude CLI wasn't found. Choose its executable in Settings → Import.");
  EXPECT_TRUE(published().empty());
}

TEST_F(PluginActions, CodexChangesNeverRunAtOnce) {
  tool("codex", {R"({"args":["plugin","remove"],"sleepMs":300})",
                 R"({"args":["plugin","marketplace","upgrade"],"sleepMs":300})"});
  fs::remove(home / ".agent-standin/codex.times");
  std::thread plugin([&] {
    EXPECT_TRUE(call("plugins.action", R"({"agent":"codex","action":"remove","selector":"fmt@tools"})"));
  });
  std::thread market([&] {
    EXPECT_TRUE(call("marketplaces.action", R"({"agent":"codex","action":"refresh","value":"tools"})"));
  });
  plugin.join();
  market.join();
  std::vector<std::pair<std::int64_t, std::int64_t>> spans;
  std::ifstream in(home / ".agent-standin/codex.times");
  for (std::string line; std::getline(in, line);) {
    auto record = *json::parse(line);
    if (record.find("args")->as_array()[1].as_string() == "list") continue;
    spans.emplace_back(*record.find("start")->as_number().as_i64(), *record.find("end")->as_number().as_i64());
  }
  ASSERT_EQ(spans.size(), 2u);
  std::ranges::sort(spans);
  EXPECT_LE(spans[0].second, spans[1].first);
}

TEST_F(PluginActions, TheSwitchRetriesABusyEngine) {
  struct Case {
    int busy;
    std::string expected;
  };
  for (const Case& c : {Case{3, "ok"}, Case{4, "busy"}}) {
    int calls = 0;
    on_codex_switch_attempt([&]() -> std::optional<zevaved_core::Error> {
      if (++calls <= c.busy) return zevaved_core::Error::busy("the Codex configuration changed meanwhile");
      return std::nullopt;
    });
    const auto started = std::chrono::steady_clock::now();
    auto switched = set_codex_plugin(*shared, "lint@tools", true);
    const auto took = std::chrono::steady_clock::now() - started;
    on_codex_switch_attempt(nullptr);
    EXPECT_EQ(switched ? "ok" : switched.error().code, c.expected);
    EXPECT_EQ(calls, std::min(c.busy + 1, 4));
    EXPECT_GE(took, 300ms);
  }
  EXPECT_EQ(codex_enabled("lint@tools"), true);
}

}  // namespace
}  // namespace zevaved_host::service::plugin_actions_test

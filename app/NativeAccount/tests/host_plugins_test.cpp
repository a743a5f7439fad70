// The plugins facade against a scripted host: the exact params of every
// operation, the tolerant reading of replies (dropped entries, defaults,
// failures always kept), the inspection's document paths and snapshot rule,
// and the user texts of plugin failures.
#include <QTest>
#include <functional>

#include "account_helpers.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_plugins.h"
#include "scripted_host.h"

using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::AppFailure;
using ruroz::EngineError;
using ruroz::HostPluginInspection;
using ruroz::HostPlugins;
using ruroz::JSONValue;
using ruroz::PluginUpdateCheck;
using scripted_host::ScriptedHost;
using Context = HostPlugins::Context;

using account_helpers::json;
using account_helpers::written;

namespace {

// One line per plugin: every field the reading fills.
std::string describe(const AgentPlugin& p) {
  return std::string(rawValue(p.agent)) + " " + p.selector + " n=" + p.name + " v=" + p.version +
         (p.installed ? " I" : "") + (p.enabled ? " E" : "") + (p.managed ? " M" : "") + " s=" + p.scope +
         " t=" + p.marketplaceSourceType + " sum=" + p.summary + " src=" + p.sourceDescription + " lp=" + p.localPath;
}

EngineError byHost(const char* code, JSONValue data = {}) {
  return EngineError::host(code, "the host's words", false, std::nullopt, std::move(data));
}

JSONValue reason(const char* r) { return JSONValue::object({{"reason", r}}); }

const std::string kOtherFailureText =
    "Zevaved couldn\u2019t finish that. Refresh to see where things stand, then try again.";

}  // namespace

class HostPluginsTest : public QObject {
  Q_OBJECT

 private slots:
  void paramsOfEveryOperation() {
    ScriptedHost byHost;
    const HostPlugins plugins(byHost.client());
    AgentPlugin lint;
    lint.agent = AgentTool::codex;
    lint.selector = "lint@tools";
    struct Case {
      std::function<bool()> run;
      const char* method;
      const char* params;
    };
    const Case cases[] = {
        // No agent means every agent: an empty object, not agent null.
        {[&] { return plugins.list(std::nullopt).has_value(); }, "plugins.list", "{}"},
        {[&] { return plugins.list(AgentTool::claude).has_value(); }, "plugins.list", R"({"agent":"claude"})"},
        {[&] { return plugins.perform(ruroz::PluginAction::install, lint).has_value(); }, "plugins.action",
         R"({"action":"install","agent":"codex","selector":"lint@tools"})"},
        {[&] { return plugins.perform(ruroz::PluginAction::remove, lint).has_value(); }, "plugins.action",
         R"({"action":"remove","agent":"codex","selector":"lint@tools"})"},
        {[&] { return plugins.inspect(lint).has_value(); }, "plugins.preview",
         R"({"agent":"codex","selector":"lint@tools"})"},
        {[&] { return plugins.inspect("owner/repo", "", "").has_value(); }, "plugins.preview",
         R"({"github":{"repository":"owner/repo"}})"},
        {[&] { return plugins.inspect("owner/repo", "tools/lint", "v2").has_value(); }, "plugins.preview",
         R"({"github":{"folder":"tools/lint","ref":"v2","repository":"owner/repo"}})"},
        {[&] { return plugins.updates().has_value(); }, "plugins.updates", "{}"},
        {[&] { return plugins.marketplaces(AgentTool::codex).has_value(); }, "marketplaces.list",
         R"({"agent":"codex"})"},
        {[&] {
           return plugins.marketplace(ruroz::MarketplaceAction::refresh, AgentTool::claude, " tools ").has_value();
         },
         "marketplaces.action", R"({"action":"refresh","agent":"claude","value":" tools "})"},
        {[&] { return plugins.executables().has_value(); }, "agents.executables", "{}"},
        {[&] { return plugins.setExecutable(AgentTool::claude, "/opt/claude").has_value(); },
         "agents.executable.set", R"({"agent":"claude","path":"/opt/claude"})"},
        {[&] { return plugins.setExecutable(AgentTool::codex, std::nullopt).has_value(); }, "agents.executable.set",
         R"({"agent":"codex","path":null})"},
    };
    for (const auto& c : cases) {
      QVERIFY2(c.run(), c.method);
      const auto [method, params] = byHost.requests().back();
      QCOMPARE(method, std::string(c.method));
      QCOMPARE(written(params), std::string(c.params));
    }
    // A failed call passes the host's error on unchanged.
    ScriptedHost refusing([](const std::string&, const JSONValue&) { return scripted_host::errorReply("busy"); });
    auto refused = HostPlugins(refusing.client()).list(std::nullopt);
    QVERIFY(!refused);
    QCOMPARE(refused.error().code(), std::string("busy"));
  }

  void listingsDropMalformedEntriesAndKeepEveryFailure() {
    ScriptedHost byHost;
    byHost.results["plugins.list"] = json(R"({"plugins":[
        {"agent":"claude","selector":"fmt@tools","name":"Formatter","version":"2","installed":true,"enabled":true,
         "scope":"project","managed":true,"marketplaceSourceType":"git","summary":"Formats","source":"o/r",
         "localPath":"/p/fmt","id":"ignored","marketplace":"ignored"},
        {"agent":"codex","selector":"lint@tools","installed":"yes","scope":5,"name":null},
        {"agent":"Claude","selector":"a@m"}, {"agent":"claude","selector":5}, {"selector":"b@m"}, 7],
      "errors":[{"agent":"codex","code":"not_found","message":"the agent does not list x"},
        {"agent":"Claude","code":"agent_unavailable"}, {}, 5]})");
    const HostPlugins plugins(byHost.client());
    auto listed = plugins.list(std::nullopt);
    QVERIFY(listed);
    std::vector<std::string> rows;
    for (const auto& p : listed->plugins) rows.push_back(describe(p));
    QCOMPARE(rows, (std::vector<std::string>{
                       "Claude fmt@tools n=Formatter v=2 I E M s=project t=git sum=Formats src=o/r lp=/p/fmt",
                       "Codex lint@tools n=lint@tools v= s=user t= sum= src= lp="}));
    QCOMPARE(listed->failures,
             (std::vector<HostPlugins::AgentFailure>{
                 {AgentTool::codex,
                  "That plugin isn\u2019t listed by Codex any more. Refresh and try again. Nothing was changed."},
                 {std::nullopt,
                  "This agent\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import "
                  "\u2192 Agent CLIs."},
                 {std::nullopt, kOtherFailureText},
                 {std::nullopt, kOtherFailureText}}));

    byHost.results["plugins.updates"] = json(R"({"checks":[
        {"agent":"claude","selector":"lint@tools","installedVersion":"1.2.0","status":"available",
         "latestVersion":"1.3.0","detail":"Newer"},
        {"agent":"codex","selector":"solo","status":"newer"},
        {"agent":"codex","installedVersion":"1"}, {"agent":"CODEX","selector":"x@y"}],
      "errors":[{"agent":"claude","code":"agent_failed"}]})");
    auto updates = plugins.updates();
    QVERIFY(updates);
    QCOMPARE(updates->checks.size(), std::size_t(2));
    const PluginUpdateCheck& lint = updates->checks[0];
    QCOMPARE(describe(lint.plugin), std::string("Claude lint@tools n=lint v=1.2.0 I E s=user t= sum= src= lp="));
    QCOMPARE(lint.status, PluginUpdateCheck::Status::available);
    QCOMPARE(lint.latestVersion, std::optional<std::string>("1.3.0"));
    QCOMPARE(lint.detail, std::string("Newer"));
    const PluginUpdateCheck& solo = updates->checks[1];
    QCOMPARE(describe(solo.plugin), std::string("Codex solo n=solo v= I E s=user t= sum= src= lp="));
    QCOMPARE(solo.status, PluginUpdateCheck::Status::unknown);
    QCOMPARE(solo.latestVersion, std::nullopt);
    QCOMPARE(updates->failures.size(), std::size_t(1));
    QCOMPARE(updates->failures[0].agent, std::optional(AgentTool::claude));

    byHost.results["marketplaces.list"] = json(R"({"marketplaces":[
        {"agent":"codex","name":"tools","source":"o/tools","root":"/m/tools","configurable":true},
        {"agent":"claude","name":"bare"}, {"agent":"claude","name":3}, {"agent":"nobody","name":"x"}]})");
    auto markets = plugins.marketplaces(AgentTool::claude);
    QVERIFY(markets);
    QCOMPARE(markets->sources.size(), std::size_t(2));
    const auto& tools = markets->sources[0];
    QVERIFY(tools.agent == AgentTool::codex && tools.name == "tools" && tools.source == "o/tools" &&
            tools.root == "/m/tools" && tools.configurable);
    const auto& bare = markets->sources[1];
    QVERIFY(bare.agent == AgentTool::claude && bare.name == "bare" && bare.source.empty() && bare.root.empty() &&
            !bare.configurable);
    QVERIFY(markets->failures.empty());

    // A reply that is not even an object reads as empty, never as a failure.
    byHost.results["plugins.list"] = json("[1]");
    auto empty = plugins.list(AgentTool::codex);
    QVERIFY(empty && empty->plugins.empty() && empty->failures.empty());
  }

  void actionResultsAndExecutables() {
    ScriptedHost byHost;
    const HostPlugins plugins(byHost.client());
    AgentPlugin p;
    p.selector = "fmt@tools";
    byHost.results["plugins.action"] = json(R"({"message":"Completed.","restartRequired":true,"installedHash":"h1"})");
    QCOMPARE(plugins.perform(ruroz::PluginAction::install, p).value(),
             (ruroz::HostPluginActionResult{"Completed.", true, "h1"}));
    byHost.results["plugins.action"] = json(R"({"restartRequired":"yes","installedHash":null})");
    QCOMPARE(plugins.perform(ruroz::PluginAction::update, p).value(), (ruroz::HostPluginActionResult{"", false, {}}));
    byHost.results["marketplaces.action"] = json(R"({"message":5})");
    QCOMPARE(plugins.marketplace(ruroz::MarketplaceAction::add, AgentTool::claude, "o/r").value(), std::string());

    // Both agents always, whatever the reply leaves out.
    byHost.results["agents.executable.set"] =
        json(R"({"claude":{"path":"/bin/claude","overridden":true},"codex":{"path":null},"other":{}})");
    QCOMPARE(plugins.setExecutable(AgentTool::claude, "/bin/claude").value(),
             (HostPlugins::Executables{{AgentTool::claude, {"/bin/claude", true}},
                                       {AgentTool::codex, {std::nullopt, false}}}));
    byHost.results["agents.executables"] = json(R"({"codex":{"path":7,"overridden":true}})");
    QCOMPARE(plugins.executables().value(), (HostPlugins::Executables{{AgentTool::claude, {std::nullopt, false}},
                                                                      {AgentTool::codex, {std::nullopt, true}}}));
  }

  void inspectionKeepsOnlyPathsInsideThePlugin() {
    ScriptedHost byHost;
    const HostPlugins plugins(byHost.client());
    const char* documents = R"([
        {"path":"README.md","text":"# Read","title":"Read me"}, {"path":"../x"}, {"path":"a/../b"},
        {"path":"/etc/x"}, {"path":"a/b..c"}, {"path":"a/b/.."}, {"path":".."}, {"path":"..a/b"},
        {"path":7}, {"text":"no path"}, "README.md"])";
    struct Case {
      const char* extra;
      std::vector<std::string> files;
    };
    const Case cases[] = {
        {"\"localPath\":\"/home/u/.claude/plugins/fmt\"",
         {"/home/u/.claude/plugins/fmt/README.md", "/home/u/.claude/plugins/fmt/a/b..c",
          "/home/u/.claude/plugins/fmt/..a/b"}},
        // A GitHub preview has no local copy: a fixed folder anchors the documents.
        {"\"commit\":\"abc\"", {"/github-snapshot/README.md", "/github-snapshot/a/b..c", "/github-snapshot/..a/b"}},
    };
    for (const auto& c : cases) {
      byHost.results["plugins.preview"] = json(std::string("{") + c.extra + R"(,"documents":)" + documents + "}");
      auto inspected = plugins.inspect("o/r", "", "");
      QVERIFY(inspected);
      std::vector<std::string> files;
      for (const auto& d : inspected->preview.documents) files.push_back(d.file.string());
      QCOMPARE(files, c.files);
      const auto& readme = inspected->preview.documents[0];
      QCOMPARE(readme.text + "|" + readme.title, std::string("# Read|Read me"));
      const auto& other = inspected->preview.documents[1];
      QCOMPARE(other.text + "|" + other.title, std::string("|a/b..c"));
    }

    byHost.results["plugins.preview"] = json(R"({"components":["Skills",3,"Hooks"],"localPath":"/p",
        "overlaps":[{"included":"Lint","localId":"s1","identicalInstructions":true},{"included":"Fmt","localId":"s2"},
          {"included":"Odd"},{"localId":"s3"}],
        "snapshotSkipped":["big.bin",{},"node_modules"],"commit":"c0ffee",
        "snapshotComplete":true,"snapshotHash":"h"})");
    auto full = plugins.inspect("o/r", "", "");
    QVERIFY(full);
    QCOMPARE(full->preview.components, (std::vector<std::string>{"Skills", "Hooks"}));
    QCOMPARE(full->overlaps, (std::vector<HostPluginInspection::Overlap>{{"Lint", "s1", true}, {"Fmt", "s2", false}}));
    QCOMPARE(full->snapshotSkipped, (std::vector<std::string>{"big.bin", "node_modules"}));
    QCOMPARE(full->commit, std::optional<std::string>("c0ffee"));
    QCOMPARE(full->localPath, std::optional<std::string>("/p"));
  }

  void snapshotHashOnlyWithACompleteSnapshot() {
    ScriptedHost byHost;
    const HostPlugins plugins(byHost.client());
    struct Case {
      const char* reply;
      bool complete;
      std::optional<std::string> hash;
    };
    const Case cases[] = {
        {R"({"snapshotComplete":true,"snapshotHash":"h"})", true, "h"},
        {R"({"snapshotComplete":true})", false, std::nullopt},
        {R"({"snapshotComplete":true,"snapshotHash":5})", false, std::nullopt},
        {R"({"snapshotComplete":false,"snapshotHash":"h"})", false, std::nullopt},
        {R"({"snapshotHash":"h"})", false, std::nullopt},
        {R"({"snapshotComplete":"true","snapshotHash":"h"})", false, std::nullopt},
    };
    for (const auto& c : cases) {
      byHost.results["plugins.preview"] = json(c.reply);
      auto inspected = plugins.inspect("o/r", "", "");
      QVERIFY(inspected);
      QVERIFY2(inspected->snapshotComplete == c.complete, c.reply);
      QVERIFY2(inspected->snapshotHash == c.hash, c.reply);
      QVERIFY(!inspected->localPath);
    }
  }

  void messages() {
    const std::string gitHubNotFound =
        "GitHub couldn\u2019t find that repository, folder or revision. A private repository needs a GitHub "
        "connection in Settings \u2192 Import. Nothing was changed.";
    const std::string gitHubForbidden =
        "GitHub refused access to that repository. Check that the GitHub connection in Settings \u2192 Import "
        "can read it. Nothing was changed.";
    const std::string gitHubGeneral =
        "Zevaved couldn\u2019t finish that, so nothing was changed. Your skills on this computer are safe; try again.";
    const std::string partial =
        "The plugin was updated, but Zevaved couldn\u2019t keep it turned off, so it\u2019s now enabled. Disable it "
        "again if you don\u2019t want it on.";
    const std::string unsafePreview = "This plugin can\u2019t be previewed safely from its files. Nothing was changed.";
    const std::optional<AgentTool> none;
    const auto claude = std::optional(AgentTool::claude);
    const auto codex = std::optional(AgentTool::codex);
    struct Case {
      AppFailure error;
      std::optional<AgentTool> agent;
      Context context;
      std::string text;
    };
    const Case cases[] = {
        {ruroz::AccountFailure::unavailable, claude, Context::list, "Zevaved couldn\u2019t finish that. Try again."},
        {ruroz::GitHubSourceChanged{}, none, Context::github, "Zevaved couldn\u2019t finish that. Try again."},
        {byHost("legacy_app_running", reason("partial")), claude, Context::github,
         std::string(EngineError::legacyAppRunning)},
        // The reason wins over the code and the context.
        {byHost("agent_failed", reason("partial")), codex, Context::github, partial},
        {byHost("not_found"), claude, Context::github, gitHubNotFound},
        {byHost("agent_unavailable"), none, Context::github, gitHubGeneral},
        {byHost("agent_unavailable"), codex, Context::list,
         "Codex\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 Agent "
         "CLIs."},
        {byHost("agent_unavailable"), none, Context::executable,
         "This agent\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 "
         "Agent CLIs."},
        {byHost("agent_failed"), claude, Context::action,
         "Claude couldn\u2019t complete that. Check that Claude is signed in, then try again. It may have changed "
         "some files; Refresh to see where things stand."},
        {byHost("agent_failed"), none, Context::action,
         "The agent couldn\u2019t complete that. Check that the agent is signed in, then try again. It may have "
         "changed some files; Refresh to see where things stand."},
        {byHost("offline"), none, Context::list,
         "The agent didn\u2019t finish in time or couldn\u2019t be reached. Check your connection, then Refresh to "
         "see where things stand."},
        {byHost("transport_unavailable"), codex, Context::marketplace,
         "Codex didn\u2019t finish in time or couldn\u2019t be reached. Check your connection, then Refresh to see "
         "where things stand."},
        {byHost("unavailable"), claude, Context::preview,
         "Claude didn\u2019t finish in time or couldn\u2019t be reached. Check your connection, then Refresh to see "
         "where things stand."},
        {byHost("not_found", reason("no_local_copy")), claude, Context::marketplace,
         "That marketplace isn\u2019t listed any more. Refresh and try again. Nothing was changed."},
        {byHost("not_found", reason("no_local_copy")), claude, Context::preview,
         "This plugin has no copy on this computer to preview yet. Install it, or use Preview Bundle from GitHub."},
        {byHost("not_found", reason("gone")), none, Context::preview,
         "This plugin isn\u2019t listed by the agent any more. Refresh and try again."},
        {byHost("not_found", reason("no_local_copy")), codex, Context::action,
         "That plugin isn\u2019t listed by Codex any more. Refresh and try again. Nothing was changed."},
        {byHost("invalid_input"), claude, Context::preview, unsafePreview},
        {byHost("invalid_input"), claude, Context::executable,
         "That isn\u2019t an executable Claude CLI. Choose the agent\u2019s command-line tool."},
        {byHost("invalid_input"), none, Context::executable,
         "That isn\u2019t an executable agent CLI. Choose the agent\u2019s command-line tool."},
        {byHost("invalid_input"), codex, Context::marketplace,
         "Zevaved won\u2019t pass that to the agent. Use owner/repository, an HTTPS or SSH Git URL, or a local "
         "folder to add; a plain marketplace name to refresh or remove. Nothing was changed."},
        {byHost("invalid_input"), codex, Context::list,
         "Zevaved won\u2019t pass that to the agent: only user-level plugins with plain names can be changed here. "
         "Nothing was changed."},
        {byHost("forbidden"), codex, Context::action, gitHubForbidden},
        {byHost("rate_limited"), none, Context::preview,
         "GitHub is limiting requests. Wait a few minutes, then try again. Nothing was changed."},
        {byHost("busy"), claude, Context::marketplace, "Zevaved is finishing another change. Try again in a moment."},
        {byHost("review_stale"), claude, Context::action,
         "The agent\u2019s settings changed while Zevaved was saving them, so nothing was changed. Try again."},
        {byHost("local_failure"), codex, Context::action,
         "Zevaved couldn\u2019t prepare this computer\u2019s agent folders, so nothing was passed to the agent. Try "
         "again."},
        {byHost("name_taken"), claude, Context::action, kOtherFailureText},
        {EngineError::timedOut(), claude, Context::list, kOtherFailureText},
    };
    for (const auto& c : cases) QCOMPARE(HostPlugins::message(c.error, c.agent, c.context), c.text);
  }
};

RUROZ_TEST(HostPluginsTest)
#include "host_plugins_test.moc"

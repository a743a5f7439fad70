// The plugin service over a real host whose search path holds only the
// Claude stand-in, over scripted replies a real host never sends, and with no
// host at all; and the sentences it and the plugin pages build.
#include <QTest>
#include <fstream>

#include "Plugins/plugin_service.h"
#include "Plugins/plugin_wording.h"
#include "model_world.h"
#include "qtest_main.h"
#include "ruroz_app_core/library_model.h"
#include "scripted_host.h"
#include "session_tasks.h"
#include "zevaved_testsupport/helpers.h"

using model_world::World;
using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::AppFailure;
using ruroz::JSONValue;
using ruroz::PluginAction;
using ruroz::PluginService;
using scripted_host::ScriptedHost;
using zevaved_testsupport::write_file;
namespace fs = std::filesystem;

namespace {

const std::string kNoHost(ruroz::HostUnavailable::text);
const std::string kCodexMissing =
    "Codex\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 Agent CLIs.";
const std::string kSomeAgentMissing =
    "This agent\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 Agent "
    "CLIs.";
const std::string kServiceLint = "---\nname: Lint\ndescription: Checks code.\n---\nRun the linter.\n";

JSONValue json(const std::string& text) { return JSONValue::parse(text).value(); }

std::vector<std::string> agentSelectors(const std::vector<AgentPlugin>& plugins) {
  std::vector<std::string> out;
  for (const auto& p : plugins) out.push_back(std::string(ruroz::rawValue(p.agent)) + " " + p.selector);
  return out;
}

std::string failureText(const AppFailure& error) {
  return PluginService::message(error, std::nullopt, ruroz::HostPlugins::Context::list);
}

AgentPlugin plugin(AgentTool agent, std::string name, std::string scope = "user") {
  AgentPlugin p;
  p.agent = agent;
  p.name = name;
  p.selector = name + "@tools";
  p.scope = std::move(scope);
  return p;
}

}  // namespace

class PluginServiceTest : public QObject {
  Q_OBJECT

  World world;
  std::unique_ptr<ScriptedHost> scripted;  // outlives the model's client
  fs::path installed;                      // the Claude plugin's folder

  template <class T>
  T run(ruroz::tasks::Task<T> task) {
    auto done = session_tasks::finish(*this, std::move(task));
    if (!done) qFatal("a plugin task did not end");
    return std::move(*done);
  }

  // The Claude stand-in as the only agent tool, listing one installed plugin
  // (with a Lint skill) and one to install.
  void claudeOnly() {
    const fs::path bin = world.sandbox.root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, bin / "claude");
    world.sandbox.setEnv("PATH", bin.string());
    installed = world.sandbox.library / "plug/formatter";
    write_file(installed / "README.md", "# Formatter\n");
    write_file(installed / "skills/lint/SKILL.md", kServiceLint);
    const std::string catalogue =
        JSONValue::object(
            {{"installed", JSONValue::array({JSONValue::object(
                               {{"id", "formatter@tools"}, {"version", "1.0"}, {"installPath", installed.string()}})})},
             {"available", JSONValue::array({JSONValue::object({{"pluginId", "lint@tools"}})})}})
            .write()
            .value();
    const JSONValue control = JSONValue::object(
        {{"responses", JSONValue::array({JSONValue::object(
                           {{"args", JSONValue::array({"plugin", "list"})}, {"stdout", catalogue}})})}});
    write_file(world.sandbox.library / ".agent-standin/claude.json", control.write().value());
  }

  ruroz::LibraryModel& scriptedModel() {
    scripted = std::make_unique<ScriptedHost>();
    auto& model = world.makeModel(scripted->newClient());
    if (!world.settle()) qWarning("the scripted model's refresh did not end");
    return model;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    world.tearDown();
    scripted.reset();
  }

  // Both agents merged with the missing Codex tool as its labelled line; one
  // agent's list; an install asking for a restart; an installed plugin's
  // inspection resolving its overlap to the library's skill.
  void realHostWithClaudeOnly() {
    claudeOnly();
    world.writeSkill(world.userSkills(), "lint", "Lint", "Checks code.", "Run the linter.\n");
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    const PluginService service(model);

    const auto all = run(service.listAll());
    QCOMPARE(agentSelectors(all.plugins), (std::vector<std::string>{"Claude formatter@tools", "Claude lint@tools"}));
    QCOMPARE(all.errors, (std::vector<std::string>{"Codex: " + kCodexMissing}));

    // Codex's tool is missing and nothing is listed: its listing fails with
    // the host's sentence; Claude's lists without it.
    const auto codex = run(service.list(AgentTool::codex));
    QVERIFY(!codex);
    QCOMPARE(failureText(codex.error()), kCodexMissing);
    const auto claude = run(service.list(AgentTool::claude));
    QVERIFY(claude);
    QCOMPARE(agentSelectors(*claude), agentSelectors(all.plugins));

    const auto done = run(service.perform(PluginAction::install, (*claude)[1]));
    QVERIFY(done);
    QCOMPARE(*done, (ruroz::PluginOutcome{"Done. Restart Claude to apply.", std::nullopt}));

    const auto inspected = run(service.inspect((*claude)[0]));
    QVERIFY(inspected);
    QCOMPARE(inspected->preview.documents.size(), std::size_t(2));
    QCOMPARE(inspected->overlaps.size(), std::size_t(1));
    QCOMPARE(inspected->overlaps[0].included.name, std::string("Lint"));
    QCOMPARE(inspected->overlaps[0].local.file, world.userSkills() / "lint/SKILL.md");
  }

  // Replies a real host never sends: per-agent failures beside plugins of
  // both agents, failures naming no agent, and whole-call refusals.
  void listingRules() {
    auto& model = scriptedModel();
    const PluginService service(model);
    const std::string both = R"("plugins":[{"agent":"codex","selector":"x@m"},{"agent":"claude","selector":"a@m"},
        {"agent":"codex","selector":"y@m"}])";
    const std::string codexFails = R"("errors":[{"agent":"codex","code":"agent_unavailable"}])";
    const std::string noAgentFails = R"("errors":[{"code":"agent_unavailable"}])";
    struct Case {
      std::string reply;
      std::vector<std::string> all;  // listAll's plugins and error lines
      std::vector<std::string> allErrors;
      std::optional<std::vector<std::string>> claude;  // list(claude); none: fails
      std::string claudeFailure;
    };
    const Case cases[] = {
        {"{" + codexFails + "}", {}, {"Codex: " + kCodexMissing}, std::vector<std::string>{}, ""},
        {"{" + noAgentFails + "}", {}, {"Plugins: " + kSomeAgentMissing}, std::nullopt, kSomeAgentMissing},
        // Anything listed outweighs a failure; only the asked agent's plugins.
        {"{" + both + "," + noAgentFails + "}",
         {"Codex x@m", "Claude a@m", "Codex y@m"},
         {"Plugins: " + kSomeAgentMissing},
         std::vector<std::string>{"Claude a@m"},
         ""},
    };
    for (const auto& c : cases) {
      scripted->results["plugins.list"] = json(c.reply);
      const auto all = run(service.listAll());
      QCOMPARE(agentSelectors(all.plugins), c.all);
      QCOMPARE(all.errors, c.allErrors);
      const auto claude = run(service.list(AgentTool::claude));
      QCOMPARE(claude.has_value(), c.claude.has_value());
      if (claude) QCOMPARE(agentSelectors(*claude), *c.claude);
      if (!claude) QCOMPARE(failureText(claude.error()), c.claudeFailure);
    }

    // A refused call is one unlabelled line, or the facade's error unchanged.
    scripted->results.clear();
    ScriptedHost refusing([](const std::string&, const JSONValue&) { return scripted_host::errorReply("busy"); });
    world.model.reset();
    auto& refused = world.makeModel(refusing.newClient());
    QVERIFY(world.settle());
    const PluginService failing(refused);
    const auto listed = run(failing.list(AgentTool::claude));
    QVERIFY(!listed);
    const auto* engine = std::get_if<ruroz::EngineError>(&listed.error());
    QVERIFY(engine && engine->code() == "busy");
    const std::string busy = PluginService::message(listed.error(), std::nullopt, ruroz::HostPlugins::Context::action);
    const auto all = run(failing.listAll());
    QVERIFY(all.plugins.empty());
    QCOMPARE(all.errors, std::vector<std::string>{busy});
    const auto checks = run(failing.updateChecks(nullptr));
    QCOMPARE(checks.errors, std::vector<std::string>{busy});
    world.model.reset();
  }
  // Action sentences by restart request, whatever the host's own message;
  // an agent's marketplaces beside a failure; update checks with their
  // labelled failures, "plugins" reported first.
  void actionsMarketplacesAndChecks() {
    auto& model = scriptedModel();
    const PluginService service(model);
    struct Case {
      AgentTool agent;
      const char* reply;
      ruroz::PluginOutcome outcome;
    };
    const Case cases[] = {
        {AgentTool::codex,
         R"({"message":"Completed.","restartRequired":true,"installedHash":"h1"})",
         {"Done. Restart Codex to apply.", "h1"}},
        {AgentTool::claude,
         R"({"message":"Completed.","restartRequired":true})",
         {"Done. Restart Claude to apply.", std::nullopt}},
        {AgentTool::codex,
         R"({"message":"Restart now!","restartRequired":false,"installedHash":"h2"})",
         {"Done.", "h2"}},
    };
    for (const auto& c : cases) {
      scripted->results["plugins.action"] = json(c.reply);
      const auto done = run(service.perform(PluginAction::update, plugin(c.agent, "fmt")));
      QVERIFY(done);
      QCOMPARE(*done, c.outcome);
    }

    scripted->results["marketplaces.list"] = json(R"({"marketplaces":[{"agent":"codex","name":"c1"},
        {"agent":"claude","name":"a1"},{"agent":"claude","name":"a2"}],
      "errors":[{"agent":"claude","code":"agent_unavailable"}]})");
    const auto markets = run(service.marketplaces(AgentTool::claude));
    QVERIFY(markets);
    std::vector<std::string> names;
    for (const auto& m : *markets) names.push_back(m.name);
    QCOMPARE(names, (std::vector<std::string>{"a1", "a2"}));
    // A failure with no source at all fails with it, whatever its agent.
    scripted->results["marketplaces.list"] = json(R"({"errors":[{"agent":"codex","code":"agent_unavailable"}]})");
    const auto none = run(service.marketplaces(AgentTool::claude));
    QVERIFY(!none);
    QCOMPARE(failureText(none.error()), kCodexMissing);

    scripted->results["plugins.updates"] = json(R"({"checks":[{"agent":"claude","selector":"lint@tools",
        "installedVersion":"1","status":"available","latestVersion":"2"}],
      "errors":[{"agent":"codex","code":"agent_unavailable"},{"code":"agent_unavailable"}]})");
    std::vector<std::string> progress;
    const auto checks = run(service.updateChecks([&progress](std::string name) { progress.push_back(name); }));
    QCOMPARE(progress, std::vector<std::string>{"plugins"});
    QCOMPARE(checks.checks.size(), std::size_t(1));
    QCOMPARE(checks.checks[0].plugin.selector, std::string("lint@tools"));
    QCOMPARE(checks.errors, (std::vector<std::string>{"Codex: " + kCodexMissing, "Plugins: " + kSomeAgentMissing}));
  }

  // Overlaps resolve to the first included skill of the name and the first
  // library skill (in library order) whose record has the id; the rest drop.
  void inspectionOverlaps() {
    scripted = std::make_unique<ScriptedHost>();
    const std::string root = world.sandbox.root.string();
    scripted->results["library.list"] =
        json(R"({"skills":[{"id":"dup","skillFile":")" + root + R"(/s/beta/SKILL.md"},{"id":"dup","skillFile":")" +
             root + R"(/s/alpha/SKILL.md"},{"id":"other","skillFile":")" + root + R"(/s/gamma/SKILL.md"}]})");
    auto& model = world.makeModel(scripted->newClient());
    QVERIFY(world.refreshed());
    QCOMPARE(model.skills().size(), std::size_t(3));
    const auto firstDup = std::ranges::find_if(
        model.skills(), [&](const ruroz::Skill& s) { return model.hostRecords().at(s.id()).id == "dup"; });
    const auto gamma = std::ranges::find_if(
        model.skills(), [&](const ruroz::Skill& s) { return model.hostRecords().at(s.id()).id == "other"; });
    scripted->results["plugins.preview"] = json(R"({"localPath":"/p","documents":[
        {"path":"skills/lint/SKILL.md","text":"---\nname: Lint\ndescription: One.\n---\nA\n"},
        {"path":"skills/lint2/SKILL.md","text":"---\nname: Lint\ndescription: Two.\n---\nB\n"}],
      "overlaps":[{"included":"Lint","localId":"dup","identicalInstructions":true},
        {"included":"lint","localId":"dup"},{"included":"Lint","localId":"nowhere"},
        {"included":"Lint","localId":"other"}],
      "snapshotComplete":true,"snapshotHash":"h","commit":"c0"})");
    const PluginService service(model);
    const auto inspected = run(service.inspect(plugin(AgentTool::claude, "fmt")));
    QVERIFY(inspected);
    std::vector<std::string> overlaps;
    for (const auto& o : inspected->overlaps)
      overlaps.push_back(o.included.summary + " " + o.local.file.string() + (o.identicalInstructions ? " =" : ""));
    QCOMPARE(overlaps,
             (std::vector<std::string>{"One. " + firstDup->file.string() + " =", "One. " + gamma->file.string()}));
    QCOMPARE(inspected->snapshotHash, std::optional<std::string>("h"));
    QVERIFY(inspected->snapshotComplete);
    QCOMPARE(inspected->commit, std::optional<std::string>("c0"));
  }

  // No host client: the failing operations fail with HostUnavailable, the
  // others report its text as their one, unlabelled line.
  void noHost() {
    auto& model = world.makeModel(World::Host::none);
    QVERIFY(world.settle());
    const PluginService service(model);
    const auto all = run(service.listAll());
    QVERIFY(all.plugins.empty());
    QCOMPARE(all.errors, std::vector<std::string>{kNoHost});
    std::vector<std::string> progress;
    const auto checks = run(service.updateChecks([&progress](std::string name) { progress.push_back(name); }));
    QCOMPARE(progress, std::vector<std::string>{"plugins"});
    QVERIFY(checks.checks.empty());
    QCOMPARE(checks.errors, std::vector<std::string>{kNoHost});

    const auto failed = [](const auto& result) {
      return !result && std::holds_alternative<ruroz::HostUnavailable>(result.error());
    };
    QVERIFY(failed(run(service.list(AgentTool::claude))));
    QVERIFY(failed(run(service.marketplaces(AgentTool::codex))));
    QVERIFY(failed(run(service.inspect(plugin(AgentTool::claude, "fmt")))));
    QVERIFY(failed(run(service.inspectGitHub("o/r", "", ""))));
    QVERIFY(failed(run(service.perform(PluginAction::install, plugin(AgentTool::codex, "fmt")))));
    QCOMPARE(PluginService::message(AppFailure(ruroz::HostUnavailable{}), AgentTool::claude,
                                    ruroz::HostPlugins::Context::list),
             kNoHost);
    QCOMPARE(PluginService::message(AppFailure(ruroz::LibraryError{"As it stands."}), std::nullopt,
                                    ruroz::HostPlugins::Context::action),
             std::string("As it stands."));
  }
};

RUROZ_TEST(PluginServiceTest)
#include "plugin_service_test.moc"
#include "zevaved_testsupport/build_paths.h"

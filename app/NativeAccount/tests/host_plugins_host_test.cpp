// The plugins facade against a real host whose search path holds only the
// Claude stand-in: listing with Codex's missing tool worded for the user, an
// install, previews of an installed plugin and of a GitHub bundle, and the
// agent executable setting.
#include <QTest>
#include <fstream>
#include <set>

#include "account_helpers.h"
#include "qtest_main.h"
#include "real_host.h"
#include "ruroz_native_account/host_plugins.h"
#include "zevaved_testsupport/build_paths.h"
#include "zevaved_testsupport/github_standin.h"

using ruroz::AgentPlugin;
using ruroz::AgentTool;
using ruroz::EngineClient;
using ruroz::HostPlugins;
namespace fs = std::filesystem;

using account_helpers::writeFile;

namespace {

template <class T>
std::string pluginsFailure(const ruroz::EngineResult<T>& r) {
  return r ? "" : r.error().code() + " " + r.error().message();
}

#define EXPECT_OK(r) QVERIFY2((r).has_value(), pluginsFailure(r).c_str())

std::vector<std::string> documentFiles(const ruroz::HostPluginInspection& inspection) {
  std::vector<std::string> out;
  for (const auto& d : inspection.preview.documents) out.push_back(d.file.string());
  return out;
}

const std::string kLint = "---\nname: Lint\ndescription: Checks code.\n---\nRun the linter.\n";

}  // namespace

class HostPluginsHostTest : public QObject {
  Q_OBJECT

  real_host::Sandbox sandbox;
  std::unique_ptr<EngineClient> client;
  std::unique_ptr<zevaved_testsupport::GitHubStandIn> github;
  fs::path installed;  // the installed Claude plugin's folder

  HostPlugins start() {
    client = std::make_unique<EngineClient>(sandbox.configuration(sandbox.launcher()));
    auto welcome = client->connect();
    sandbox.track(welcome);
    return HostPlugins(*client);
  }

  // The arguments of every run of the Claude tool.
  std::set<std::string> toolRuns() const {
    std::set<std::string> out;
    std::ifstream in(sandbox.library / ".agent-standin/claude.runs");
    for (std::string line; std::getline(in, line);) {
      const auto run = ruroz::JSONValue::parse(line);
      std::string args;
      if (const auto* list = run ? (*run)["args"].asArray() : nullptr)
        for (const auto& a : *list) args += (args.empty() ? "" : " ") + a.string().value_or("?");
      out.insert(args);
    }
    return out;
  }

  // The Claude tool lists one installed plugin and one to install, and
  // installs quietly; the tools run with the library folder as their home.
  void claudeTool() {
    installed = sandbox.library / "plug/formatter";
    writeFile(installed / "README.md", "# Formatter\n");
    writeFile(installed / "skills/lint/SKILL.md", kLint);
    const std::string catalogue =
        ruroz::JSONValue::object(
            {{"installed", ruroz::JSONValue::array({ruroz::JSONValue::object(
                               {{"id", "formatter@tools"}, {"version", "1.0"}, {"installPath", installed.string()}})})},
             {"available", ruroz::JSONValue::array({ruroz::JSONValue::object({{"pluginId", "lint@tools"}})})}})
            .write()
            .value();
    ruroz::JSONValue control = ruroz::JSONValue::object(
        {{"responses", ruroz::JSONValue::array({
                           ruroz::JSONValue::object({{"args", ruroz::JSONValue::array({"plugin", "list"})},
                                                     {"stdout", catalogue}}),
                           ruroz::JSONValue::object({{"args", ruroz::JSONValue::array({"plugin", "marketplace"})},
                                                     {"stdout", "[]"}}),
                       })}});
    writeFile(sandbox.library / ".agent-standin/claude.json", control.write().value());
  }

 private slots:
  void init() {
    sandbox.setUp();
    const fs::path bin = sandbox.root / "bin";
    fs::create_directories(bin);
    fs::create_symlink(ZEVAVED_CLAUDE_STANDIN, bin / "claude");
    sandbox.setEnv("PATH", bin.string());
    claudeTool();
  }
  void cleanup() {
    client.reset();
    sandbox.tearDown();
    github.reset();
  }

  void listInstallAndPreview() {
    const HostPlugins plugins = start();
    auto listed = plugins.list(std::nullopt);
    EXPECT_OK(listed);
    std::vector<std::string> selectors;
    for (const auto& p : listed->plugins) {
      QVERIFY(p.agent == AgentTool::claude);
      selectors.push_back(p.selector + (p.installed ? " installed" : ""));
    }
    QCOMPARE(selectors, (std::vector<std::string>{"formatter@tools installed", "lint@tools"}));
    QCOMPARE(listed->failures,
             (std::vector<HostPlugins::AgentFailure>{
                 {AgentTool::codex,
                  "Codex\u2019s command-line tool wasn\u2019t found. Choose it in Settings \u2192 Import \u2192 "
                  "Agent CLIs."}}));

    const AgentPlugin lint = listed->plugins[1];
    auto done = plugins.perform(ruroz::PluginAction::install, lint);
    EXPECT_OK(done);
    QCOMPARE(done->message, std::string("Completed. Restart the agent to apply."));
    QVERIFY(done->restartRequired);
    QVERIFY(!done->installedHash);
    QVERIFY(toolRuns().contains("plugin install lint@tools --scope user --json"));

    auto preview = plugins.inspect(listed->plugins[0]);
    EXPECT_OK(preview);
    QCOMPARE(preview->localPath, std::optional(installed.string()));
    QCOMPARE(documentFiles(*preview), (std::vector<std::string>{(installed / "README.md").string(),
                                                                (installed / "skills/lint/SKILL.md").string()}));
    QCOMPARE(preview->preview.documents[1].text, kLint);
    QCOMPARE(preview->preview.components, std::vector<std::string>{"Skills"});
    QVERIFY(preview->snapshotComplete && preview->snapshotHash && !preview->commit);

    // A plugin without a local copy: the host's refusal, worded for the preview.
    auto absent = plugins.inspect(lint);
    QVERIFY(!absent);
    QCOMPARE(HostPlugins::message(absent.error(), lint.agent, HostPlugins::Context::preview),
             std::string("This plugin has no copy on this computer to preview yet. Install it, or use Preview Bundle "
                         "from GitHub."));
  }

  void previewOfAGitHubBundle() {
    auto started = zevaved_testsupport::GitHubStandIn::start();
    QVERIFY2(started.has_value(), started ? "" : started.error().c_str());
    github = std::move(*started);
    sandbox.extraVariables["ZEVAVED_ALLOW_LOOPBACK_ISSUER"] = "1";
    sandbox.extraVariables["ZEVAVED_GITHUB_API_URL"] = github->api_origin();
    sandbox.extraVariables["ZEVAVED_GITHUB_RAW_URL"] = github->raw_origin() + "/";
    github->add_repository("owner", "plugins");
    const std::string commit = github->commit(
        "owner", "plugins", "main",
        {zevaved_testsupport::GitHubEntry::file("tools/lint/.claude-plugin/plugin.json", R"({"name":"lint"})"),
         zevaved_testsupport::GitHubEntry::file("tools/lint/skills/lint/SKILL.md", kLint),
         zevaved_testsupport::GitHubEntry::file("elsewhere.md", "x")});

    const HostPlugins plugins = start();
    auto preview = plugins.inspect("owner/plugins", "tools/lint", "main");
    EXPECT_OK(preview);
    QCOMPARE(preview->commit, std::optional(commit));
    QCOMPARE(preview->localPath, std::nullopt);
    QCOMPARE(documentFiles(*preview), (std::vector<std::string>{"/github-snapshot/skills/lint/SKILL.md",
                                                                "/github-snapshot/.claude-plugin/plugin.json"}));
    QVERIFY(preview->snapshotComplete && preview->snapshotHash);

    auto missing = plugins.inspect("owner/none", "", "");
    QVERIFY(!missing);
    QCOMPARE(HostPlugins::message(missing.error(), std::nullopt, HostPlugins::Context::github),
             std::string("GitHub couldn\u2019t find that repository, folder or revision. A private repository needs "
                         "a GitHub connection in Settings \u2192 Import. Nothing was changed."));
  }

  void executables() {
    const HostPlugins plugins = start();
    auto found = plugins.executables();
    EXPECT_OK(found);
    const auto onPath = (*found)[AgentTool::claude];
    QVERIFY(onPath.path && !onPath.overridden);
    QCOMPARE((*found)[AgentTool::codex], (HostPlugins::Executable{std::nullopt, false}));

    auto folder = plugins.setExecutable(AgentTool::claude, sandbox.root.string());
    QVERIFY(!folder);
    QCOMPARE(HostPlugins::message(folder.error(), AgentTool::claude, HostPlugins::Context::executable),
             std::string("That isn\u2019t an executable Claude CLI. Choose the agent\u2019s command-line tool."));

    auto chosen = plugins.setExecutable(AgentTool::codex, ZEVAVED_CLAUDE_STANDIN);
    EXPECT_OK(chosen);
    QCOMPARE((*chosen)[AgentTool::codex], (HostPlugins::Executable{ZEVAVED_CLAUDE_STANDIN, true}));
    auto reset = plugins.setExecutable(AgentTool::codex, std::nullopt);
    EXPECT_OK(reset);
    QCOMPARE(*reset, *found);
  }
};

RUROZ_TEST(HostPluginsHostTest)
#include "host_plugins_host_test.moc"
#undef EXPECT_OK

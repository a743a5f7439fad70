// The agents' configuration files on fixture homes, and the availability each
// kind of copy gets from them.
#include <QTemporaryDir>
#include <QTest>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "qtest_main.h"
#include "ruroz_skill_core/agent_configuration.h"
#include "test_environment.h"
#include "test_files.h"
#include "zevaved_testsupport/helpers.h"
#include "zevaved_testsupport/outside_kinds.h"

using ruroz::AgentConfiguration;
using ruroz::Availability;
using ruroz::CodexConfiguration;
using ruroz::Skill;
using ruroz_test::put;
namespace fs = std::filesystem;

namespace {

using HomeFiles = std::vector<std::pair<std::string, std::string>>;
using Enabled = std::map<std::string, bool>;

Skill copyAt(const fs::path& file, std::set<std::string> agents = {}) {
  Skill s;
  s.file = file;
  s.name = file.parent_path().filename().string();
  s.agents = std::move(agents);
  return s;
}

// Sets HOME for one test: "~" in config.toml names the running user's home.
class HomeVariable {
 public:
  explicit HomeVariable(const fs::path& home) : home_("HOME", home.string()) {}

 private:
  ruroz_test::ScopedVariable home_;
};

const std::string kLocal =
    "Detected in local skill folders. Agent session, project trust, and administrator policy can affect loading.";
const std::string kClaude =
    "Compared with Claude\u2019s installed-plugin registry and enabledPlugins settings. Project and administrator "
    "overrides may differ.";
const std::string kVersions =
    "Multiple cached versions exist. Codex configuration does not identify the active version, so this app does "
    "not guess.";
const std::string kUnrecorded =
    "Present in the Codex cache, with no explicit user enablement record. It may be workspace-managed; activation "
    "is unverified.";
std::string codexSwitch(const char* state) {
  return std::string("Plugin is ") + state +
         " in user config.toml. Workspace-managed plugins and runtime/profile overrides are not exposed by this local "
         "configuration.";
}

const char* kRegistry = R"({"version":2,"plugins":{"pdf@acme":[{"installPath":"/i/pdf","scope":"user"}]}})";
const char* kCodexPlugins = "[plugins.\"pdf@acme\"]\nenabled = true\n";

}  // namespace

class AgentConfigurationTest : public QObject {
  Q_OBJECT

 private slots:
  void readsTheAgentsFiles() {
    using Plugins = std::map<std::string, CodexConfiguration::Plugin>;
    const CodexConfiguration pdfOn{Plugins{{"pdf@acme", {true}}}, std::nullopt};
    struct Case {
      const char* name;
      HomeFiles files;  // paths from the home; "P/" marks the project folder
      Enabled enabled;
      std::vector<std::string> installed;  // plugin keys of claudeInstalls
      CodexConfiguration codex;
      std::vector<std::string> warnings;  // prefix, then the file named after it
    };
    const std::vector<Case> cases{
        {"no agent folders", {}, {}, {}, {}, {}},
        {"broken settings skip the project and the registry, not Codex",
         {{".claude/settings.json", "{\"enabledPlugins\": {"},
          {"P/.claude/settings.json", R"({"enabledPlugins":{"a@m":true}})"},
          {".claude/plugins/installed_plugins.json", kRegistry},
          {".codex/config.toml", kCodexPlugins}},
         {},
         {},
         pdfOn,
         {"Claude configuration: ", ".claude/settings.json"}},
        {"a top-level scalar is a syntax error",
         {{".claude/settings.json", "42"}, {".claude/plugins/installed_plugins.json", kRegistry}},
         {},
         {},
         {},
         {"Claude configuration: ", ".claude/settings.json"}},
        {"an unreadable settings file",
         {{".claude/settings.json/x", ""}},
         {},
         {},
         {},
         {"Claude configuration: ", ".claude/settings.json"}},
        {"a top-level array and a text switch read as no switches",
         {{".claude/settings.json", "[1]"},
          {"P/.claude/settings.json", R"({"enabledPlugins":{"a@m":true,"b@m":"yes"}})"},
          {".claude/plugins/installed_plugins.json", kRegistry}},
         {},
         {"pdf@acme"},
         {},
         {}},
        {"later files win",
         {{".claude/settings.json", R"({"model":"x","enabledPlugins":{"a@m":true,"b@m":true}})"},
          {"P/.claude/settings.json", R"({"enabledPlugins":{"b@m":false,"c@m":false}})"},
          {"P/.claude/settings.local.json", R"({"enabledPlugins":{"a@m":false,"c@m":true}})"}},
         {{"a@m", false}, {"b@m", false}, {"c@m", true}},
         {},
         {},
         {}},
        {"a broken project file keeps what was merged and skips the registry",
         {{".claude/settings.json", R"({"enabledPlugins":{"a@m":true}})"},
          {"P/.claude/settings.json", R"({"enabledPlugins":{"b@m":true}})"},
          {"P/.claude/settings.local.json", "{,}"},
          {".claude/plugins/installed_plugins.json", kRegistry}},
         {{"a@m", true}, {"b@m", true}},
         {},
         {},
         {"Claude configuration: ", "settings.local.json"}},
        {"a registry without plugins",
         {{".claude/settings.json", R"({"enabledPlugins":{"a@m":true}})"},
          {".claude/plugins/installed_plugins.json", R"({"version":2})"}},
         {{"a@m", true}},
         {},
         {},
         {"Claude configuration: ", "installed_plugins.json"}},
        {"an installation without installPath",
         {{".claude/plugins/installed_plugins.json", R"({"plugins":{"pdf@acme":[{"scope":"user"}]}})"}},
         {},
         {},
         {},
         {"Claude configuration: ", "installPath"}},
        {"config.toml with enabled as text",
         {{".codex/config.toml", "[plugins.\"pdf@acme\"]\nenabled = \"yes\"\n"}},
         {},
         {},
         {},
         {"Codex configuration: ", "enabled"}},
        {"config.toml with a plugin that is no table",
         {{".codex/config.toml", "[plugins]\n\"pdf@acme\" = true\n"}},
         {},
         {},
         {},
         {"Codex configuration: ", "pdf@acme"}},
        {"a skills entry without path",
         {{".codex/config.toml", "[[skills.config]]\nenabled = false\n"}},
         {},
         {},
         {},
         {"Codex configuration: ", "path"}},
        {"config.toml that is no TOML",
         {{".codex/config.toml", "model = \n"}},
         {},
         {},
         {},
         {"Codex configuration: ", "line 1"}},
        {"config.toml with a non-ASCII key the TOML library cannot test",
         {{".codex/config.toml", "\xc3\xa9"}},
         {},
         {},
         {},
         {"Codex configuration: ", "non-ASCII text outside a string or comment at line 1, column 1"}},
        {"config.toml that fails the TOML library's own checks",
         {{".codex/config.toml", "[}"}},
         {},
         {},
         {},
         {"Codex configuration: ", "the TOML reader could not follow this text"}},
        {"config.toml that is no UTF-8",
         {{".codex/config.toml", "model = \"\xff\"\n"}},
         {},
         {},
         {},
         {"Codex configuration: ", "UTF-8"}},
        {"both agents broken, Claude first",
         {{".claude/settings.json", "{"}, {".codex/config.toml", "[plugins"}},
         {},
         {},
         {},
         {"Claude configuration: ", "settings.json", "Codex configuration: ", "config.toml"}},
        {"config.toml keeps only what it knows",
         {{".codex/config.toml",
           "model = \"o3\"\n[plugins.\"pdf@acme\"]\nenabled = true\n[plugins.\"doc@acme\"]\nnote = 1\n"
           "[skills]\nother = [1]\n[[skills.config]]\npath = \"~/s\"\nenabled = false\n"
           "[[skills.config]]\npath = \"/t\"\n"}},
         {},
         {},
         {Plugins{{"pdf@acme", {true}}, {"doc@acme", {}}},
          CodexConfiguration::Skills{std::vector<CodexConfiguration::Skills::Entry>{{"~/s", false}, {"/t", {}}}}},
         {}},
    };
    for (const auto& c : cases) {
      QTemporaryDir dir;
      const fs::path home = fs::path(dir.path().toStdString()) / "home";
      const fs::path project = fs::path(dir.path().toStdString()) / "project";
      fs::create_directories(home);
      for (const auto& [path, text] : c.files)
        put(path.starts_with("P/") ? project / path.substr(2) : home / path, text);
      const auto config = AgentConfiguration::read(home, project);
      QVERIFY2(config.claudeEnabled == c.enabled, c.name);
      std::vector<std::string> installed;
      for (const auto& [key, list] : config.claudeInstalls) installed.push_back(key);
      QVERIFY2(installed == c.installed, c.name);
      QVERIFY2(config.codex == c.codex, c.name);
      QVERIFY2(config.warnings.size() * 2 == c.warnings.size(), c.name);
      for (std::size_t i = 0; i < config.warnings.size(); ++i) {
        const std::string& w = config.warnings[i];
        QVERIFY2(w.starts_with(c.warnings[2 * i]) && w.find(c.warnings[2 * i + 1]) != std::string::npos,
                 (std::string(c.name) + ": " + w).c_str());
      }
    }
  }

  // Each of the agents' files, planted as each kind of the shared table, is
  // read only as a regular file within its limit: a pipe, a device or a file
  // over the limit is named in the warnings unread, a link to nothing is no
  // file. Each reading is bounded: one that opened the pipe would wait.
  void readsTheAgentsFilesOnlyAsRegularFilesWithinTheirLimits() {
    QTemporaryDir dir;
    const fs::path home = fs::path(dir.path().toStdString()) / "home";
    const std::string io = ::geteuid() == 0 ? "Input/output error" : "Permission denied";
    const struct {
      fs::path file;
      std::uint64_t limit;
      std::string prefix;
    } files[] = {
        {home / ".claude/settings.json", 8'000'000, "Claude configuration: "},
        {home / ".claude/plugins/installed_plugins.json", 8'000'000, "Claude configuration: "},
        {home / ".codex/config.toml", 4'000'000, "Codex configuration: "},
    };
    for (const auto& f : files) {
      fs::create_directories(f.file.parent_path());
      const std::map<std::string, std::string> why{
          {"a pipe", "a special file (a pipe, socket or device), not read"},
          {"a link to /dev/zero", "a special file (a pipe, socket or device), not read"},
          {"a folder", "Is a directory"},
          {"an unreadable file", io},
          {"a file over the limit", std::string("larger than ") + (f.limit == 8'000'000 ? "8" : "4") + " MB, not read"},
      };
      for (const zevaved_testsupport::OutsideKind& kind : zevaved_testsupport::outside_kinds(f.limit)) {
        const std::string name = f.file.filename().string() + " as " + kind.name;
        kind.plant(f.file);
        auto config = zevaved_testsupport::unless_held_by(f.file, [&] { return AgentConfiguration::read(home); });
        QVERIFY2(config, (name + ": the reading waited on the pipe").c_str());
        std::vector<std::string> expected;
        if (auto it = why.find(kind.name); it != why.end())
          expected.push_back(f.prefix + f.file.string() + ": " + it->second);
        QVERIFY2(config->warnings == expected,
                 (name + ": " + (config->warnings.empty() ? "no warning" : config->warnings.front())).c_str());
        zevaved_testsupport::unplant(f.file);
      }
    }
  }

  void readsInstallationsAndNeedsNoProject() {
    QTemporaryDir dir;
    const fs::path home = dir.path().toStdString();
    put(home / ".claude/settings.json", R"({"enabledPlugins":{"pdf@acme":true}})");
    put(home / ".claude/plugins/installed_plugins.json",
        R"({"plugins":{"pdf@acme":[{"installPath":"/i/pdf/1","scope":"project","projectPath":"/w"},)"
        R"({"installPath":"/i/pdf/2","scope":null}],"doc@acme":[]}})");
    const auto config = AgentConfiguration::read(home);
    using Install = AgentConfiguration::Install;
    const std::map<std::string, std::vector<Install>> expected{
        {"doc@acme", {}}, {"pdf@acme", {{"/i/pdf/1", "project", "/w"}, {"/i/pdf/2", std::nullopt, std::nullopt}}}};
    QVERIFY(config.claudeInstalls == expected);
    QVERIFY((config.claudeEnabled == Enabled{{"pdf@acme", true}}));
    QVERIFY(config.warnings.empty());
    QVERIFY(CodexConfiguration::read(home / "none.toml").value() == CodexConfiguration{});
  }

  // Copies in the skill folders: only a switched-off skills.config entry for
  // the copy's file or folder takes Codex away.
  void localCopies() {
    QTemporaryDir dir;
    const fs::path home = fs::path(dir.path().toStdString());
    const HomeVariable variable(home);
    const fs::path folder = home / ".agents/skills/pdf";
    put(folder / "SKILL.md", "");
    fs::create_symlink(folder, home / "linked-pdf");
    using Entry = CodexConfiguration::Skills::Entry;
    struct Case {
      const char* name;
      std::vector<Entry> entries;
      std::set<std::string> agents;
      std::set<std::string> expectedAgents;
      Availability availability;
    };
    const std::vector<Case> cases{
        {"folder with a tilde, off", {{"~/.agents/skills/pdf", false}}, {"Codex"}, {}, Availability::disabled},
        {"folder with a tilde, on", {{"~/.agents/skills/pdf", true}}, {"Codex"}, {"Codex"}, Availability::available},
        {"no switch", {{"~/.agents/skills/pdf", {}}}, {"Codex"}, {"Codex"}, Availability::available},
        {"the file itself, off",
         {{(folder / "SKILL.md").string(), false}},
         {"Claude", "Codex"},
         {"Claude"},
         Availability::available},
        {"a trailing separator", {{"~/.agents/skills/pdf/", false}}, {"Codex"}, {}, Availability::disabled},
        {"through a link", {{"~/linked-pdf", false}}, {"Codex"}, {}, Availability::disabled},
        {"another folder", {{"~/.agents/skills/pdf-tools", false}}, {"Codex"}, {"Codex"}, Availability::available},
        {"the parent folder", {{"~/.agents/skills", false}}, {"Codex"}, {"Codex"}, Availability::available},
        {"no agent to begin with", {}, {}, {}, Availability::disabled},
    };
    for (const auto& c : cases) {
      AgentConfiguration config;
      config.codex.skills = CodexConfiguration::Skills{c.entries};
      Skill skill = copyAt(folder / "SKILL.md", c.agents);
      config.apply(skill, std::vector{skill});
      QVERIFY2(skill.agents == c.expectedAgents, c.name);
      QVERIFY2(skill.availability == c.availability, c.name);
      QVERIFY2(skill.statusDetail == kLocal, c.name);
    }
  }

  // Claude plugin copies against the registry; the installation is reached
  // through a link, the copies are not.
  void claudePluginCopies() {
    QTemporaryDir dir;
    const fs::path home = fs::path(dir.path().toStdString());
    const fs::path cache = home / ".claude/plugins/cache/acme";
    fs::create_directories(cache / "pdf/1.0");
    fs::create_symlink(cache / "pdf/1.0", home / "installed-pdf");
    const std::map<std::string, std::vector<AgentConfiguration::Install>> installs{
        {"pdf@acme", {{(home / "elsewhere").string(), {}, {}}, {(home / "installed-pdf/").string(), "user", {}}}}};
    struct Case {
      const char* name;
      fs::path file;
      Enabled enabled;
      Availability availability;
      std::set<std::string> agents;
    };
    const std::vector<Case> cases{
        {"installed and enabled", cache / "pdf/1.0/skills/x/SKILL.md", {{"pdf@acme", true}},
         Availability::enabledPlugin, {"Claude"}},
        {"installed and disabled", cache / "pdf/1.0/skills/x/SKILL.md", {{"pdf@acme", false}},
         Availability::disabled, {}},
        {"installed, no switch", cache / "pdf/1.0/skills/x/SKILL.md", {{"doc@acme", true}}, Availability::unknown, {}},
        {"another version folder", cache / "pdf/0.9/skills/x/SKILL.md", {{"pdf@acme", true}}, Availability::older, {}},
        {"a version named like the installed one", cache / "pdf/1.0-beta/skills/x/SKILL.md", {{"pdf@acme", true}},
         Availability::older, {}},
        {"not in the registry", cache / "doc/1.0/skills/x/SKILL.md", {{"doc@acme", true}}, Availability::cached, {}},
    };
    for (const auto& c : cases) {
      const AgentConfiguration config{c.enabled, installs, {}, {}};
      Skill skill = copyAt(c.file);
      config.apply(skill, std::vector{skill});
      QVERIFY2(skill.availability == c.availability, c.name);
      QVERIFY2(skill.agents == c.agents, c.name);
      QVERIFY2(skill.statusDetail == kClaude, c.name);
    }
  }

  // Codex plugin copies: the user's switch decides, unless several cached
  // versions of the same plugin make the running one unknown.
  void codexPluginCopies() {
    using Plugins = std::map<std::string, CodexConfiguration::Plugin>;
    const fs::path cache = "/h/.codex/plugins/cache/acme";
    const Skill copy = copyAt(cache / "pdf/1.0/skills/x/SKILL.md");
    const Skill sameVersion = copyAt(cache / "pdf/1.0/skills/y/SKILL.md");
    const Skill otherVersion = copyAt(cache / "pdf/2.0/skills/x/SKILL.md");
    const Skill otherPlugin = copyAt(cache / "doc/2.0/skills/x/SKILL.md");
    const Skill claudeCopy = copyAt("/h/.claude/plugins/cache/acme/pdf/2.0/skills/x/SKILL.md");
    struct Case {
      const char* name;
      std::optional<Plugins> plugins;
      std::vector<Skill> siblings;
      Availability availability;
      std::string detail;
      std::set<std::string> agents;
    };
    const std::vector<Case> cases{
        {"enabled", Plugins{{"pdf@acme", {true}}}, {copy, sameVersion, otherPlugin, claudeCopy},
         Availability::configuredPlugin, codexSwitch("enabled"), {"Codex"}},
        {"disabled", Plugins{{"pdf@acme", {false}}}, {copy}, Availability::disabled, codexSwitch("disabled"), {}},
        {"two cached versions", Plugins{{"pdf@acme", {true}}}, {copy, otherVersion}, Availability::unknown, kVersions,
         {}},
        {"no plugins table", std::nullopt, {copy}, Availability::unknown, kUnrecorded, {}},
        {"no entry for the plugin", Plugins{{"doc@acme", {true}}}, {copy}, Availability::unknown, kUnrecorded, {}},
        {"an entry without enabled", Plugins{{"pdf@acme", {}}}, {copy}, Availability::unknown, kUnrecorded, {}},
    };
    for (const auto& c : cases) {
      const AgentConfiguration config{{}, {}, CodexConfiguration{c.plugins, std::nullopt}, {}};
      Skill skill = copy;
      config.apply(skill, c.siblings);
      QVERIFY2(skill.availability == c.availability, c.name);
      QVERIFY2(skill.statusDetail == c.detail, c.name);
      QVERIFY2(skill.agents == c.agents, c.name);
    }
  }
};

RUROZ_TEST(AgentConfigurationTest)
#include "agent_configuration_test.moc"

// Turning one agent on or off for a skill, and copying a project skill into
// the user library, through the real host: the requests sent, the agents'
// folders left on disk, and the filters and selection around the change.
#include <QTest>
#include <functional>
#include <set>

#include "model_world.h"
#include "qtest_main.h"

using model_world::World;
using model_world::patience;
using ruroz::AgentTool;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::Skill;
namespace fs = std::filesystem;

namespace {

// Claude loads a shared skill through a link in the scope's own skill folder.
void linkForClaude(const fs::path& scope, const std::string& folder) {
  fs::create_directories(scope / ".claude/skills");
  fs::create_directory_symlink(scope / ".agents/skills" / folder, scope / ".claude/skills" / folder);
}

bool claudeLinked(const fs::path& scope, const std::string& folder) {
  const fs::path entry = scope / ".claude/skills" / folder;
  std::error_code ec;
  return fs::is_symlink(entry, ec) && fs::equivalent(entry, scope / ".agents/skills" / folder, ec);
}

// Codex sees every shared skill unless its configuration switches it off.
void switchOffForCodex(const fs::path& home, const fs::path& skillMD) {
  fs::create_directories(home / ".codex");
  std::ofstream(home / ".codex/config.toml", std::ios::app)
      << "[[skills.config]]\npath = \"" << skillMD.string() << "\"\nenabled = false\n";
}

bool switchedOffForCodex(const fs::path& home, const fs::path& skillMD) {
  const fs::path config = home / ".codex/config.toml";
  if (!fs::exists(config)) return false;
  const std::string text = real_host::read_file(config);
  const auto at = text.find("\"" + skillMD.string() + "\"");
  if (at == std::string::npos) return false;
  const std::string entry = text.substr(at, text.find("[[", at) - at);
  return entry.find("enabled = false") != std::string::npos;
}

std::optional<Skill> listed(const LibraryModel& model, const fs::path& skillMD) {
  for (const auto& skill : model.skills())
    if (skill.file == skillMD) return skill;
  return std::nullopt;
}

// Waits until the change and the listing after it are over.
bool changeEnded(const LibraryModel& model) {
  return QTest::qWaitFor([&] { return !model.changingAvailability() && !model.scanInFlight(); }, patience);
}

std::vector<JSONValue> sent(World& world, const std::string& method) {
  std::vector<JSONValue> out;
  for (const auto& [m, params] : world.relay->requests())
    if (m == method) out.push_back(params);
  return out;
}

JSONValue agentList(const std::vector<std::string>& agents) {
  JSONValue::Array out;
  for (const auto& a : agents) out.emplace_back(a);
  return JSONValue(std::move(out));
}

std::string joined(const std::set<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

constexpr const char* kCopyInformative =
    "An independent copy will be available across your projects, with the same agent choices. Your project files "
    "and links stay untouched. Edits to either copy will not automatically update the other.";

}  // namespace

class ModelAvailabilityTest : public QObject {
  Q_OBJECT

  World world;

  // A project folder with a repository marker, known to the model's
  // settings; inside the library's home, where the host serves projects.
  fs::path addProject(LibraryModel& model, const std::string& name) {
    const fs::path project = world.sandbox.library / "work" / name;
    fs::create_directories(project / ".git");
    auto settings = model.settings();
    settings.projects.push_back(project.string());
    model.setSettings(std::move(settings));
    return project;
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  // The pair sent keeps the other agent as the last listing had it; the
  // filters follow so the skill stays in view, and the selection survives.
  void changesOneAgent() {
    struct Case {
      const char* folder;
      bool claude, codex;  // on disk before
      AgentTool agent;
      bool enabled;
      const char* agentFilter;
      std::vector<std::string> sent;
      std::set<std::string> after;
      const char* statusAfter;
      const char* agentFilterAfter;
      const char* search = "";  // one that hides the skill: the selection still stays
    };
    const Case cases[] = {
        {"codex-on-beside-claude", true, false, AgentTool::codex, true, "Codex", {"claude", "codex"},
         {"Claude", "Codex"}, "Available", "Codex"},
        {"claude-off-keeps-codex", true, true, AgentTool::claude, false, "Codex", {"codex"}, {"Codex"}, "Available",
         "Codex", "no such skill"},
        {"codex-off-clears-its-filter", true, true, AgentTool::codex, false, "Codex", {"claude"}, {"Claude"},
         "Available", "All agents"},
        {"last-agent-off", false, true, AgentTool::codex, false, "All agents", {}, {}, "All on disk", "All agents"},
    };
    const fs::path home = world.sandbox.library;
    for (const auto& c : cases) {
      const auto md = World::writeSkill(world.userSkills(), c.folder, c.folder, "A skill.");
      if (c.claude) linkForClaude(home, c.folder);
      if (!c.codex) switchOffForCodex(home, md);
    }
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());

    for (const auto& c : cases) {
      const fs::path md = world.userSkills() / c.folder / "SKILL.md";
      const auto before = listed(model, md);
      QVERIFY2(before && before->agents.contains("Claude") == c.claude && before->agents.contains("Codex") == c.codex,
               c.folder);
      const auto record = model.hostRecords().at(md.string());
      model.select(md.string());
      model.setStatusFilter("Available");
      model.setAgentFilter(c.agentFilter);
      model.setSearch(c.search);
      const auto revision = model.availabilityRevision();
      world.relay->clear();

      // The view's copy is stale on purpose: the listing's copy decides the
      // agent not being changed.
      Skill shown = *before;
      shown.agents = {"Claude", "Codex"};
      model.changeAvailability(shown, c.agent, c.enabled);
      QVERIFY2(model.changingAvailability() == md.string(), c.folder);
      QVERIFY2(model.availabilityRevision() == revision + 1, c.folder);
      QVERIFY2(changeEnded(model), c.folder);

      const auto requests = sent(world, "library.agents.set");
      QVERIFY2(requests.size() == 1, c.folder);
      const JSONValue& params = requests.front();
      QVERIFY2(params["id"].string() == record.id, c.folder);
      QVERIFY2(params["agents"] == agentList(c.sent), c.folder);
      QVERIFY2(params["scope"].string() == "user" && params["project"].isNull(), c.folder);
      QVERIFY2(record.fingerprint && params["expectedFingerprint"].string() == record.fingerprint, c.folder);
      QVERIFY2(world.count("library.list") == 1, c.folder);

      QVERIFY2(claudeLinked(home, c.folder) == c.after.contains("Claude"), c.folder);
      QVERIFY2(switchedOffForCodex(home, md) == !c.after.contains("Codex"), c.folder);
      const auto after = listed(model, md);
      QVERIFY2(after, c.folder);
      QVERIFY2(after->agents == c.after, (std::string(c.folder) + ": " + joined(after->agents)).c_str());
      QVERIFY2(model.statusFilter() == c.statusAfter, c.folder);
      QVERIFY2(model.agentFilter() == c.agentFilterAfter, c.folder);
      QVERIFY2(model.selection() == md.string(), c.folder);
      QVERIFY2(!model.error(), model.error().value_or("").c_str());
    }
  }

  // A project skill goes with its project folder; the user library goes
  // without one, even when the project list spells its home another way.
  void scopeDecidesTheProject() {
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    const fs::path project = addProject(model, "app");
    World::writeSkill(project / ".agents/skills", "release-notes", "Release Notes", "Project notes.");
    const auto userMD = World::writeSkill(world.userSkills(), "alpha", "Alpha", "A user skill.");
    model.setProject(project.string());
    QVERIFY(world.refreshed());
    const fs::path projectMD = project / ".agents/skills/release-notes/SKILL.md";
    const auto skill = listed(model, projectMD);
    QVERIFY(skill);

    world.relay->clear();
    model.changeAvailability(*skill, AgentTool::claude, true);
    QVERIFY(changeEnded(model));
    auto requests = sent(world, "library.agents.set");
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front()["scope"].string(), std::optional<std::string>("project"));
    QCOMPARE(requests.front()["project"].string(), std::optional(project.string()));
    QVERIFY(claudeLinked(project, "release-notes"));
    QVERIFY(!model.error());

    auto settings = model.settings();
    settings.projects.push_back((world.sandbox.library / "." / "").string());
    model.setSettings(std::move(settings));
    model.setProject("");
    QVERIFY(world.refreshed());
    const auto user = listed(model, userMD);
    QVERIFY(user);
    world.relay->clear();
    model.changeAvailability(*user, AgentTool::claude, true);
    QVERIFY(changeEnded(model));
    requests = sent(world, "library.agents.set");
    QCOMPARE(requests.size(), std::size_t(1));
    QCOMPARE(requests.front()["scope"].string(), std::optional<std::string>("user"));
    QVERIFY(requests.front()["project"].isNull());
    QVERIFY(claudeLinked(world.sandbox.library, "alpha"));
  }

  // Guards end the change before anything is sent or changed.
  void guardsSendNothing() {
    World::writeSkill(world.userSkills(), "alpha", "Alpha", "A skill.");
    World::writeSkill(world.userSkills(), "beta", "Beta", "Another skill.");
    World::writeSkill(world.sandbox.library / ".claude/skills", "solo", "Solo", "Only Claude's.");
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    const auto alpha = listed(model, world.userSkills() / "alpha/SKILL.md");
    const auto beta = listed(model, world.userSkills() / "beta/SKILL.md");
    const auto solo = listed(model, world.sandbox.library / ".claude/skills/solo/SKILL.md");
    QVERIFY(alpha && beta && solo);

    struct Case {
      const char* name;
      Skill skill;
      std::function<void()> prepare;
      std::size_t alerts = 0;
    };
    Skill managed = *alpha;
    managed.managed = true;
    Skill listedAsManaged = *alpha;
    listedAsManaged.managed = true;
    Skill vanished = *alpha;
    vanished.file = world.userSkills() / "gone/SKILL.md";
    const Case cases[] = {
        {"a managed skill", managed, [] {}},
        {"a skill the listing calls managed", *alpha, [&] { model.setSkills({listedAsManaged, *beta, *solo}); }},
        {"a skill in no shared folder", *solo, [] {}},
        {"a skill no longer listed", vanished, [] {}},
        {"unsaved edits kept",
         *alpha,
         [&] {
           model.select(alpha->id());
           model.setDraft("Edited.\n");
           world.prompts->answer("Cancel");
         },
         1},
    };
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      c.prepare();
      const auto revision = model.availabilityRevision();
      world.relay->clear();
      model.changeAvailability(c.skill, AgentTool::claude, true);
      QVERIFY2(!model.changingAvailability() && model.availabilityRevision() == revision, c.name);
      QVERIFY2(world.prompts->alerts.size() == c.alerts, c.name);
      QTest::qWait(50);
      QVERIFY2(world.relay->methods().empty(), c.name);
      QVERIFY2(!model.error(), c.name);
    }
    QVERIFY(!claudeLinked(world.sandbox.library, "alpha"));

    // A second click while a change runs is dropped.
    model.setDraft(model.baseline());
    QVERIFY(world.refreshed());
    world.relay->clear();
    model.changeAvailability(*alpha, AgentTool::claude, true);
    model.changeAvailability(*beta, AgentTool::claude, true);
    QCOMPARE(model.changingAvailability(), std::optional(alpha->id()));
    QVERIFY(changeEnded(model));
    QCOMPARE(world.count("library.agents.set"), 1L);
    QVERIFY(claudeLinked(world.sandbox.library, "alpha"));
    QVERIFY(!claudeLinked(world.sandbox.library, "beta"));
  }

  // A failed change clears the running mark and reports; the listing's copy,
  // the filters and the disk stay, and no listing follows.
  void failedChanges() {
    const auto md = World::writeSkill(world.userSkills(), "alpha", "Alpha", "A skill.");
    QVERIFY(world.startHost());
    struct Case {
      const char* name;
      World::Host host;
      std::function<void(LibraryModel&)> prepare;
      std::optional<std::string> error;  // none: the host's own refusal
    };
    const std::string unavailable(ruroz::HostUnavailable::text);
    const Case cases[] = {
        {"no host client", World::Host::none,
         [&](LibraryModel& model) {
           Skill skill;
           skill.file = md;
           skill.name = "Alpha";
           skill.agents = {"Codex"};
           skill.scopes = {"User"};
           model.setSkills({skill});
         },
         unavailable},
        {"no host record", World::Host::real,
         [&](LibraryModel& model) {
           QVERIFY(world.refreshed());
           model.hostRecords().erase(md.string());
         },
         "the skill moved or was removed: " + md.parent_path().string() + " is no longer in your library"},
        {"refused by the host", World::Host::real,
         [&](LibraryModel& model) {
           QVERIFY(world.refreshed());
           model.hostRecords().at(md.string()).fingerprint = std::string(64, '0');
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
      world.model.reset();
      auto& model = world.makeModel(c.host);
      c.prepare(model);
      model.setAgentFilter("Codex");
      const auto before = model.skills();
      if (world.relay) world.relay->clear();

      model.changeAvailability(before.front(), AgentTool::codex, false);
      QVERIFY2(QTest::qWaitFor([&] { return !model.changingAvailability(); }, patience), c.name);
      QVERIFY2(model.error().has_value(), c.name);
      if (c.error) QVERIFY2(model.error() == c.error, model.error()->c_str());
      else QVERIFY2(*model.error() != unavailable && !model.error()->empty(), model.error()->c_str());
      QVERIFY2(!model.hostFailure(), c.name);
      QVERIFY2(model.skills() == before, c.name);
      QVERIFY2(model.agentFilter() == "Codex" && model.statusFilter() == "Available", c.name);
      QVERIFY2(!model.scanInFlight(), c.name);
      if (world.relay) {
        QVERIFY2(world.count("library.list") == 0, c.name);
        QVERIFY2(world.count("library.agents.set") == (c.error ? 0 : 1), c.name);
      }
      QVERIFY2(!switchedOffForCodex(world.sandbox.library, md), c.name);
    }
  }

  // A project skill copied into the user library takes its folder's name and
  // its agents; a confirmed copy shows the user library with every filter
  // cleared and the copy selected.
  void copiesToTheUserLibrary() {
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    const fs::path project = addProject(model, "app");
    const fs::path home = world.sandbox.library;
    struct Case {
      const char* folder;
      const char* answer;  // empty: the skill has no host record, so no question
      bool userCopyExists = false;
      std::optional<std::string> error;
      bool copied = false;
    };
    const Case cases[] = {
        {"notes-cancelled", "Cancel"},
        {"notes-unrecorded", ""},
        {"notes-copied", "Copy to User Library", false, std::nullopt, true},
        {"notes-taken", "Copy to User Library", true,
         "Your library already has a skill named \u201cnotes-taken\u201d. Rename one of them first."},
    };
    for (const auto& c : cases) {
      const auto md =
          World::writeSkill(project / ".agents/skills", c.folder, std::string("Team ") + c.folder, "Notes.");
      linkForClaude(project, c.folder);
      switchOffForCodex(home, md);
      if (c.userCopyExists) World::writeSkill(world.userSkills(), c.folder, "Mine", "Already here.");
    }

    for (const auto& c : cases) {
      const fs::path md = project / ".agents/skills" / c.folder / "SKILL.md";
      model.setProject(project.string());
      model.setSearch("Team");
      model.writeCategory("My Library");
      model.setAgentFilter("Claude");
      model.setStatusFilter("Available");
      QVERIFY2(world.refreshed(), c.folder);
      auto skill = listed(model, md);
      QVERIFY2(skill && skill->agents == std::set<std::string>{"Claude"}, c.folder);
      if (!*c.answer) model.hostRecords().erase(md.string());
      else world.prompts->answer(c.answer);
      world.prompts->alerts.clear();
      const auto revision = model.availabilityRevision();
      world.relay->clear();

      model.copyToUserLibraryThroughHost(ruroz::HostLibrary(*model.accountSync().host()), *skill);
      QVERIFY2(changeEnded(model), c.folder);

      QVERIFY2(world.prompts->alerts.size() == (*c.answer ? 1u : 0u), c.folder);
      if (*c.answer) {
        const auto& alert = world.prompts->alerts.front();
        QVERIFY2(alert.message == "Copy Team " + std::string(c.folder) + " to User Library?", alert.message.c_str());
        QVERIFY2(alert.informative == kCopyInformative, c.folder);
        QVERIFY2((alert.buttons == std::vector<std::string>{"Copy to User Library", "Cancel"}), c.folder);
      }
      const auto requests = sent(world, "library.duplicate");
      const bool asked = std::string(c.answer) == "Copy to User Library";
      QVERIFY2(requests.size() == (asked ? 1u : 0u), c.folder);
      if (asked) {
        QVERIFY2(requests.front()["name"].string() == c.folder, c.folder);
        QVERIFY2(requests.front()["agents"] == agentList({"claude"}), c.folder);
        QVERIFY2(requests.front()["project"].string() == project.string(), c.folder);
      }
      QVERIFY2(model.error() == c.error, model.error().value_or("no error").c_str());
      QVERIFY2(model.availabilityRevision() == revision + (c.copied ? 1 : 0), c.folder);
      QVERIFY2(world.count("library.list") == (c.copied ? 1 : 0), c.folder);

      const fs::path copyMD = world.userSkills() / c.folder / "SKILL.md";
      if (c.copied) {
        QVERIFY2(model.project().empty() && model.category() == "All Skills" && model.search().empty(), c.folder);
        QVERIFY2(model.agentFilter() == "All agents" && model.statusFilter() == "All on disk", c.folder);
        QVERIFY2(model.selection() == copyMD.string(), model.selection().value_or("none").c_str());
        QVERIFY2(claudeLinked(home, c.folder) && switchedOffForCodex(home, copyMD), c.folder);
        const auto copy = listed(model, copyMD);
        QVERIFY2(copy && copy->agents == std::set<std::string>{"Claude"}, c.folder);
      } else {
        QVERIFY2(model.project() == project.string() && model.search() == "Team", c.folder);
        QVERIFY2(model.category() == "My Library" && model.agentFilter() == "Claude", c.folder);
        QVERIFY2(model.statusFilter() == "Available", c.folder);
        QVERIFY2(fs::exists(copyMD) == c.userCopyExists, c.folder);
      }
      model.setError(std::nullopt);
    }
  }
};

RUROZ_TEST(ModelAvailabilityTest)
#include "model_availability_test.moc"

// The model's navigation: the list's filters and derived lists over a fixture
// of skills set straight into the model, the selection kept inside the list,
// the unsaved-edit guard with each answer and its blocking save (on the real
// host, and on a host that never answers), the bookkeeping after a save, the
// moves between places and the quick-access actions.
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "model_world.h"
#include "qtest_main.h"
#include "scripted_host.h"

using model_world::World;
using ruroz::AppPlace;
using ruroz::EngineError;
using ruroz::HostLibrary;
using ruroz::InboxEntry;
using ruroz::JSONValue;
using ruroz::LibraryModel;
using ruroz::PluginUpdateCheck;
using ruroz::QuickAction;
using ruroz::Skill;
using ruroz::SkillPresentation;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A plugin copy: its browsing label is "tools · Claude / acme", not its own source.
const fs::path kPluginFile = "/home/u/.claude/plugins/cache/acme/tools/1.0/skills/lint/SKILL.md";

Skill skill(const std::string& folder, std::string name, std::string summary, std::set<std::string> agents,
            std::set<std::string> sources, bool managed = false, std::set<std::string> scopes = {"User"}) {
  Skill s;
  s.file = "/lib/" + folder + "/SKILL.md";
  s.body = name + " body\n";
  s.name = std::move(name);
  s.summary = std::move(summary);
  s.agents = std::move(agents);
  s.sources = std::move(sources);
  s.managed = managed;
  s.scopes = std::move(scopes);
  s.modified = ruroz::fromReferenceSeconds(700'000'000);
  return s;
}

// Seven skills, in this order: Alpha and Beta (mine, one available, one not),
// Gamma (mine, Codex, in both scopes), Lint (a plugin copy), Shared (a managed
// copy from a group), Team (an unmanaged copy from a group) and Local (only in
// the project scope). Alpha and Gamma have updates waiting.
std::vector<Skill> fixture() {
  Skill lint = skill("lint", "Lint", "Checks style", {"Claude"}, {"Claude plugins"}, true);
  lint.file = kPluginFile;
  return {
      skill("alpha", "Alpha", "Writes prose", {"Claude"}, {"Personal"}),
      // Its last label is decomposed: "éx" with a combining accent. Its
      // folder is not named after it.
      skill("poems-v2", "Beta", "Écrit des poèmes", {}, {"Zed", "Archive", "\u00E9a", "e\u0301x"}),
      skill("gamma", "Gamma", "Reviews code", {"Codex"}, {"Personal"}, false, {"User", "Project"}),
      lint,
      skill("shared", "Shared", "From the team", {"Claude", "Codex"}, {"Group"}, true),
      skill("team", "Team", "Team notes", {"Claude"}, {"Personal"}),
      skill("local", "Local", "Project rules", {"Claude"}, {"Project"}, false, {"Project"}),
  };
}

const Skill& named(const LibraryModel& model, const std::string& name) {
  return *std::ranges::find_if(model.skills(), [&](const Skill& s) { return s.name == name; });
}
std::string idOf(const LibraryModel& model, const std::string& name) { return named(model, name).id(); }

InboxEntry entry(const Skill& skill, std::optional<std::int64_t> cached, std::optional<std::size_t> reviewChanges) {
  InboxEntry e;
  e.skill = skill;
  e.cachedChanges = cached;
  if (reviewChanges) {
    e.review.emplace();
    e.review->changes.assign(*reviewChanges, ruroz::FileChange{.path = "SKILL.md"});
  }
  return e;
}

PluginUpdateCheck pluginCheck(PluginUpdateCheck::Status status) {
  PluginUpdateCheck c;
  c.status = status;
  return c;
}

// The fixture in the model, with group presentations for Shared and Team,
// update results and the default filters.
void install(LibraryModel& model) {
  const auto skills = fixture();
  model.setSkills(skills);
  std::map<std::string, SkillPresentation> presentations;
  for (const auto& s : skills) presentations[s.id()] = SkillPresentation(s, std::nullopt);
  presentations[skills[4].id()].groupSkillID = "group-skill-1";
  presentations[skills[5].id()].groupSkillID = "group-skill-2";
  model.setPresentations(std::move(presentations));
  model.setUpdateEntries({
      entry(skills[0], std::nullopt, 1),  // a review with a change
      entry(skills[1], 4, 0),             // a review without changes wins over the count
      entry(skills[2], 2, std::nullopt),  // no review: the remembered count
      entry(skills[5], 0, std::nullopt),
  });
  model.setPluginUpdateEntries({pluginCheck(PluginUpdateCheck::Status::available),
                                pluginCheck(PluginUpdateCheck::Status::current),
                                pluginCheck(PluginUpdateCheck::Status::unknown)});
  model.writeCategory("All Skills");
  model.setStatusFilter("All on disk");
  model.setAgentFilter("All agents");
}

std::string names(const std::vector<Skill>& skills) {
  std::string out;
  for (const auto& s : skills) out += (out.empty() ? "" : ",") + s.name;
  return out;
}

std::string alertsOf(const ruroz_test::ScriptedPrompts& prompts) {
  std::string out;
  for (const auto& a : prompts.alerts) out += (out.empty() ? "" : "|") + a.message;
  return out;
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

class ModelNavigationTest : public QObject {
  Q_OBJECT

  World world;

 private slots:
  void init() { world.setUp(); }
  void cleanup() { world.tearDown(); }

  void filterTable() {
    struct Case {
      const char* name;
      std::string category = "All Skills";
      std::string status = "All on disk";
      std::string agent = "All agents";
      std::string search;
      std::string project;
      bool updatesOnly = false;
      std::string expected;
    };
    const std::string all = "Alpha,Beta,Gamma,Lint,Shared,Team";
    const Case cases[] = {
        {.name = "everything in the user scope", .expected = all},
        {.name = "available", .status = "Available", .expected = "Alpha,Gamma,Lint,Shared,Team"},
        {.name = "inactive", .status = "Inactive", .expected = "Beta"},
        {.name = "an unknown status acts as inactive", .status = "Hidden", .expected = "Beta"},
        {.name = "one agent", .agent = "Codex", .expected = "Gamma,Shared"},
        {.name = "an agent matches exactly", .agent = "codex", .expected = ""},
        {.name = "my library: neither managed nor from a group", .category = "My Library",
         .expected = "Alpha,Beta,Gamma"},
        {.name = "group skills, managed or not", .category = "Group Skills", .expected = "Shared,Team"},
        {.name = "plugin and built-in: every managed copy", .category = "Plugin & Built-in Skills",
         .expected = "Lint,Shared"},
        {.name = "an unknown category shows the scope", .category = "Favourites", .expected = all},
        {.name = "a source", .category = "source:Personal", .expected = "Alpha,Gamma,Team"},
        {.name = "a plugin copy by its browsing label", .category = "source:tools · Claude / acme",
         .expected = "Lint"},
        {.name = "not by a plugin copy's own source", .category = "source:Claude plugins", .expected = ""},
        {.name = "an unknown source", .category = "source:Nowhere", .expected = ""},
        {.name = "an empty source", .category = "source:", .expected = ""},
        {.name = "chip, availability and agent together", .category = "My Library", .status = "Available",
         .agent = "Codex", .expected = "Gamma"},
        {.name = "one space matches every skill", .search = " ", .expected = all},
        {.name = "search ignores case", .search = "WRITES", .expected = "Alpha"},
        {.name = "search ignores case beyond ASCII", .search = "ÉCRIT", .expected = "Beta"},
        {.name = "name and summary one space apart", .search = "alpha writes", .expected = "Alpha"},
        {.name = "summary then sources", .search = "prose personal", .expected = "Alpha"},
        {.name = "sources sorted", .search = "archive zed", .expected = "Beta"},
        {.name = "sources not in their given order", .search = "zed archive", .expected = ""},
        {.name = "sources in plain order, decomposed ones by their composed form",
         .search = "zed \u00E9a e\u0301x", .expected = "Beta"},
        {.name = "a plugin copy's label", .search = "ACME", .expected = "Lint"},
        {.name = "the folder's name, whatever the name says", .search = "POEMS-V2", .expected = "Beta"},
        {.name = "sources then the folder's name", .search = "\u00E9a e\u0301x poems", .expected = "Beta"},
        {.name = "not a plugin copy's own source", .search = "claude plugins", .expected = ""},
        {.name = "search with a chip", .category = "Group Skills", .search = "team", .expected = "Shared,Team"},
        {.name = "the project scope", .project = "/work/app", .expected = "Gamma,Local"},
        {.name = "the project scope with an agent", .agent = "Claude", .project = "/work/app",
         .expected = "Local"},
        {.name = "updates only", .updatesOnly = true, .expected = "Alpha,Gamma"},
        {.name = "updates only with a source", .category = "source:Personal", .updatesOnly = true,
         .expected = "Alpha,Gamma"},
        {.name = "updates only with a chip", .category = "Group Skills", .updatesOnly = true, .expected = ""},
        {.name = "updates only with an agent", .agent = "Codex", .updatesOnly = true, .expected = "Gamma"},
    };
    auto& model = world.makeModel(World::Host::none);
    install(model);
    const std::string alpha = idOf(model, "Alpha");
    model.setSelection(alpha);
    for (const auto& c : cases) {
      model.writeCategory(c.category);
      model.setStatusFilter(c.status);
      model.setAgentFilter(c.agent);
      model.setSearch(c.search);
      model.setProject(c.project);
      model.writeUpdatesOnly(c.updatesOnly);
      const auto list = model.filtered();
      QVERIFY2(names(list) == c.expected, (std::string(c.name) + ": " + names(list)).c_str());
      // The selection is found in every skill, whatever the list shows.
      QVERIFY2(model.selected() && model.selected()->id() == alpha, c.name);
    }

    // A new listing of as many skills is searched in its own texts.
    const Case everything{.name = "everything"};
    model.writeCategory(everything.category);
    model.setAgentFilter(everything.agent);
    model.writeUpdatesOnly(false);
    model.setProject("");
    model.setSearch("writes");
    QCOMPARE(names(model.filtered()), std::string("Alpha"));
    auto renamed = model.skills();
    for (auto& skill : renamed)
      if (skill.name == "Alpha") skill.summary = "Reads prose.";
    model.setSkills(std::move(renamed));
    QCOMPARE(names(model.filtered()), std::string());

    // What a skill's presentation says counts as soon as it changes.
    model.setSearch("");
    model.writeCategory("Group Skills");
    QCOMPARE(names(model.filtered()), std::string("Shared,Team"));
    auto presented = model.presentations();
    presented.at(idOf(model, "Team")).groupSkillID.reset();
    model.setPresentations(std::move(presented));
    QCOMPARE(names(model.filtered()), std::string("Shared"));
    QCOMPARE(model.scopedCount(), model.skills().size() - 1);  // the project's own skill is not in scope

    // Letters typed, taken back and changed in case, each with and without
    // a chip: every search finds what it finds in every skill's text (the
    // skills given anew are all searched).
    const auto searchedAfresh = [&] {
      const std::vector<Skill> skills = model.skills();
      model.setSkills({});
      model.setSkills(skills);
      return names(model.filtered());
    };
    for (const std::string category : {"", "Group Skills"}) {
      model.writeCategory(category);
      for (const char* search : {"t", "te", "TE", "tea", "team", "te", "", "o", "OT", "otes", "x", "e\u0301", "E"}) {
        model.setSearch(search);
        const std::string found = names(model.filtered());
        QVERIFY2(found == searchedAfresh(), (category + " / " + search + ": " + found).c_str());
      }
    }
    model.setSearch("");
    model.writeCategory("");
  }

  void aLargeLibraryIsFilteredInPartsInItsOrder() {
    // More skills than one part of the filter holds: what each part passes
    // comes together in the library's order, a search that narrows keeps
    // it, and every part's skills in scope are counted.
    auto& model = world.makeModel(World::Host::none);
    constexpr int kSkills = 9'001;
    std::vector<Skill> skills;
    for (int n = 0; n < kSkills; ++n) {
      Skill skill;
      skill.file = "/library/skill-" + std::to_string(n) + "/SKILL.md";
      skill.name = "skill-" + std::to_string(n);
      skill.summary = n % 3 == 0 ? "A third one." : "Another one.";
      skill.scopes = {n % 7 == 0 ? "Project" : "User"};
      skills.push_back(std::move(skill));
    }
    model.writeCategory("All Skills");
    model.setStatusFilter("All on disk");
    model.setAgentFilter("All agents");
    model.setSkills(std::move(skills));
    const auto expected = [&](bool thirdsOnly) {
      std::string out;
      for (int n = 0; n < kSkills; ++n)
        if (n % 7 != 0 && (!thirdsOnly || n % 3 == 0)) out += (out.empty() ? "" : ",") + ("skill-" + std::to_string(n));
      return out;
    };
    const std::pair<const char*, bool> searches[] = {
        {"", false}, {"thi", true}, {"third", true}, {"THIRD ONE", true}, {"o", false}, {"", false}};
    for (const auto& [search, thirdsOnly] : searches) {
      model.setSearch(search);
      QVERIFY2(names(model.filtered()) == expected(thirdsOnly), search);
      QCOMPARE(model.scopedCount(), std::size_t{kSkills - (kSkills + 6) / 7});
    }
    model.setSearch("");
  }

  void derivedLists() {
    auto& model = world.makeModel(World::Host::none);
    install(model);
    QCOMPARE(model.skillUpdateIDs(), (std::set<std::string>{idOf(model, "Alpha"), idOf(model, "Gamma")}));
    QCOMPARE(model.availableUpdateCount(), std::int64_t{3});
    QCOMPARE(model.sourceFilter(), std::nullopt);
    model.writeCategory("source:");
    QCOMPARE(model.sourceFilter(), std::optional<std::string>(""));

    // Every skill's labels, outside the scope too, once each, digit runs by value.
    model.setProject("/work/app");
    auto labels = fixture();
    labels[0].sources = {"skill 10", "Personal"};
    labels[1].sources = {"skill 2", "alpha"};
    labels[6].sources = {"Zulu", "skill 2"};
    model.setSkills(labels);
    const std::vector<std::string> expected{"alpha",    "Group", "Personal", "skill 2",
                                            "skill 10", "tools · Claude / acme", "Zulu"};
    QCOMPARE(model.sourceGroups(), expected);
  }

  void listChangesKeepTheSelection() {
    struct Case {
      const char* name;
      std::function<void(LibraryModel&)> before;  // after the fixture, with Beta selected and clean
      std::function<void(LibraryModel&)> change;
      std::string selected;  // a name; empty: nothing selected
      std::string category = "All Skills";
      std::string status = "All on disk";
      std::string agent = "All agents";
      bool updatesOnly = false;
    };
    const auto selecting = [](const char* name) {
      return [name](LibraryModel& m) { m.select(idOf(m, name)); };
    };
    const Case cases[] = {
        {.name = "a chip that still shows it", .before = selecting("Gamma"),
         .change = [](LibraryModel& m) { m.setCategory("My Library"); }, .selected = "Gamma",
         .category = "My Library"},
        {.name = "a chip that hides it: the first of the list", .before = selecting("Lint"),
         .change = [](LibraryModel& m) { m.setCategory("My Library"); }, .selected = "Alpha",
         .category = "My Library"},
        {.name = "an empty list: nothing", .change = [](LibraryModel& m) { m.setCategory("source:Nowhere"); },
         .category = "source:Nowhere"},
        {.name = "updates only: every status, the first update",
         .before = [](LibraryModel& m) { m.setStatusFilter("Available"); },
         .change = [](LibraryModel& m) { m.setUpdatesOnly(true); }, .selected = "Alpha", .updatesOnly = true},
        {.name = "updates off leaves the status",
         .before = [](LibraryModel& m) {
           m.writeUpdatesOnly(true);
           m.setStatusFilter("Inactive");
           m.setSelection(idOf(m, "Alpha"));
         },
         .change = [](LibraryModel& m) { m.setUpdatesOnly(false); }, .selected = "Beta", .status = "Inactive"},
        {.name = "an agent", .change = [](LibraryModel& m) { m.changeAgent("Codex"); }, .selected = "Gamma",
         .agent = "Codex"},
        {.name = "refused while a discovery install runs",
         .before = [](LibraryModel& m) { m.setDiscoveryInstalling(true); },
         .change = [](LibraryModel& m) { m.setCategory("Group Skills"); }, .selected = "Beta"},
        {.name = "refused while a plugin updates", .before = [](LibraryModel& m) { m.setUpdatingPlugin(true); },
         .change = [](LibraryModel& m) { m.changeAgent("Codex"); }, .selected = "Beta"},
        {.name = "refused while availability changes",
         .before = [](LibraryModel& m) { m.setChangingAvailability(idOf(m, "Alpha")); },
         .change = [](LibraryModel& m) { m.setUpdatesOnly(true); }, .selected = "Beta"},
    };
    for (const auto& c : cases) {
      auto& model = world.makeModel(World::Host::none);
      install(model);
      model.select(idOf(model, "Beta"));
      if (c.before) c.before(model);
      model.setEditing(true);
      const auto before = model.selection();
      c.change(model);
      const auto selected = model.selected();
      QVERIFY2((selected ? selected->name : "") == c.selected, (std::string(c.name) + ": " +
                                                                (selected ? selected->name : "nothing")).c_str());
      const std::string body = selected ? selected->body : "";
      QVERIFY2(model.baseline() == body && model.draft() == body, c.name);
      QVERIFY2(model.category() == c.category && model.statusFilter() == c.status && model.agentFilter() == c.agent,
               c.name);
      QVERIFY2(model.updatesOnly() == c.updatesOnly, c.name);
      // A move to another skill leaves the editor; staying keeps it.
      QVERIFY2(model.editing() == (model.selection() == before), c.name);
      QVERIFY2(world.prompts->alerts.empty(), c.name);
    }
  }

  void guardTable() {
    struct Case {
      const char* name;
      std::function<void(LibraryModel&)> before;  // after the fixture, Alpha selected and edited
      std::string answer;                         // empty: the alert is closed
      std::function<void(LibraryModel&)> leave;
      std::string alerts;  // messages, "|" between
      std::string informative;
      std::string selected = "Alpha";
      std::string draft = "edited";
      std::optional<std::string> error;
    };
    const auto toBeta = [](LibraryModel& m) { m.select(idOf(m, "Beta")); };
    const std::string question = "Save your changes?";
    const std::string unsaved = "You have unsaved edits to Alpha.";
    const Case cases[] = {
        {.name = "discard: the edit is lost and the selection moves", .answer = "Discard Changes", .leave = toBeta,
         .alerts = question, .informative = unsaved, .selected = "Beta", .draft = "Beta body\n"},
        {.name = "discard before another place: the text it was loaded from", .answer = "Discard Changes",
         .leave = [](LibraryModel& m) { m.navigate("discover"); }, .alerts = question, .informative = unsaved,
         .draft = "Alpha body\n"},
        {.name = "cancel keeps both", .answer = "Cancel", .leave = toBeta, .alerts = question,
         .informative = unsaved},
        {.name = "closed keeps both", .leave = toBeta, .alerts = question, .informative = unsaved},
        {.name = "nothing selected: this skill",
         .before = [](LibraryModel& m) { m.setSelection("/lib/gone/SKILL.md"); }, .answer = "Cancel",
         .leave = toBeta, .alerts = question, .informative = "You have unsaved edits to this skill.",
         .selected = ""},
        {.name = "the current skill asks nothing", .leave = [](LibraryModel& m) { m.select(idOf(m, "Alpha")); }},
        {.name = "nothing to nothing asks nothing", .before = [](LibraryModel& m) { m.setSelection(std::nullopt); },
         .leave = [](LibraryModel& m) { m.select(std::nullopt); }, .selected = ""},
        {.name = "the same category asks nothing", .leave = [](LibraryModel& m) { m.setCategory("All Skills"); }},
        {.name = "the same updates switch asks nothing", .leave = [](LibraryModel& m) { m.setUpdatesOnly(false); }},
        {.name = "the same agent still asks", .answer = "Cancel",
         .leave = [](LibraryModel& m) { m.changeAgent("All agents"); }, .alerts = question,
         .informative = unsaved},
        {.name = "a supporting file being edited",
         .before = [](LibraryModel& m) { m.setAuxiliaryDirty(true); }, .leave = toBeta,
         .alerts = "Finish editing the supporting file first",
         .informative = "Save or discard its changes in the open editor."},
        {.name = "save while a save runs", .before = [](LibraryModel& m) { m.setSavingEditor(true); },
         .answer = "Save", .leave = toBeta, .alerts = question, .informative = unsaved,
         .error = std::string(LibraryModel::stillSaving)},
        {.name = "save without a host record", .answer = "Save", .leave = toBeta, .alerts = question,
         .informative = unsaved, .error = std::string(ruroz::HostUnavailable::text)},
    };
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      auto& model = world.makeModel(World::Host::none);
      install(model);
      model.select(idOf(model, "Alpha"));
      model.setDraft("edited");
      if (c.before) c.before(model);
      if (!c.answer.empty()) world.prompts->answer(c.answer);
      c.leave(model);
      world.prompts->answers.clear();
      const auto selected = model.selected();
      QVERIFY2((selected ? selected->name : "") == c.selected,
               (std::string(c.name) + ": " + (selected ? selected->name : "nothing")).c_str());
      QVERIFY2(model.draft() == c.draft, (std::string(c.name) + ": " + model.draft()).c_str());
      QVERIFY2(alertsOf(*world.prompts) == c.alerts, (std::string(c.name) + ": " + alertsOf(*world.prompts)).c_str());
      if (!c.alerts.empty()) {
        const auto& alert = world.prompts->alerts.front();
        QVERIFY2(alert.informative == c.informative, (std::string(c.name) + ": " + alert.informative).c_str());
        const std::vector<std::string> buttons = c.alerts == question
                                                     ? std::vector<std::string>{"Save", "Cancel", "Discard Changes"}
                                                     : std::vector<std::string>{"OK"};
        QVERIFY2(alert.buttons == buttons, c.name);
      }
      QVERIFY2(model.error() == c.error, (std::string(c.name) + ": " + model.error().value_or("none")).c_str());
    }
  }

  // "Save" in the guard on the real host: one save, the text on disk, the
  // listed skill patched, and no listing after it.
  void guardSavesThroughTheHost() {
    const auto notes = World::writeSkill(world.userSkills(), "notes", "Notes", "Keeps notes");
    World::writeSkill(world.userSkills(), "plans", "Plans", "Makes plans");
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    QVERIFY(world.refreshed());
    QVERIFY2(model.skills().size() == 2, model.error().value_or("no error").c_str());
    model.select(idOf(model, "Notes"));
    const std::string text = "---\nname: Notes\ndescription: Keeps better notes\n---\nRewritten.\n";
    model.setDraft(text);
    world.relay->clear();
    world.clock += 1h;
    world.prompts->answer("Save");
    model.select(idOf(model, "Plans"));
    QVERIFY2(!model.error(), model.error().value_or("").c_str());
    QCOMPARE(model.selected()->name, std::string("Plans"));
    QCOMPARE(world.count("library.save"), 1L);
    QCOMPARE(readAll(notes), text);
    const auto& saved = named(model, "Notes");
    QCOMPARE(saved.body, text);
    QCOMPARE(saved.summary, std::string("Keeps better notes"));
    QVERIFY(saved.modified == world.clock);
    QVERIFY(!model.scanInFlight());
    QCOMPARE(world.count("library.list"), 0L);
  }

  // A host that does not answer the save in time: the guard stops waiting
  // after the (shortened) wait and keeps the edit and the skill, while the
  // save stays in flight as the editor's (Save greyed, no second save sent);
  // its late answer is applied once. The thread runs on while the guard
  // waits: a timer due meanwhile fires, and the guard asked again from it
  // refuses at once, with no second prompt.
  void guardSaveTimesOut() {
    std::atomic<bool> released = false;
    scripted_host::ScriptedHost host([&released](const std::string& method, const JSONValue&) {
      if (method == "library.save") {
        for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(10ms);
        return JSONValue::object({{"result", JSONValue::object({{"revision", "r2"}})}});
      }
      return JSONValue();
    });
    // The model and its client go before the host, and the host's thread is
    // let go, however the test ends.
    struct Release {
      std::atomic<bool>& released;
      World& world;
      ~Release() {
        released = true;
        world.model.reset();
      }
    } release{released, world};
    world.sandbox.setEnv("ZEVAVED_TEST_SAVE_WAIT_MS", "300");
    world.model = std::make_unique<LibraryModel>(world.options(host.client().configuration()));
    auto& model = *world.model;
    install(model);
    const std::string alpha = idOf(model, "Alpha");
    model.hostRecords()[alpha] = HostLibrary::Record{.id = "skill-1", .revision = "r1"};
    model.select(alpha);
    model.setDraft("edited");
    world.prompts->answer("Save");

    int ticks = 0;
    std::optional<bool> askedAgain;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      ++ticks;
      if (!askedAgain) askedAgain = model.permitNavigation();
    });
    tick.start(20);
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(!model.permitNavigation());
    QVERIFY(std::chrono::steady_clock::now() - started < 5s);
    tick.stop();
    QVERIFY2(ticks >= 5, std::to_string(ticks).c_str());
    QCOMPARE(askedAgain, std::optional<bool>(false));
    QCOMPARE(world.prompts->alerts.size(), std::size_t(1));
    QCOMPARE(model.error(), std::optional<std::string>(std::string(LibraryModel::stillSaving)));
    QCOMPARE(model.draft(), std::string("edited"));
    QCOMPARE(model.selection(), std::optional<std::string>(alpha));
    QCOMPARE(model.hostRecords()[alpha].revision, std::optional<std::string>("r1"));
    QVERIFY(model.savingEditor());
    // Asked again meanwhile: no second save.
    model.setError(std::nullopt);
    world.prompts->answer("Save");
    QVERIFY(!model.permitNavigation());
    QCOMPARE(model.error(), std::optional<std::string>(std::string(LibraryModel::stillSaving)));
    model.save();

    released = true;
    QVERIFY(QTest::qWaitFor([&] { return !model.savingEditor(); }, 10000));
    QCOMPARE(model.hostRecords()[alpha].revision, std::optional<std::string>("r2"));
    QCOMPARE(model.baseline(), std::string("edited"));
    QVERIFY(model.permitNavigation());
    const auto methods = host.methods();
    QCOMPARE(std::ranges::count(methods, "library.save"), 1L);
  }

  // The host told not answering while the guard waits for its save (a
  // stopped host): the guard stops waiting at once, long before its limit,
  // and refuses with no error of its own (the window tells that the host
  // does not answer), the edit and the skill kept; the save stays in flight
  // as the editor's and lands once.
  void guardSaveStopsWaitingForAHostToldNotAnswering() {
    std::atomic<bool> released = false;
    scripted_host::ScriptedHost host([&released](const std::string& method, const JSONValue&) {
      if (method == "library.save") {
        for (int i = 0; i < 1000 && !released; ++i) std::this_thread::sleep_for(10ms);
        return JSONValue::object({{"result", JSONValue::object({{"revision", "r2"}})}});
      }
      return JSONValue();
    });
    struct Release {
      std::atomic<bool>& released;
      World& world;
      ~Release() {
        released = true;
        world.model.reset();
      }
    } release{released, world};
    world.model = std::make_unique<LibraryModel>(world.options(host.client().configuration()));
    auto& model = *world.model;
    install(model);
    const std::string alpha = idOf(model, "Alpha");
    model.hostRecords()[alpha] = HostLibrary::Record{.id = "skill-1", .revision = "r1"};
    model.select(alpha);
    model.setDraft("edited");
    world.prompts->answer("Save");

    QTimer::singleShot(200, &model, [&model] { model.setHostNotAnswering(true); });
    const auto started = std::chrono::steady_clock::now();
    QVERIFY(!model.permitNavigation());
    QVERIFY(std::chrono::steady_clock::now() - started < 3s);
    QVERIFY(!model.error());
    QCOMPARE(model.draft(), std::string("edited"));
    QCOMPARE(model.selection(), std::optional<std::string>(alpha));
    QVERIFY(model.savingEditor());

    released = true;
    QVERIFY(QTest::qWaitFor([&] { return !model.savingEditor(); }, 10000));
    QCOMPARE(model.hostRecords()[alpha].revision, std::optional<std::string>("r2"));
    QCOMPARE(model.baseline(), std::string("edited"));
    QCOMPARE(std::ranges::count(host.methods(), "library.save"), 1L);
  }

  void savedTable() {
    struct Case {
      const char* name;
      std::string saving = "Gamma";  // the skill the save was for
      std::string selection = "Gamma";
      std::string text;
      std::string patchedName;
      std::string summary;
      bool refreshes = false;
    };
    const Case cases[] = {
        {.name = "front matter", .text = "---\nname: Renamed\ndescription: Fresh words\n---\nNew.\n",
         .patchedName = "Renamed", .summary = "Fresh words"},
        {.name = "a front matter that does not read", .text = "---\nname: [\n---\nNew.\n", .patchedName = "gamma",
         .summary = "No description yet"},
        {.name = "no front matter: the folder's name", .text = "Just text.\n", .patchedName = "gamma",
         .summary = "No description yet"},
        {.name = "the selection moved on: a refresh instead", .selection = "Alpha", .text = "Just text.\n",
         .refreshes = true},
    };
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      auto& model = world.makeModel(World::Host::none);
      install(model);
      const Skill skill = named(model, c.saving);
      const HostLibrary::Record record{.id = "skill-1", .revision = "r1", .fingerprint = "f1"};
      model.hostRecords()[skill.id()] = record;
      model.select(idOf(model, c.selection));
      const std::string baseline = model.baseline();
      model.setDraft("typed during the save");
      world.clock += 1h;
      model.saved(skill, record, "r2", c.text);

      QVERIFY2(model.hostRecords()[skill.id()] == record.saved("r2"), c.name);
      QVERIFY2(model.draft() == "typed during the save", c.name);
      const auto& after = model.skills()[2];
      if (c.refreshes) {
        QVERIFY2(after == skill && model.baseline() == baseline, c.name);
        // The refresh runs automatically: no guard question, and with no host
        // it records the missing host.
        QVERIFY2(model.hostFailure() == EngineError::bundledHostMissing().userMessage(), c.name);
        QVERIFY2(world.prompts->alerts.empty(), c.name);
      } else {
        QVERIFY2(model.baseline() == c.text && after.body == c.text, c.name);
        QVERIFY2(after.name == c.patchedName && after.summary == c.summary, (std::string(c.name) + ": " + after.name +
                                                                       " / " + after.summary).c_str());
        QVERIFY2(after.modified == world.clock, c.name);
        QVERIFY2(!model.hostFailure() && !model.scanInFlight(), c.name);
      }
    }
  }

  void navigateTable() {
    struct Case {
      const char* name;
      AppPlace from;
      std::optional<std::string> raw;
      AppPlace expected;
      bool edited = false;  // an unsaved edit, and "Cancel"
      bool asks = false;
    };
    const Case cases[] = {
        {.name = "nothing", .from = AppPlace::Kind::discover, .raw = std::nullopt,
         .expected = AppPlace::Kind::discover},
        {.name = "skills on updates", .from = AppPlace::Kind::updates, .raw = "skills",
         .expected = AppPlace::Kind::updates},
        {.name = "skills on removed", .from = AppPlace::Kind::removed, .raw = "skills",
         .expected = AppPlace::Kind::removed},
        {.name = "skills on plugins", .from = AppPlace::Kind::plugins, .raw = "skills",
         .expected = AppPlace::Kind::plugins},
        {.name = "the same group", .from = AppPlace::group("g1"), .raw = "group:g1", .expected = AppPlace::group("g1"),
         .edited = true},
        {.name = "discover", .from = AppPlace::Kind::updates, .raw = "discover", .expected = AppPlace::Kind::discover},
        {.name = "a group", .from = AppPlace::Kind::discover, .raw = "group:g2", .expected = AppPlace::group("g2")},
        {.name = "another group", .from = AppPlace::group("g1"), .raw = "group:g2", .expected = AppPlace::group("g2")},
        {.name = "group: alone", .from = AppPlace::Kind::skills, .raw = "group:", .expected = AppPlace::group("")},
        {.name = "anything else is skills", .from = AppPlace::Kind::discover, .raw = "elsewhere",
         .expected = AppPlace::Kind::skills},
        {.name = "from sync every form proceeds", .from = AppPlace::Kind::sync, .raw = "skills",
         .expected = AppPlace::Kind::skills},
        {.name = "the guard refuses", .from = AppPlace::Kind::skills, .raw = "discover",
         .expected = AppPlace::Kind::skills, .edited = true, .asks = true},
    };
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      auto& model = world.makeModel(World::Host::none);
      install(model);
      model.select(idOf(model, "Beta"));
      model.writeCategory("My Library");
      model.setPlace(c.from);
      if (c.edited) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      model.navigate(c.raw);
      world.prompts->answers.clear();
      QVERIFY2(model.place() == c.expected, c.name);
      QVERIFY2(world.prompts->alerts.size() == (c.asks ? 1u : 0u), c.name);
      QVERIFY2(model.selection() == idOf(model, "Beta") && model.category() == "My Library", c.name);
    }
  }

  void quickAccessTable() {
    world.sandbox.setEnv("PATH", std::string(ZEVAVED_OPENER_STANDIN_DIR) + ":" + std::getenv("PATH"));
    struct Case {
      const char* name;
      QuickAction action;
      std::string skill;   // a name, or a path that is no skill
      bool edited = false;  // an unsaved edit, and "Cancel"
      bool opens = false;   // the skill is selected and every filter but the project reset
      bool editing = false;
      std::string sheet;  // the availability sheet's skill
      std::string revealed;
      std::size_t alerts = 0;
    };
    const Case cases[] = {
        {.name = "open", .action = QuickAction::open, .skill = "Gamma", .opens = true},
        {.name = "edit", .action = QuickAction::edit, .skill = "Gamma", .opens = true, .editing = true},
        {.name = "edit a managed skill: the reader", .action = QuickAction::edit, .skill = "Lint", .opens = true},
        {.name = "open refused by the guard", .action = QuickAction::open, .skill = "Gamma", .edited = true,
         .alerts = 1},
        {.name = "availability", .action = QuickAction::availability, .skill = "Gamma", .sheet = "Gamma"},
        {.name = "availability of a managed skill", .action = QuickAction::availability, .skill = "Lint"},
        {.name = "availability refused by the guard", .action = QuickAction::availability, .skill = "Gamma",
         .edited = true, .alerts = 1},
        {.name = "reveal asks nothing", .action = QuickAction::reveal, .skill = "Gamma", .edited = true,
         .revealed = "[\"/lib/gamma\"]"},
        {.name = "a skill gone since", .action = QuickAction::edit, .skill = "/lib/gone/SKILL.md"},
    };
    const fs::path runs = world.sandbox.home / ".opener-standin/runs";
    for (const auto& c : cases) {
      world.prompts->alerts.clear();
      auto& model = world.makeModel(World::Host::none);
      install(model);
      model.select(idOf(model, "Beta"));
      model.setPlace(AppPlace::Kind::updates);
      model.writeCategory("My Library");
      model.writeUpdatesOnly(true);
      model.setStatusFilter("Inactive");
      model.setAgentFilter("Codex");
      model.setSearch("zzz");
      model.setProject("/work/app");
      if (c.edited) {
        model.setDraft("edited");
        world.prompts->answer("Cancel");
      }
      const QUuid navigation = model.quickNavigationID();
      const auto found = std::ranges::find_if(model.skills(), [&](const Skill& s) { return s.name == c.skill; });
      model.pendingQuickAction() = {found == model.skills().end() ? c.skill : found->id(), c.action};
      model.finishQuickAccess();
      world.prompts->answers.clear();

      QVERIFY2(!model.pendingQuickAction(), c.name);
      QVERIFY2(world.prompts->alerts.size() == c.alerts, c.name);
      QVERIFY2((model.availabilityEditor() ? model.availabilityEditor()->name : "") == c.sheet, c.name);
      QVERIFY2(model.project() == "/work/app", c.name);
      if (c.opens) {
        QVERIFY2(model.selected()->name == c.skill, c.name);
        QVERIFY2(model.place() == AppPlace::Kind::skills && model.category() == "All Skills" && !model.updatesOnly() &&
                     model.statusFilter() == "All on disk" && model.agentFilter() == "All agents" &&
                     model.search().empty(),
                 c.name);
        QVERIFY2(model.quickNavigationID() != navigation, c.name);
      } else {
        QVERIFY2(model.selected()->name == "Beta", c.name);
        QVERIFY2(model.place() == AppPlace::Kind::updates && model.category() == "My Library" && model.updatesOnly() &&
                     model.search() == "zzz",
                 c.name);
        QVERIFY2(model.quickNavigationID() == navigation, c.name);
      }
      QVERIFY2(model.editing() == c.editing, c.name);
      if (!c.revealed.empty())
        QTRY_VERIFY2_WITH_TIMEOUT(readAll(runs) == c.revealed + "\n", c.name, 10000);
    }
    // Nothing else reached the desktop.
    QTest::qWait(200);
    QCOMPARE(readAll(runs), std::string("[\"/lib/gamma\"]\n"));
  }
};

RUROZ_TEST(ModelNavigationTest)
#include "model_navigation_test.moc"
#include "zevaved_testsupport/build_paths.h"

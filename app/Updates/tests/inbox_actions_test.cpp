// The inbox's actions on a real host: a batch of four ticked skills whose
// review fails, finds nothing, finds a conflict and applies; and one
// plugin's update through the Claude stand-in, verified, refused or failed,
// each ending with the results marked stale and a check started or asked for.
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>

#include "Plugins/plugin_service.h"
#include "inbox_results.h"
#include "qtest_main.h"
#include "ruroz_native_account/host_plugins.h"
#include "updates_fixture.h"
#include "updates_inbox_view.h"
#include "view_parts.h"

using namespace ruroz;
using updates_fixture::patience;
using updates_fixture::read_file;
using updates_fixture::write_file;
using view_parts::part;
namespace fs = std::filesystem;

namespace {

// What the batch and the plugin update leave behind in the model's hooks.
struct Calls {
  int checks = 0;
  int persisted = 0;
  std::vector<std::string> rechecked;

  // Counts the calls, then does what the installed hooks do.
  void watch(LibraryModel& model) {
    auto& hooks = model.hooks();
    hooks.checkSkillUpdates = [this, original = hooks.checkSkillUpdates](LibraryModel& m) {
      ++checks;
      if (original) original(m);
    };
    hooks.persistUpdateResults = [this, original = hooks.persistUpdateResults](LibraryModel& m) {
      ++persisted;
      if (original) original(m);
    };
    hooks.refreshHostUpdate = [this, original = hooks.refreshHostUpdate](LibraryModel& m, const Skill& s) {
      rechecked.push_back(s.name);
      if (original) original(m, s);
    };
  }
};

}  // namespace

class InboxActionsTest : public QObject {
  Q_OBJECT

  updates_fixture::UpdatesWorld world;

  // The Claude tool lists formatter@tools (installed at `version`, or only
  // available) and answers an update by listing `updated` from then on, or
  // by failing when `updated` is empty.
  void claudeTool(std::optional<std::string> version, const std::string& updated) {
    auto catalogue = [&](std::optional<std::string> v) {
      JSONValue::Array installed, available;
      if (v)
        installed.push_back(JSONValue::object({{"id", "formatter@tools"},
                                               {"version", *v},
                                               {"scope", "user"},
                                               {"installPath", (world.sandbox.library / "plug/formatter").string()}}));
      else
        available.push_back(JSONValue::object({{"pluginId", "formatter@tools"}}));
      return JSONValue::object({{"installed", JSONValue(installed)}, {"available", JSONValue(available)}})
          .write()
          .value();
    };
    auto control = [&](std::optional<std::string> v, JSONValue update) {
      return JSONValue::object(
          {{"responses",
            JSONValue::array(
                {JSONValue::object({{"args", JSONValue::array({"plugin", "list"})}, {"stdout", catalogue(v)}}),
                 JSONValue::object({{"args", JSONValue::array({"plugin", "marketplace"})}, {"stdout", "[]"}}),
                 update})}});
    };
    const fs::path controlFile = world.sandbox.library / ".agent-standin/claude.json";
    JSONValue update = JSONValue::object({{"args", JSONValue::array({"plugin", "update"})}});
    if (updated.empty()) {
      update = JSONValue::object(
          {{"args", JSONValue::array({"plugin", "update"})}, {"stderr", "update failed"}, {"exit", 1}});
    } else {
      update = JSONValue::object(
          {{"args", JSONValue::array({"plugin", "update"})},
           {"files",
            JSONValue::object({{controlFile.string(), control(updated, JSONValue::object()).write().value()}})}});
    }
    world.claudeAnswers(control(version, update));
    write_file(world.sandbox.library / "plug/formatter/README.md", "# Formatter\n");
  }

  // The requested plugin as the host lists it.
  std::optional<PluginUpdateCheck> formatter() {
    auto listed = HostPlugins(*world.starter).list(AgentTool::claude);
    if (!listed) return std::nullopt;
    for (const auto& p : listed->plugins)
      if (p.selector == "formatter@tools") {
        PluginUpdateCheck check;
        check.plugin = p;
        check.plugin.installed = true;
        check.status = PluginUpdateCheck::Status::available;
        check.detail = "1.0 \u2192 2.0";
        return check;
      }
    return std::nullopt;
  }

  bool updateRuns() const {
    const std::string runs = read_file(world.sandbox.library / ".agent-standin/claude.runs");
    return runs.find("\"update\"") != std::string::npos;
  }

  // A skill made through the host and tracked to a folder of its own, whose
  // first update from there brought extra.md; the upstream folder.
  fs::path tracked(const std::string& name) {
    HostLibrary library(*world.starter);
    auto created = library.create(name, "Does " + name + ".", true, false, std::nullopt);
    if (!created || !*created) return {};
    const fs::path skill = **created;
    const fs::path upstream = world.sandbox.root / "upstream" / name;
    write_file(upstream / "SKILL.md", read_file(skill / "SKILL.md"));
    write_file(upstream / "extra.md", "first\n");
    const auto listing = library.list(std::nullopt, {});
    if (!listing) return {};
    for (const auto& s : listing->skills)
      if (s.folder() == skill) {
        auto review = library.reviewUpdate(listing->records.at(s.file.string()), HostUpdateSource::folder(upstream));
        if (!review || !library.applyUpdate(*review, {"extra.md"}, {})) return {};
      }
    return upstream;
  }

 private slots:
  void init() { QVERIFY(world.setUpWorld()); }
  void cleanup() { world.tearDownWorld(); }

  // Four ticked skills give four lines in row order, and only the one
  // updated is checked again.
  void batchOfFour() {
    QVERIFY(world.startHost());
    const fs::path fails = tracked("fails"), same = tracked("same"), clash = tracked("clash"), fresh = tracked("fresh");
    QVERIFY(!fails.empty() && !same.empty() && !clash.empty() && !fresh.empty());
    fs::remove_all(fails);
    write_file(clash / "extra.md", "theirs\n");
    write_file(fresh / "extra.md", "newer\n");

    auto& model = world.makeCheckedModel();
    QVERIFY(world.refreshed());
    Calls calls;
    calls.watch(model);
    std::vector<InboxEntry> entries;
    for (const char* name : {"fails", "same", "clash", "fresh"})
      for (const auto& s : model.skills())
        if (s.name == name) {
          InboxEntry e;
          e.skill = s;
          e.fromHost = true;
          e.cachedChanges = 1;
          entries.push_back(e);
        }
    QCOMPARE_EQ(entries.size(), 4u);
    write_file(entries[2].skill.folder() / "extra.md", "mine\n");
    model.setUpdateResultsDate(world.clock);
    model.setUpdateEntries(entries);

    UpdatesInboxView view(model, false, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (const auto& e : entries) {
      const QRect tick = view.tickBoxRect(view.rows().rowOf(e.skill.id()));
      QTest::mouseClick(view.resultsList()->viewport(), Qt::LeftButton, {}, tick.center());
    }
    QCOMPARE_EQ(view.batch().size(), 4u);
    world.relay->clear();
    part<QPushButton>(view, "updatesInbox.updateSelected")->click();
    QVERIFY(model.updatingSkills());
    QTRY_VERIFY_WITH_TIMEOUT(!model.updatingSkills(), patience);

    const auto& record = model.hostRecords().at(entries[0].skill.id());
    const auto refused = HostLibrary(*world.starter).reviewUpdate(record, std::nullopt);
    QVERIFY(!refused);
    const std::string expected = "fails: " + HostLibrary::updateMessage(refused.error(), record.sourceKind) +
                                 "\nsame: already up to date\nclash: both copies changed; review it individually\n"
                                 "Updated fresh";
    QCOMPARE_EQ(view.result(), std::optional(expected));
    QCOMPARE_EQ(part<QLabel>(view, "updatesInbox.result")->text(), QString::fromStdString(expected));
    QVERIFY(view.batch().empty());
    QCOMPARE_EQ(read_file(entries[3].skill.folder() / "extra.md"), std::string("newer\n"));
    QCOMPARE_EQ(read_file(entries[2].skill.folder() / "extra.md"), std::string("mine\n"));
    QCOMPARE_EQ(calls.rechecked, std::vector<std::string>{"fresh"});
    QTRY_COMPARE_WITH_TIMEOUT(world.count("updates.check"), 1L, patience);
    // A batch neither saves nor marks the results, nor starts a full check:
    // the one save is the re-check's own, once it has replaced its row.
    QTRY_COMPARE_WITH_TIMEOUT(calls.persisted, 1, patience);
    QCOMPARE_EQ(calls.checks, 0);
    QVERIFY(!model.updateResultsStale());
  }

  // A verified update names the version the agent reports; a plugin no
  // longer installed is not updated; a failed update still ends with the
  // results stale and saved, and a check asked to follow the running one.
  void pluginUpdate() {
    struct Case {
      const char* name;
      std::optional<std::string> version;
      std::string updated;  // empty: the update fails
      bool checking;        // a check runs when the update ends
      std::string result;   // empty: the plugin service's failure sentence
      bool performed;
    };
    const std::vector<Case> cases{
        {"verified", "1.0", "2.0", false, "formatter: agent reports version 2.0. Restart Claude to apply.", true},
        {"not installed", std::nullopt, "2.0", false, UpdatesInboxView::kNotInstalled, false},
        {"failed while checking", "1.0", "", true, "", true},
    };
    QVERIFY(world.startHost());
    for (const auto& c : cases) {
      fs::remove(world.sandbox.library / ".agent-standin/claude.runs");
      claudeTool("1.0", "2.0");
      const auto requested = formatter();
      QVERIFY2(requested, c.name);
      claudeTool(c.version, c.updated);

      auto& model = world.makeCheckedModel();
      QVERIFY(world.refreshed());
      Calls calls;
      calls.watch(model);
      model.setUpdateResultsDate(world.clock);
      model.setUpdateEntries({updates_fixture::inbox_rows::cached("ticked", 1, 0)});
      model.setPluginUpdateEntries({*requested});
      UpdatesInboxView view(model, true, {});
      view.resize(UpdatesInboxView::kWidth, UpdatesInboxView::kHeight);
      view.show();
      QVERIFY(QTest::qWaitForWindowExposed(&view));
      const QRect tick = view.tickBoxRect(view.rows().rowOf("/skills/ticked/SKILL.md"));
      QTest::mouseClick(view.resultsList()->viewport(), Qt::LeftButton, {}, tick.center());
      QCOMPARE_EQ(view.batch().size(), 1u);

      view.updatePlugin(*requested);
      QVERIFY(model.updatingPlugin());
      QVERIFY(!view.result());
      if (c.checking) model.setCheckingUpdates(true);
      QTRY_VERIFY_WITH_TIMEOUT(!model.updatingPlugin(), patience);

      QVERIFY2(view.result(), c.name);
      if (c.result.empty()) {
        QVERIFY2(!view.result()->empty() && view.result()->find("agent reports") == std::string::npos, c.name);
      } else {
        QCOMPARE_EQ(*view.result(), c.result);
      }
      QCOMPARE_EQ(updateRuns(), c.performed);
      QVERIFY2(view.batch().empty(), c.name);
      QVERIFY2(model.updateResultsStale(), c.name);
      QCOMPARE_EQ(calls.persisted, 1);
      QCOMPARE_EQ(calls.checks, c.checking ? 0 : 1);
      QCOMPARE_EQ(model.updateRefreshRequested(), c.checking);
      model.setCheckingUpdates(false);
    }
  }

  // An inbox closed while its plugin update waits for the host: the update
  // still ends, and lets the model's flag go.
  void closedMidUpdate() {
    QVERIFY(world.startHost());
    claudeTool("1.0", "2.0");
    const auto requested = formatter();
    QVERIFY(requested);
    auto& model = world.makeCheckedModel();
    QVERIFY(world.refreshed());
    {
      UpdatesInboxView view(model, true, {});
      view.updatePlugin(*requested);
      QVERIFY(model.updatingPlugin());
    }
    // The update runs to its end without the inbox, and ends as it always does.
    QVERIFY(model.updatingPlugin());
    QTRY_VERIFY_WITH_TIMEOUT(!model.updatingPlugin(), patience);
    QVERIFY(model.updateResultsStale());
  }

  // Without a host client the listing fails with the missing host's
  // sentence, and the update still ends the same way.
  void pluginUpdateWithoutHost() {
    auto& model = world.makeModel(updates_fixture::UpdatesWorld::Host::none);
    Calls calls;
    calls.watch(model);
    UpdatesInboxView view(model, true, {});
    view.updatePlugin(updates_fixture::inbox_rows::plugin("formatter", PluginUpdateCheck::Status::available));
    QTRY_VERIFY_WITH_TIMEOUT(!model.updatingPlugin(), patience);
    QCOMPARE_EQ(view.result(), std::optional(std::string(HostUnavailable::text)));
    QVERIFY(model.updateResultsStale());
    QCOMPARE_EQ(calls.persisted, 1);
    QCOMPARE_EQ(calls.checks, 1);
  }
};

RUROZ_TEST(InboxActionsTest)
#include "inbox_actions_test.moc"

// The updates inbox over a hostless model fed through its setters: the
// segment labels, captions, empty states and overlays each state of the
// results shows; the rows' tick boxes and buttons; the confirmation sheet;
// and the batch button without a host.
#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "Plugins/plugin_wording.h"
#include "inbox_results.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/settings_router.h"
#include "screenshot.h"
#include "update_view.h"
#include "updates_fixture.h"
#include "updates_inbox_view.h"
#include "view_parts.h"

using namespace ruroz;
using namespace updates_fixture::inbox_rows;
using view_parts::part;
using Filter = InboxResults::Filter;
using Status = PluginUpdateCheck::Status;

namespace {

// Every text shown in an empty state, joined by line breaks.
QString texts(const QWidget& state) {
  QStringList out;
  for (const auto* label : state.findChildren<QLabel*>())
    if (!label->text().isEmpty()) out << label->text();
  return out.join('\n');
}

}  // namespace

class UpdatesInboxTest : public QObject {
  Q_OBJECT

  updates_fixture::UpdatesWorld world;

  LibraryModel& hostless() { return world.makeModel(updates_fixture::UpdatesWorld::Host::none); }

  static void choose(UpdatesInboxView& view, const char* segment) {
    part<QAbstractButton>(*part(view, "updatesInbox.filter"), segment)->click();
  }

  static void click(UpdatesInboxView& view, const QRect& where) {
    QVERIFY(where.isValid());
    QTest::mouseClick(view.resultsList()->viewport(), Qt::LeftButton, {}, where.center());
  }

 private slots:
  void init() { world.setUp(); }
  void cleanup() {
    SettingsRouter::shared().setTab(SettingsTab::general);
    world.tearDown();
  }

  // What the screen says for each state of the results and each filter.
  void screens() {
    struct Case {
      const char* name;
      bool dated;
      std::vector<InboxEntry> entries;
      std::vector<PluginUpdateCheck> plugins;
      std::vector<std::string> errors;
      bool stale, checking;
      Filter filter;
      QString updatesLabel, attentionLabel;
      QString empty;    // the results area before any check; empty: the list
      QString overlay;  // title and description over the list; empty: none
    };
    const QString otherFilter = "Try another filter or check your sources again.";
    const QString nothingFound = "No updates were found for the sources checked. Check again to refresh these results.";
    const QString needChecking = "Some results need checking. Review Needs Attention or check your sources again.";
    const QString emptyDescription =
        "Check All refreshes configured plugin catalogues and compares tracked skills with their sources. Sources "
        "that cannot be verified appear under Needs Attention.";
    const std::vector<Case> cases{
        {"never checked",
         false,
         {},
         {},
         {},
         false,
         false,
         Filter::updates,
         "Updates",
         "Needs Attention (0)",
         "Not checked yet\n" + emptyDescription,
         ""},
        {"first check running",
         false,
         {},
         {},
         {},
         false,
         true,
         Filter::updates,
         "Updates",
         "Needs Attention (0)",
         "Checking for updates\u2026\n" + emptyDescription,
         ""},
        {"rows before a date",
         false,
         {cached("kept", 2, 0)},
         {},
         {},
         false,
         false,
         Filter::updates,
         "Updates",
         "Needs Attention (0)",
         "",
         ""},
        {"all verified",
         true,
         {},
         {},
         {},
         false,
         false,
         Filter::updates,
         "Updates (0)",
         "Needs Attention (0)",
         "",
         "Up to date at last check\n" + nothingFound},
        {"one in error",
         true,
         {failed("broken", "Boom.")},
         {},
         {},
         false,
         false,
         Filter::updates,
         "Updates (0)",
         "Needs Attention (1)",
         "",
         "No confirmed updates\n" + needChecking},
        {"stale",
         true,
         {},
         {},
         {},
         true,
         false,
         Filter::updates,
         "Updates (0)",
         "Needs Attention (0)",
         "",
         "No confirmed updates\n" + needChecking},
        {"plugin in doubt",
         true,
         {},
         {plugin("doubtful", Status::unknown)},
         {},
         false,
         false,
         Filter::updates,
         "Updates (0)",
         "Needs Attention (1)",
         "",
         "No confirmed updates\n" + needChecking},
        {"nothing needs attention",
         true,
         {cached("fine", 1, 0)},
         {},
         {},
         false,
         false,
         Filter::needsAttention,
         "Updates (1)",
         "Needs Attention (0)",
         "",
         "No items\n" + otherFilter},
        {"check-wide errors count",
         true,
         {failed("broken", "Boom.")},
         {},
         {"Codex: not found"},
         false,
         false,
         Filter::needsAttention,
         "Updates (0)",
         "Needs Attention (2)",
         "",
         ""},
        {"busy over an empty list",
         true,
         {},
         {},
         {},
         false,
         true,
         Filter::all,
         "Updates (0)",
         "Needs Attention (0)",
         "",
         "Checking sources\u2026\n" + otherFilter},
        {"updates counted",
         true,
         {reviewed("clean", {change("a.md"), change("b.md")}), entry("unchecked")},
         {plugin("fresh", Status::available), plugin("doubtful", Status::unknown), plugin("same", Status::current)},
         {},
         false,
         false,
         Filter::updates,
         "Updates (2)",
         "Needs Attention (1)",
         "",
         ""},
    };
    for (const auto& c : cases) {
      auto& model = hostless();
      model.setUpdateResultsDate(c.dated ? std::optional<Date>(world.clock) : std::nullopt);
      model.setUpdateEntries(c.entries);
      model.setPluginUpdateEntries(c.plugins);
      model.setUpdateCheckErrors(c.errors);
      model.setUpdateResultsStale(c.stale);
      model.setCheckingUpdates(c.checking);
      UpdatesInboxView view(model, true, {});
      choose(view, c.filter == Filter::updates ? "updates" : c.filter == Filter::all ? "all" : "needsAttention");
      const auto* filter = part(view, "updatesInbox.filter");
      QCOMPARE_EQ(part<QAbstractButton>(*filter, "updates")->text(), c.updatesLabel);
      QCOMPARE_EQ(part<QAbstractButton>(*filter, "needsAttention")->text(), c.attentionLabel);
      QCOMPARE_EQ(part<QAbstractButton>(*filter, "all")->text(), QString("All"));
      const auto* empty = view.findChild<CenteredEmptyState*>("updatesInbox.empty");
      const bool emptyShown = empty && empty->isVisibleTo(&view);
      QVERIFY2(emptyShown == !c.empty.isEmpty(), c.name);
      if (emptyShown) QCOMPARE_EQ(texts(*empty), c.empty);
      QVERIFY2(view.resultsList()->isVisibleTo(&view) == c.empty.isEmpty(), c.name);
      const auto* overlay = view.findChild<CenteredEmptyState*>("updatesInbox.overlay");
      const bool overlaid = overlay && overlay->isVisibleTo(&view) && view.resultsList()->isVisibleTo(&view);
      QVERIFY2(overlaid == !c.overlay.isEmpty(), c.name);
      if (overlaid) QCOMPARE_EQ(texts(*overlay), c.overlay);
      QCOMPARE_EQ(part(view, "updatesInbox.stale")->isVisibleTo(&view), c.stale);
      QCOMPARE_EQ(part(view, "updatesInbox.errors")->isVisibleTo(&view), !c.errors.empty());
      const QString dates = part<QLabel>(view, "updatesInbox.dates")->text();
      if (c.dated)
        QVERIFY2(dates.startsWith("Results from "), qPrintable(dates));
      else
        QCOMPARE_EQ(dates, QString("Not checked yet \u00b7 zero detected updates does not mean up to date."));
    }
  }

  // Progress lines, the disclosure of check-wide errors, the untracked
  // caption and Stop follow the model.
  void captions() {
    auto& model = hostless();
    std::int64_t untracked = 1;
    model.hooks().untrackedSkillCount = [&](const LibraryModel&) { return untracked; };
    model.setUpdateCheckErrors({"Claude: timed out", "Codex: not found"});
    UpdatesInboxView view(model, true, {});
    const auto* progress = part(view, "updatesInbox.progress");
    QVERIFY(!progress->isVisibleTo(&view));
    QVERIFY(!part(view, "updatesInbox.stop")->isVisibleTo(&view));
    model.setCheckingName("Claude plugins");
    model.setCheckingUpdates(true);
    model.setUpdatingSkills(true);
    QCOMPARE_EQ(part<QLabel>(*part(*progress, "checking"), "title")->text(), QString("Checking Claude plugins"));
    QVERIFY(part(*progress, "checking")->isVisibleTo(&view));
    QVERIFY(!part(*progress, "updatingPlugin")->isVisibleTo(&view));
    QVERIFY(part(*progress, "updatingSkills")->isVisibleTo(&view));
    QVERIFY(part(view, "updatesInbox.stop")->isVisibleTo(&view));
    QVERIFY(!part(view, "updatesInbox.checkAll")->isEnabled());

    auto* errors = part(view, "updatesInbox.errors");
    auto* toggle = part<QToolButton>(*errors, "toggle");
    QCOMPARE_EQ(toggle->text(), QString("Some agents could not be checked"));
    QVERIFY(!part(*errors, "text")->isVisibleTo(&view));
    toggle->click();
    QVERIFY(part(*errors, "text")->isVisibleTo(&view));
    QCOMPARE_EQ(part<QLabel>(*errors, "text")->text(), QString("Claude: timed out\nCodex: not found"));

    model.skillsChanged();
    QCOMPARE_EQ(part<QLabel>(view, "updatesInbox.untracked")->text(),
                QString("1 personal skill has no tracked source. Choose Review Source Updates\u2026 on a skill to set "
                        "one."));
    untracked = 2;
    model.skillsChanged();
    QCOMPARE_EQ(part<QLabel>(view, "updatesInbox.untracked")->text(),
                QString("2 personal skills have no tracked source. Choose Review Source Updates\u2026 on a skill to "
                        "set one."));
    untracked = 0;
    model.skillsChanged();
    QVERIFY(!part(view, "updatesInbox.untracked")->isVisibleTo(&view));
  }

  // The toggle saves the preference and, switched on, asks for the
  // scheduled check.
  void automaticChecks() {
    auto& model = hostless();
    int saved = 0, scheduled = 0;
    model.hooks().saveFeatures = [&](LibraryModel&) { ++saved; };
    model.hooks().checkScheduledSkillUpdates = [&](LibraryModel&) { ++scheduled; };
    UpdatesInboxView view(model, true, {});
    auto* automatic = part<QCheckBox>(view, "updatesInbox.automatic");
    QVERIFY(automatic->isChecked());
    automatic->click();
    QVERIFY(!model.features().checkSkillsAutomatically);
    QCOMPARE_EQ(saved, 1);
    QCOMPARE_EQ(scheduled, 0);
    automatic->click();
    QVERIFY(model.features().checkSkillsAutomatically);
    QCOMPARE_EQ(saved, 2);
    QCOMPARE_EQ(scheduled, 1);
  }

  // Ticks: only eligible rows, kept across filters, counted in the button,
  // gone when a check starts; unsaved edits disable the batch button.
  void ticks() {
    auto& model = hostless();
    int checks = 0;
    model.hooks().checkSkillUpdates = [&](LibraryModel&) { ++checks; };
    model.setUpdateResultsDate(world.clock);
    model.setUpdateEntries(
        {reviewed("clean", {change("a.md")}), cached("clash", 3, 1), entry("unchecked"), cached("hostClean", 2, 0)});
    UpdatesInboxView view(model, false, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    auto* button = part<QPushButton>(view, "updatesInbox.updateSelected");
    QCOMPARE_EQ(button->text(), QString("Update Selected Skills"));
    QVERIFY(!button->isEnabled());

    click(view, view.tickBoxRect(view.rows().rowOf(entry("clash").skill.id())));
    QVERIFY(view.batch().empty());
    click(view, view.tickBoxRect(view.rows().rowOf(entry("clean").skill.id())));
    QCOMPARE_EQ(view.batch(), std::set<std::string>{entry("clean").skill.id()});
    QCOMPARE_EQ(button->text(), QString("Update 1 Selected Skill"));
    QVERIFY(button->isEnabled());

    choose(view, "all");
    const int unchecked = view.rows().rowOf(entry("unchecked").skill.id());
    QVERIFY(unchecked > 0);
    click(view, view.tickBoxRect(unchecked));
    click(view, view.tickBoxRect(view.rows().rowOf(entry("hostClean").skill.id())));
    choose(view, "needsAttention");
    QCOMPARE_EQ(view.batch().size(), 2u);
    QCOMPARE_EQ(button->text(), QString("Update 2 Selected Skills"));

    model.setDraft("edited");
    QVERIFY(!button->isEnabled());
    model.setDraft(model.baseline());
    QVERIFY(button->isEnabled());
    model.setAuxiliaryDirty(true);
    QVERIFY(!button->isEnabled());
    model.setAuxiliaryDirty(false);
    QVERIFY(button->isEnabled());

    model.setCheckingUpdates(true);
    QVERIFY(view.batch().empty());
    model.setCheckingUpdates(false);

    choose(view, "updates");
    click(view, view.tickBoxRect(view.rows().rowOf(entry("clean").skill.id())));
    part<QPushButton>(view, "updatesInbox.checkAll")->click();
    QVERIFY(view.batch().empty());
    QCOMPARE_EQ(checks, 1);
  }

  // Trailing elements of plugin rows, the confirmation sheet, and the
  // skill rows' review and reconnect links.
  void rowControls() {
    auto& model = hostless();
    model.setUpdateResultsDate(world.clock);
    auto tooled = plugin("tooled", Status::available);
    tooled.plugin.agent = AgentTool::codex;
    model.setPluginUpdateEntries({plugin("managed", Status::available, "user", true),
                                  plugin("project", Status::available, "project local"),
                                  plugin("same", Status::current), plugin("doubtful", Status::unknown), tooled});
    auto reconnecting = failed("private", "GitHub no longer accepts the saved token.");
    reconnecting.needsReconnect = true;
    model.setUpdateEntries({reconnecting, reviewed("clean", {change("a.md")}), entry("unchecked")});
    int settingsOpened = 0;
    UpdatesInboxView view(model, false, [&] { ++settingsOpened; });
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    choose(view, "all");
    auto rowOf = [&](const std::string& id) { return view.rows().rowOf(id); };

    for (const char* name : {"managed", "project", "same"})
      QVERIFY2(view.actionRect(rowOf(plugin(name, Status::current).id())).isEmpty(), name);
    QVERIFY(view.tickBoxRect(rowOf(plugin("same", Status::current).id())).isEmpty());
    QVERIFY(!view.actionRect(rowOf(tooled.id())).isEmpty());
    QVERIFY(view.reconnectRect(rowOf(entry("clean").skill.id())).isEmpty());
    shot(view, "UpdatesInboxTest", "rows");

    // A plugin in doubt still offers its update.
    QVERIFY(!view.actionRect(rowOf(plugin("doubtful", Status::unknown).id())).isEmpty());

    click(view, view.actionRect(rowOf(tooled.id())));
    auto* sheet = view.findChild<QDialog*>("updatesInbox.confirm");
    QVERIFY(sheet);
    QVERIFY(QTest::qWaitForWindowExposed(sheet));
    QCOMPARE_EQ(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE_EQ(sheet->width(), UpdatesInboxView::kConfirmationWidth);
    QCOMPARE_EQ(part<QLabel>(*sheet, "title")->text(), QString("Update tooled for Codex?"));
    QCOMPARE_EQ(part<QLabel>(*sheet, "detail")->text(), QString::fromStdString(tooled.detail));
    QCOMPARE_EQ(part<QLabel>(*sheet, "scope")->text(), QString("Codex \u00b7 User scope"));
    QCOMPARE_EQ(part<QLabel>(*sheet, "consequence")->text(),
                QString::fromStdString(consequence(tooled.plugin, PluginAction::update)));
    QCOMPARE_EQ(part<QPushButton>(*sheet, "update")->text(), QString("Update for Codex"));
    shot(*sheet, "UpdatesInboxTest", "confirmation");
    model.setCheckingUpdates(true);
    QVERIFY(!part<QPushButton>(*sheet, "update")->isEnabled());
    model.setCheckingUpdates(false);
    part<QPushButton>(*sheet, "cancel")->click();
    QTRY_VERIFY(!view.findChild<QDialog*>("updatesInbox.confirm"));

    // Busy: the row's button does nothing.
    model.setUpdatingSkills(true);
    click(view, view.actionRect(rowOf(tooled.id())));
    QVERIFY(!view.findChild<QDialog*>("updatesInbox.confirm"));
    click(view, view.actionRect(rowOf(entry("clean").skill.id())));
    QVERIFY(!view.findChild<UpdateView*>());
    model.setUpdatingSkills(false);

    click(view, view.reconnectRect(rowOf(reconnecting.skill.id())));
    QCOMPARE_EQ(SettingsRouter::shared().tab(), SettingsTab::connections);
    QCOMPARE_EQ(settingsOpened, 1);

    click(view, view.actionRect(rowOf(entry("clean").skill.id())));
    auto* review = view.findChild<UpdateView*>();
    QVERIFY(review);
    QCOMPARE_EQ(review->windowModality(), Qt::WindowModal);
    review->close();
  }

  // Without a host the batch button reports the missing host and changes
  // nothing else.
  void batchWithoutHost() {
    auto& model = hostless();
    model.setUpdateResultsDate(world.clock);
    model.setUpdateEntries({cached("hostClean", 2, 0)});
    UpdatesInboxView view(model, true, {});
    view.resize(UpdatesInboxView::kWidth, UpdatesInboxView::kHeight);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    click(view, view.tickBoxRect(view.rows().rowOf(entry("hostClean").skill.id())));
    part<QPushButton>(view, "updatesInbox.updateSelected")->click();
    QVERIFY(model.hostFailure().has_value());
    QVERIFY(model.hostNeedsReinstall());
    QCOMPARE_EQ(view.batch().size(), 1u);
    QVERIFY(!view.result());
    QVERIFY(!model.updatingSkills());
  }

  // Ten thousand rows: shown, filtered and scrolled to the end quickly.
  void manyRows() {
    auto& model = hostless();
    model.setUpdateResultsDate(world.clock);
    UpdatesInboxView view(model, false, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    std::vector<InboxEntry> entries;
    for (int i = 0; i < 10000; ++i) entries.push_back(cached("skill" + std::to_string(i), 2, i % 2));
    QElapsedTimer timer;
    timer.start();
    model.setUpdateEntries(std::move(entries));
    choose(view, "all");
    const int last = view.rows().rowCount() - 1;
    view.resultsList()->scrollTo(view.rows().index(last));
    view.repaint();
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QVERIFY(view.resultsList()->viewport()->rect().contains(view.actionRect(last)));
  }

  // The screen with rows and with the overlay, for a person to look at.
  void looks() {
    auto& model = hostless();
    model.setUpdateResultsDate(world.clock);
    model.setUpdateCheckErrors({"Codex: not found"});
    UpdatesInboxView view(model, false, {});
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    shot(view, "UpdatesInboxTest", "overlay");
    model.setPluginUpdateEntries({plugin("formatter", Status::available), plugin("linter", Status::unknown)});
    auto reconnecting = failed("private-notes", "GitHub no longer accepts the saved token. Reconnect GitHub.");
    reconnecting.needsReconnect = true;
    model.setUpdateEntries(
        {reviewed("release-notes", {change("SKILL.md"), change("guide.md")}), cached("reviewer", 3, 1), reconnecting});
    choose(view, "all");
    click(view, view.tickBoxRect(view.rows().rowOf(entry("release-notes").skill.id())));
    shot(view, "UpdatesInboxTest", "inbox");
  }
};

RUROZ_TEST(UpdatesInboxTest)
#include "updates_inbox_test.moc"

// Tests of the first-run welcome: its texts and states from the discovery summary, the sheet of unreadable places, and
// the welcome over a real host.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "model_world.h"
#include "onboarding_view.h"
#include "qtest_main.h"
#include "ruroz_guide_view.h"
#include "ruroz_window_shell/components.h"
#include "screenshot.h"
#include "settings_view_parts.h"

using model_world::World;
using ruroz::AgentBadge;
using ruroz::AgentTool;
using ruroz::LibraryDiscovery;
using ruroz::LibraryModel;
using ruroz::OnboardingView;
using settings_parts::text;
namespace fs = std::filesystem;

namespace {

QPushButton* button(const QWidget& in, const char* name) {
  auto* found = in.findChild<QPushButton*>(name);
  if (!found) qFatal("no button %s", name);
  return found;
}

bool shows(const QWidget& in, const char* name) {
  auto* found = in.findChild<QWidget*>(name);
  if (!found) qFatal("no widget %s", name);
  return found->isVisible();
}

// The rows of the unreadable locations sheet, as shown.
QStringList issueLines(const QWidget& sheet) {
  auto* list = sheet.findChild<QListView*>("issueList");
  if (!list) qFatal("no issue list");
  QStringList out;
  for (int row = 0; row < list->model()->rowCount(); ++row) out << list->model()->index(row, 0).data().toString();
  return out;
}

LibraryDiscovery::Agent agent(const char* name, bool configured, long ready) { return {name, configured, ready}; }

LibraryDiscovery summary(std::vector<LibraryDiscovery::Agent> agents, long names, long copies, long personal,
                         long managed, long shared, std::vector<std::string> issues) {
  return {std::move(agents), names, copies, personal, managed, shared, std::move(issues)};
}

// Counts the calls of the hook that ends the welcome.
int& installFinishCounter(LibraryModel& model) {
  auto counter = std::make_shared<int>(0);
  model.hooks().finishOnboarding = [counter](LibraryModel&) { ++*counter; };
  return *counter;
}

}  // namespace

class OnboardingTest : public QObject {
  Q_OBJECT

  World world;

  OnboardingView& shown(std::unique_ptr<OnboardingView>& view, int width = 1040) {
    view = std::make_unique<OnboardingView>(*world.model);
    view->resize(width, 700);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qFatal("the welcome was not shown");
    return *view;
  }

 private slots:
  void initTestCase() {
    // The copies strip groups its figures by the locale; English shows commas.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
  }
  void init() {
    world.setUp();
    world.makeModel(World::Host::none);
    QApplication::setEffectEnabled(Qt::UI_General, false);
  }
  void cleanup() {
    world.tearDown();
    QApplication::setEffectEnabled(Qt::UI_General, true);
  }

  // What the page shows for each summary, read by object name.
  void statesFollowTheSummary() {
    struct Card {
      AgentTool badge;
      bool checkmark;
      QString ready, setup;
    };
    struct Row {
      const char* name;
      std::optional<LibraryDiscovery> summary;
      QString subtitle;
      QString primary;
      std::optional<std::pair<QString, QString>> strip;  // personal and managed figures; none: no strip
      QString places;                                    // empty: no link
      QString setupSymbol, setupTitle, setupBody;
      std::vector<Card> cards;
    };
    const QString found = "Found on this computer";
    const QString notSetUp = "Not set up on this computer \u00b7 that\u2019s fine";
    const QString choice = "Your setup, your choice";
    const QString choiceBody = "Look around first. Turn a skill on for Claude, Codex or both whenever you like.";
    const QString alreadyConnected = "Your shared skills are already connected";
    const QString together = "\nThey\u2019re all here, together. Nothing has moved.";
    const QString showMine = "Show me my skills", findFirst = "Find my first skill";
    const auto both = std::vector{agent("Claude", true, 0), agent("Codex", true, 0)};
    const std::vector<Row> rows{
        {"none", std::nullopt, "Welcome to Zevaved. Let\u2019s see what\u2019s already on your computer.", showMine},
        {"fresh start",
         summary(both, 0, 0, 0, 0, 0, {}),
         "A fresh start. Find a skill you like, then choose which agents use it.",
         findFirst,
         std::nullopt,
         "",
         "square.stack.3d.up",
         choice,
         choiceBody,
         {{AgentTool::claude, false, "No skills yet", found}, {AgentTool::codex, false, "No skills yet", found}}},
        {"nothing readable",
         summary(both, 0, 0, 0, 0, 0, {"/home/a/.claude/skills", "/home/a/.agents/skills"}),
         "We couldn\u2019t read any skills yet. Have a look at the details, or try Discover.",
         findFirst,
         std::nullopt,
         "2 places we couldn\u2019t read",
         "square.stack.3d.up",
         choice,
         choiceBody,
         {{AgentTool::claude, false, "No skills yet", found}, {AgentTool::codex, false, "No skills yet", found}}},
        {"seven copies of one skill",
         summary({agent("Claude", true, 1), agent("Codex", false, 3)}, 1, 7, 5, 2, 1, {"/srv/skills"}),
         "You already have 1 skill on this computer." + together,
         showMine,
         std::pair{"5", "2"},
         "1 place we couldn\u2019t read",
         "link.circle.fill",
         alreadyConnected,
         "1 of your skills is ready for both agents. Each skill keeps its own choices.",
         {{AgentTool::claude, true, "1 skill ready", found}, {AgentTool::codex, true, "3 skills ready", notSetUp}}},
        {"thousands of copies",
         summary({agent("Claude", true, 1500), agent("Gemini", false, 0)}, 1500, 2750, 1500, 1250, 0, {}),
         "You already have 1500 skills on this computer." + together,
         showMine,
         std::pair{"1,500", "1,250"},
         "",
         "square.stack.3d.up",
         choice,
         choiceBody,
         {{AgentTool::claude, true, "1500 skills ready", found}, {AgentTool::codex, false, "No skills yet", notSetUp}}},
        {"shared copies",
         summary({agent("claude", false, 12)}, 4, 12, 12, 0, 12, {}),
         "You already have 4 skills on this computer." + together,
         showMine,
         std::pair{"12", "0"},
         "",
         "link.circle.fill",
         alreadyConnected,
         "12 of your skills are ready for both agents. Each skill keeps its own choices.",
         {{AgentTool::codex, true, "12 skills ready", notSetUp}}},
        {"no agents",
         summary({}, 0, 0, 0, 0, 0, {}),
         "A fresh start. Find a skill you like, then choose which agents use it.",
         findFirst,
         std::nullopt,
         "",
         "square.stack.3d.up",
         choice,
         choiceBody,
         {}},
    };
    for (const Row& row : rows) {
      world.model->setDiscoverySummary(row.summary);
      std::unique_ptr<OnboardingView> holder;
      auto& view = shown(holder);
      const char* name = row.name;
      QVERIFY2(text(view, "welcomeTitle") == "What\u2019s the craic with your AI setup?", name);
      QVERIFY2(text(view, "subtitle") == row.subtitle, name);
      QVERIFY2(button(view, "primary")->text() == row.primary, name);
      QVERIFY2(button(view, "primary")->isEnabled() == row.summary.has_value(), name);
      QVERIFY2(shows(view, "findingBlock") == !row.summary, name);
      QVERIFY2(shows(view, "findings") == row.summary.has_value(), name);
      QVERIFY2(
          text(view, "onboardingNote") == "Your files stay where they are. Nothing is moved or enabled automatically.",
          name);
      shot(view, "OnboardingTest", row.name);
      shot(*view.findChild<QWidget*>("onboardingCanvas"), "OnboardingTest", QString(row.name) + " (scrolled)");
      if (!row.summary) {
        QVERIFY2(text(view, "findingTitle") == "Finding your skills\u2026", name);
        continue;
      }

      QVERIFY2(shows(view, "copiesStrip") == row.strip.has_value(), name);
      if (row.strip) {
        const auto* strip = view.findChild<QWidget*>("copiesStrip");
        QVERIFY2(text(*strip->findChild<QWidget*>("personalCopies"), "count") == row.strip->first, name);
        QVERIFY2(text(*strip->findChild<QWidget*>("managedCopies"), "count") == row.strip->second, name);
      }
      QVERIFY2(shows(view, "placesRow") == !row.places.isEmpty(), name);
      if (!row.places.isEmpty()) QVERIFY2(button(view, "placesLink")->text() == row.places, name);
      QVERIFY2(view.findChild<QWidget*>("setupIcon")->property("symbol").toString() == row.setupSymbol, name);
      QVERIFY2(text(view, "setupTitle") == row.setupTitle, name);
      QVERIFY2(text(view, "setupBody") == row.setupBody, name);

      const auto cards = view.findChildren<QWidget*>("agentCard");
      QVERIFY2(cards.size() == static_cast<qsizetype>(row.cards.size()), name);
      for (qsizetype i = 0; i < cards.size(); ++i) {
        const Card& want = row.cards[static_cast<std::size_t>(i)];
        QVERIFY2(cards[i]->findChild<AgentBadge*>()->agent() == want.badge, name);
        QVERIFY2((cards[i]->findChild<QWidget*>("checkmark") != nullptr) == want.checkmark, name);
        QVERIFY2(text(*cards[i], "readyLine") == want.ready, name);
        QVERIFY2(text(*cards[i], "setupLine") == want.setup, name);
      }
      // The cards share the row's width equally, in the host's order.
      if (cards.size() == 2) {
        QVERIFY2(qAbs(cards[0]->width() - cards[1]->width()) <= 1, name);
        QVERIFY2(cards[0]->x() < cards[1]->x(), name);
      }
    }

    // The title is a heading to screen readers, and the busiest page still
    // fits a narrow window without cutting its texts.
    world.model->setDiscoverySummary(rows[3].summary);
    std::unique_ptr<OnboardingView> holder;
    auto& narrow = shown(holder, 520);
    auto* title = narrow.findChild<QLabel*>("welcomeTitle");
    QCOMPARE(QAccessible::queryAccessibleInterface(title)->role(), QAccessible::Heading);
    QCOMPARE(QAccessible::queryAccessibleInterface(title)->text(QAccessible::Name), title->text());
    shot(narrow, "OnboardingTest", "narrow");
    shot(*narrow.findChild<QWidget*>("onboardingCanvas"), "OnboardingTest", "narrow (scrolled)");
    for (auto* label : narrow.findChildren<QLabel*>()) {
      if (!label->isVisible() || label->text().isEmpty()) continue;
      const bool whole = label->wordWrap() ? label->height() >= label->heightForWidth(label->width())
                                           : label->width() >= label->sizeHint().width();
      QVERIFY2(whole, qPrintable(label->objectName()));
    }
  }

  // A summary arriving replaces the finding block at once with animations
  // off, and fades the findings in with them on; the button follows.
  void findingsArrive() {
    for (const bool animated : {false, true}) {
      QApplication::setEffectEnabled(Qt::UI_General, animated);
      world.model->setDiscoverySummary(std::nullopt);
      std::unique_ptr<OnboardingView> holder;
      auto& view = shown(holder);
      auto* findings = view.findChild<QWidget*>("findings");
      QVERIFY(!button(view, "primary")->isEnabled());

      world.model->setDiscoverySummary(summary({agent("Claude", true, 2)}, 2, 2, 2, 0, 0, {}));
      QVERIFY(findings->isVisible());
      QVERIFY(!shows(view, "findingBlock"));
      QVERIFY(button(view, "primary")->isEnabled());
      auto* effect = qobject_cast<QGraphicsOpacityEffect*>(findings->graphicsEffect());
      QCOMPARE(effect != nullptr, animated);
      if (animated) {
        QVERIFY(effect->opacity() < 1);
        QTRY_VERIFY_WITH_TIMEOUT(findings->graphicsEffect() == nullptr, 2000);
      }
      // A later, different summary replaces the shown one in place.
      world.model->setDiscoverySummary(summary({agent("Claude", true, 2)}, 3, 3, 3, 0, 0, {}));
      QVERIFY(text(view, "subtitle").startsWith("You already have 3 skills"));
    }
  }

  // The appear task asks for a refresh only when there is no summary and no
  // scan; without a host client, that refresh shows as a host failure.
  void appearingRefreshesOnlyWhenNothingIsKnown() {
    struct Row {
      const char* name;
      bool summary, scanning, refreshes;
    };
    for (const Row& row : {Row{"nothing known", false, false, true}, Row{"kept summary", true, false, false},
                           Row{"scan running", false, true, false}}) {
      world.tearDown();
      world.setUp();
      auto& model = world.makeModel(World::Host::none);
      if (row.summary) model.setDiscoverySummary(summary({}, 0, 0, 0, 0, 0, {}));
      model.setScanning(row.scanning);
      std::unique_ptr<OnboardingView> holder;
      shown(holder);
      QTest::qWait(50);
      QVERIFY2(model.hostFailure().has_value() == row.refreshes, row.name);
    }
  }

  // Return is the primary button's, which ends the welcome only once there
  // is a summary; the guide opens as the page's own sheet.
  void primaryAndGuide() {
    int& finished = installFinishCounter(*world.model);
    world.model->setScanning(true);  // keeps the appear task from refreshing
    std::unique_ptr<OnboardingView> holder;
    auto& view = shown(holder);
    QApplication::setActiveWindow(&view);
    QVERIFY(QTest::qWaitForWindowActive(&view));
    QVERIFY(view.findChild<QPushButton*>("primary")->size().width() >= 250);

    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(finished, 0);
    world.model->setDiscoverySummary(summary({}, 0, 0, 0, 0, 0, {}));
    QTest::keyClick(button(view, "lookAround"), Qt::Key_Return);
    QCOMPARE(finished, 1);
    button(view, "primary")->click();
    QCOMPARE(finished, 2);

    button(view, "lookAround")->click();
    QPointer<QDialog> guide = view.guideSheet();
    QVERIFY(qobject_cast<ruroz::RurozGuideView*>(guide.data()));
    QVERIFY(guide->isVisible());
    QCOMPARE(guide->windowModality(), Qt::WindowModal);
    QVERIFY(!world.model->showGuide());  // the page's own sheet, not the window's
    guide->reject();
    QTRY_VERIFY(guide.isNull());
    QVERIFY(!view.guideSheet());
  }

  // The sheet lists each unreadable place as selectable text, follows the
  // model's summary while open, and closes on Escape.
  void issuesSheet() {
    world.model->setDiscoverySummary(
        summary({agent("Claude", true, 1)}, 1, 1, 1, 0, 0,
                {"/home/a/.claude/skills: permission denied", "/home/a/.agents/skills/broken: not a folder"}));
    world.model->setScanning(true);
    std::unique_ptr<OnboardingView> holder;
    auto& view = shown(holder);
    button(view, "placesLink")->click();
    QPointer<QDialog> sheet = view.issuesSheet();
    QVERIFY(sheet && sheet->isVisible());
    QCOMPARE(sheet->objectName(), QString("unreadableLocations"));
    QCOMPARE(sheet->size(), QSize(640, 460));
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(text(*sheet, "sheetTitle"), QString("A few things to look at"));
    QCOMPARE(issueLines(*sheet),
             QStringList({"/home/a/.claude/skills: permission denied", "/home/a/.agents/skills/broken: not a folder"}));
    // A list of rows, each copied as written with Ctrl+C.
    auto* list = sheet->findChild<QListView*>("issueList");
    QVERIFY(list && list->uniformItemSizes());
    list->selectAll();
    QAction* copy = nullptr;
    for (QAction* action : list->actions())
      if (action->shortcut() == QKeySequence(QKeySequence::Copy)) copy = action;
    QVERIFY(copy);
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(),
             QString("/home/a/.claude/skills: permission denied\n/home/a/.agents/skills/broken: not a folder"));
    shot(*sheet, "OnboardingTest", "issues sheet");

    // Disabled while a scan runs; a new summary replaces the list in place.
    QVERIFY(!button(*sheet, "checkAgain")->isEnabled());
    world.model->setScanning(false);
    QVERIFY(button(*sheet, "checkAgain")->isEnabled());
    world.model->setDiscoverySummary(summary({agent("Claude", true, 1)}, 1, 1, 1, 0, 0, {"/srv/one"}));
    QCOMPARE(issueLines(*sheet), QStringList({"/srv/one"}));
    QCOMPARE(button(view, "placesLink")->text(), QString("1 place we couldn\u2019t read"));
    // Thousands of places, as a listing's warnings can be, fill it at once.
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i) many.push_back("/home/a/.agents/skills/pipe-" + std::to_string(i) + ": not read");
    QElapsedTimer took;
    took.start();
    world.model->setDiscoverySummary(summary({agent("Claude", true, 1)}, 1, 1, 1, 0, 0, many));
    QCoreApplication::processEvents();
    QVERIFY2(took.elapsed() < 2000, qPrintable(QString::number(took.elapsed()) + " ms"));
    QCOMPARE(issueLines(*sheet).size(), 10000);
    world.model->setDiscoverySummary(std::nullopt);
    QVERIFY(issueLines(*sheet).isEmpty());
    QVERIFY(sheet->isVisible());

    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(sheet.isNull());
    QVERIFY(!view.issuesSheet());
  }
};

class OnboardingHostTest : public QObject {
  Q_OBJECT

  World world;

 private slots:
  void init() {
    world.setUp();
    QApplication::setEffectEnabled(Qt::UI_General, false);
  }
  void cleanup() {
    world.tearDown();
    QApplication::setEffectEnabled(Qt::UI_General, true);
  }

  // Skills already in the agents' folders: the page's own refresh brings the
  // host's counts, once; the primary button then ends the welcome.
  void appearRefreshBringsTheHostsCounts() {
    const fs::path claude = world.sandbox.library / ".claude/skills";
    World::writeSkill(claude, "review", "review", "Reviews code.");
    World::writeSkill(claude, "plan", "plan", "Plans work.");
    World::writeSkill(world.userSkills(), "review", "review", "Reviews code.");
    World::writeSkill(world.userSkills(), "lint", "lint", "Lints.");
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    int& finished = installFinishCounter(model);

    OnboardingView view(model);
    view.resize(1040, 700);
    view.show();
    QVERIFY(!button(view, "primary")->isEnabled());
    shot(view, "OnboardingHostTest", "finding");
    QTRY_VERIFY_WITH_TIMEOUT(model.discoverySummary().has_value(), model_world::patience);
    QVERIFY(world.settle());
    QCOMPARE(world.count("library.discovery"), 1L);
    const LibraryDiscovery& found = *model.discoverySummary();
    QCOMPARE(found.skillNames, 3L);
    QCOMPARE(found.copies, 4L);
    QCOMPARE(
        text(view, "subtitle"),
        QString("You already have 3 skills on this computer.\nThey\u2019re all here, together. Nothing has moved."));
    QCOMPARE(text(*view.findChild<QWidget*>("personalCopies"), "count"),
             QLocale().toString(static_cast<qlonglong>(found.personalCopies)));
    QCOMPARE(view.findChildren<QWidget*>("agentCard").size(), static_cast<qsizetype>(found.agents.size()));
    QVERIFY(shows(view, "findings"));
    shot(view, "OnboardingHostTest", "found");

    // Shown again with the summary kept, the page asks the host nothing.
    view.hide();
    view.show();
    QTest::qWait(100);
    QCOMPARE(world.count("library.discovery"), 1L);

    button(view, "primary")->click();
    QCOMPARE(finished, 1);
  }

  // "Check again" refreshes through the model; a summary without issues
  // empties the open sheet and drops the link.
  void checkAgainBringsAFreshSummary() {
    World::writeSkill(world.userSkills(), "lint", "lint", "Lints.");
    QVERIFY(world.startHost());
    auto& model = world.makeModel();
    model.setDiscoverySummary(summary({}, 0, 0, 0, 0, 0, {"/nowhere: unreadable"}));
    OnboardingView view(model);
    view.resize(1040, 700);
    view.show();
    QTest::qWait(50);
    QVERIFY(!model.scanning());  // a kept summary: no refresh of its own
    button(view, "placesLink")->click();
    QPointer<QDialog> sheet = view.issuesSheet();
    QVERIFY(sheet);
    QCOMPARE(issueLines(*sheet).size(), 1);

    button(*sheet, "checkAgain")->click();
    QVERIFY(model.scanning());
    QVERIFY(!button(*sheet, "checkAgain")->isEnabled());
    QVERIFY(world.settle());
    QVERIFY(!model.hostFailure());
    QVERIFY(model.discoverySummary() && model.discoverySummary()->issues.empty());
    QVERIFY(sheet && sheet->isVisible());
    QVERIFY(issueLines(*sheet).isEmpty());
    QVERIFY(button(*sheet, "checkAgain")->isEnabled());
    QVERIFY(!shows(view, "placesRow"));
    QCOMPARE(text(view, "subtitle").left(17), QString("You already have "));
  }
};

RUROZ_TEST(OnboardingTest)
RUROZ_TEST(OnboardingHostTest)
#include "onboarding_test.moc"

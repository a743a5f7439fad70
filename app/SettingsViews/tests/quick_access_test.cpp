// Tests of the Quick Access palette: its ranking, its keys and its actions, and its search field.
#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "model_world.h"
#include "qtest_main.h"
#include "quick_access_view.h"
#include "quick_search_field.h"
#include "ruroz_skill_core/qt_text.h"
#include "screenshot.h"
#include "settings_view_parts.h"

using model_world::World;
using ruroz::qtext;
using ruroz::QuickAccessView;
using ruroz::QuickAction;
using ruroz::QuickSearchField;
using ruroz::Skill;
using settings_parts::child;

namespace {

// A skill at /lib/<folder>/SKILL.md, or at `file` when one is given.
Skill skill(const std::string& folder, std::string name, std::string summary, bool managed = false,
            std::string file = {}) {
  Skill s;
  s.file = file.empty() ? "/lib/" + folder + "/SKILL.md" : file;
  s.name = std::move(name);
  s.summary = std::move(summary);
  s.sources = {"Personal"};
  s.managed = managed;
  return s;
}

// The results' folder names in order, joined with ",".
std::string folders(const std::vector<Skill>& skills) {
  std::string out;
  for (const auto& s : skills) out += (out.empty() ? "" : ",") + s.folder().filename().string();
  return out;
}

// Skills named "Skill 01" … in their folders "s01" …, the fifth one managed.
std::vector<Skill> numbered(int count) {
  std::vector<Skill> out;
  for (int n = 1; n <= count; ++n) {
    const std::string k = (n < 10 ? "0" : "") + std::to_string(n);
    // The third lies deep in a project, its path longer than a row.
    const std::string file = n == 3 ? "/home/ada/Projects/website-with-a-long-name/packages/marketing-pages/.claude/"
                                      "skills/release-train/checklists/quarterly/s03/SKILL.md"
                                    : "";
    out.push_back(skill("s" + k, "Skill " + k, n % 2 ? "Writes the release notes" : "", n == 5, file));
  }
  return out;
}

}  // namespace

class QuickAccessTest : public QObject {
  Q_OBJECT

  World world;

  ruroz::LibraryModel& hostless(std::vector<Skill> skills) {
    auto& model = world.makeModel(World::Host::none);
    model.setSkills(std::move(skills));
    return model;
  }

  // The palette shown over a window, as the main window shows it.
  std::unique_ptr<QuickAccessView> palette(ruroz::LibraryModel& model) {
    auto view = std::make_unique<QuickAccessView>(model);
    view->show();
    if (!QTest::qWaitForWindowExposed(view.get())) qFatal("the palette was not shown");
    return view;
  }

  static QString rowID(QListView* list, int row) { return list->model()->index(row, 0).data(Qt::UserRole).toString(); }
  static std::string id(const Skill& s) { return s.id(); }

 private slots:
  void init() {
    QApplication::setEffectEnabled(Qt::UI_General, false);
    world.setUp();
  }
  void cleanup() { world.tearDown(); }

  void ranking_table() {
    // In the model's order: the later Deploy's folder sorts first.
    const std::vector<Skill> skills = {
        skill("reviewer", "Code Reviewer", "Reviews pull requests"),
        skill("review", "Code Review", "Checks a change"),
        skill("helper", "Review Helper", "Reads code before merging"),
        skill("auto", "Autocode Review", "Automatic checks"),
        skill("coffee", "Caf\u00E9", "Notes on beans"),
        skill("menu", "Cafe\u0301 Menu", "Dishes of the day"),  // stored decomposed
        skill("s10", "skill 10", "Tenth"),
        skill("s2", "Skill 2", "Second"),
        skill("deploy-b", "Deploy", "Ships it"),
        skill("deploy-a", "Deploy", "Ships it"),
        skill("tidy", "Tidy", "Formats files", false, "/home/u/.codex/skills/tidy/SKILL.md"),
    };
    const std::string everything = "auto,coffee,menu,review,reviewer,deploy-a,deploy-b,helper,s2,s10,tidy";
    struct Case {
      const char* name;
      QString query;
      std::string expected;
    };
    const Case cases[] = {
        {"an empty query lists every skill by name, then path", "", everything},
        {"spaces alone are an empty query", "   ", everything},
        {"an exact name first, then a name that starts so, then the words anywhere", " Code Review ",
         "review,reviewer,auto,helper"},
        {"two inner spaces match no name exactly", "code  review", "auto,review,reviewer,helper"},
        {"a line break splits words too", "code\nreview", "auto,review,reviewer,helper"},
        {"every haystack holds the SKILL.md path", "skill.md", everything},
        {"a folder on the path finds its skill", "codex", "tidy"},
        {"no diacritic folding", "cafe", ""},
        {"upper case finds its lower case, either composition", "CAF\u00C9", "coffee,menu"},
        {"a decomposed query finds composed names", "cafe\u0301", "coffee,menu"},
        {"digit runs by value, case ignored", "skill ",
         "s2,s10,auto,coffee,menu,review,reviewer,deploy-a,"
         "deploy-b,helper,tidy"},
        {"equal names by path", "deploy", "deploy-a,deploy-b"},
        {"every word must occur", "code zebra", ""},
    };
    for (const auto& c : cases) QCOMPARE_EQ(folders(QuickAccessView::results(skills, c.query)), c.expected);
    QVERIFY(QuickAccessView::results({}, "code").empty());
    QCOMPARE(QuickAccessView::countText(0), QString("0 skills"));
    QCOMPARE(QuickAccessView::countText(1), QString("1 skill"));
    QCOMPARE(QuickAccessView::countText(12), QString("12 skills"));
  }

  void palette_keysMoveTheHighlightAndReturnOpens() {
    auto& model = hostless(numbered(3));
    auto view = palette(model);
    auto* field = child<QuickSearchField>(*view, "quickSearch");
    auto* list = child<QListView>(*view, "results");
    QTRY_VERIFY(field->hasFocus());
    QCOMPARE(view->selectedID(), id(model.skills()[0]));
    QCOMPARE(list->selectionModel()->selectedIndexes().size(), 1);
    QCOMPARE(list->currentIndex().row(), 0);
    QCOMPARE(child<QLabel>(*view, "resultCount")->text(), QString("3 skills"));
    shot(*view, "QuickAccessTest", "results");

    QTest::keyClick(field, Qt::Key_Up);  // on the first row
    QCOMPARE(view->selectedID(), id(model.skills()[0]));
    for (int i = 0; i < 4; ++i) QTest::keyClick(field, Qt::Key_Down);  // past the last row
    QCOMPARE(view->selectedID(), id(model.skills()[2]));
    QCOMPARE(list->currentIndex().row(), 2);
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(view->selectedID(), id(model.skills()[1]));

    // Typing highlights the best match again; Return opens it.
    QTest::keyClicks(field, "03");
    QCOMPARE(field->text(), QString("03"));
    QCOMPARE(list->model()->rowCount(), 1);
    QCOMPARE(child<QLabel>(*view, "resultCount")->text(), QString("1 skill"));
    QCOMPARE(view->selectedID(), id(model.skills()[2]));
    QSignalSpy finished(view.get(), &QDialog::finished);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(view->result(), int(QDialog::Accepted));
    QVERIFY(model.pendingQuickAction() == std::pair(id(model.skills()[2]), QuickAction::open));
    QVERIFY(!view->isVisible());
  }

  void palette_escapeAndCloseDismissWithoutAction() {
    auto& model = hostless(numbered(3));
    {
      auto view = palette(model);
      auto* field = child<QuickSearchField>(*view, "quickSearch");
      QTest::keyClicks(field, "skill");
      QSignalSpy finished(view.get(), &QDialog::finished);
      QTest::keyClick(field, Qt::Key_Escape);
      QCOMPARE(finished.size(), 1);  // at once, with the text still there
      QCOMPARE(view->result(), int(QDialog::Rejected));
      QCOMPARE(field->text(), QString("skill"));
    }
    {
      auto view = palette(model);
      QSignalSpy finished(view.get(), &QDialog::finished);
      auto* close = child<QToolButton>(*view, "closeQuickAccess");
      QCOMPARE(close->toolTip(), QString("Close (Escape)"));
      QTest::mouseClick(close, Qt::LeftButton);
      QCOMPARE(finished.size(), 1);
      QCOMPARE(view->result(), int(QDialog::Rejected));
    }
    QVERIFY(!model.pendingQuickAction());
  }

  void palette_noMatches() {
    auto& model = hostless(numbered(3));
    auto view = palette(model);
    auto* field = child<QuickSearchField>(*view, "quickSearch");
    QTest::keyClicks(field, "nothing like it");
    QVERIFY(child<QWidget>(*view, "noMatches")->isVisible());
    QVERIFY(!child<QListView>(*view, "results")->isVisible());
    QCOMPARE(child<QLabel>(*view, "resultCount")->text(), QString("0 skills"));
    QVERIFY(!view->selectedID());
    for (const char* name : {"reveal", "availability", "edit", "open"})
      QVERIFY2(!child<QPushButton>(*view, name)->isEnabled(), name);
    shot(*view, "QuickAccessTest", "no-matches");
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Return);
    QVERIFY(view->isVisible());
    QVERIFY(!model.pendingQuickAction());
    // Clearing the query brings every skill back, the first highlighted.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(view->selectedID(), id(model.skills()[0]));
    QVERIFY(child<QPushButton>(*view, "open")->isEnabled());
  }

  void palette_managedSkill() {
    auto& model = hostless(numbered(6));
    const std::string managed = id(model.skills()[4]);
    const struct {
      const char* name;
      const char* button;  // none: Return in the field
      std::optional<QuickAction> stored;
    } cases[] = {
        {"Edit is refused", "edit", std::nullopt}, {"Availability is refused", "availability", std::nullopt},
        {"Reveal", "reveal", QuickAction::reveal}, {"Open", "open", QuickAction::open},
        {"Return", nullptr, QuickAction::open},
    };
    for (const auto& c : cases) {
      model.pendingQuickAction().reset();
      auto view = palette(model);
      auto* field = child<QuickSearchField>(*view, "quickSearch");
      QTest::keyClicks(field, "05");
      QCOMPARE(view->selectedID(), managed);
      QVERIFY(!child<QPushButton>(*view, "edit")->isEnabled());
      QVERIFY(!child<QPushButton>(*view, "availability")->isEnabled());
      if (c.button) {
        // A refused action is not taken even when asked for directly.
        if (!c.stored)
          view->perform(std::string_view(c.button) == "edit" ? QuickAction::edit : QuickAction::availability);
        else
          QTest::mouseClick(child<QPushButton>(*view, c.button), Qt::LeftButton);
      } else {
        shot(*view, "QuickAccessTest", "managed");
        QTest::keyClick(field, Qt::Key_Return);
      }
      QVERIFY2(view->isVisible() == !c.stored, c.name);
      if (c.stored)
        QVERIFY2(model.pendingQuickAction() == std::pair(managed, *c.stored), c.name);
      else
        QVERIFY2(!model.pendingQuickAction(), c.name);
    }
    // An editable skill's buttons store their actions.
    for (const auto& [button, action] :
         {std::pair{"edit", QuickAction::edit}, std::pair{"availability", QuickAction::availability}}) {
      model.pendingQuickAction().reset();
      auto view = palette(model);
      QTest::mouseClick(child<QPushButton>(*view, button), Qt::LeftButton);
      QVERIFY2(model.pendingQuickAction() == std::pair(id(model.skills()[0]), action), button);
    }
  }

  void palette_clicksSelectAndDoubleClickOpens() {
    auto& model = hostless(numbered(4));
    auto view = palette(model);
    auto* list = child<QListView>(*view, "results");
    const QPoint third = list->visualRect(list->model()->index(2, 0)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, third);
    QCOMPARE(view->selectedID(), id(model.skills()[2]));
    QVERIFY(view->isVisible());
    QVERIFY(!model.pendingQuickAction());
    // The arrows go on from the clicked row.
    QTest::keyClick(child<QuickSearchField>(*view, "quickSearch"), Qt::Key_Down);
    QCOMPARE(view->selectedID(), id(model.skills()[3]));

    const QPoint second = list->visualRect(list->model()->index(1, 0)).center();
    // As the system sends a double-click: the first click, then the second.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, second);
    QVERIFY(model.pendingQuickAction() == std::pair(id(model.skills()[1]), QuickAction::open));
    QVERIFY(!view->isVisible());
  }

  void palette_highlightScrollsIntoViewWithTheLeastMovement() {
    auto& model = hostless(numbered(40));
    auto view = palette(model);
    auto* field = child<QuickSearchField>(*view, "quickSearch");
    auto* list = child<QListView>(*view, "results");
    const auto inView = [&](int row) {
      return list->viewport()->rect().contains(list->visualRect(list->model()->index(row, 0)));
    };
    for (int i = 0; i < 20; ++i) QTest::keyClick(field, Qt::Key_Down);
    QTRY_VERIFY(inView(20));
    // The row came in at the bottom edge, and one row up needs no scrolling.
    const int scrolled = list->verticalScrollBar()->value();
    QVERIFY(scrolled > 0);
    QVERIFY(!inView(21));
    QTest::keyClick(field, Qt::Key_Up);
    QCOMPARE(list->verticalScrollBar()->value(), scrolled);
    QVERIFY(inView(19));
    // Typing highlights the first match and brings it into view.
    QTest::keyClicks(field, "skill");
    QTRY_VERIFY(inView(0));
    QCOMPARE(view->selectedID(), id(model.skills()[0]));
  }

  void palette_refreshRemovesTheHighlightedSkill() {
    auto& model = hostless(numbered(4));
    auto view = palette(model);
    auto* field = child<QuickSearchField>(*view, "quickSearch");
    auto* list = child<QListView>(*view, "results");
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    const std::string gone = id(model.skills()[2]);
    QCOMPARE(view->selectedID(), gone);

    auto kept = model.skills();
    kept.erase(kept.begin() + 2);
    model.setSkills(kept);
    QCOMPARE(list->model()->rowCount(), 3);
    QCOMPARE(child<QLabel>(*view, "resultCount")->text(), QString("3 skills"));
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    QVERIFY(view->selected() && view->selected()->id() == id(kept[0]));
    QVERIFY(child<QPushButton>(*view, "open")->isEnabled());
    // Down goes on from the first result.
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(view->selectedID(), id(kept[1]));
    QCOMPARE(list->selectionModel()->selectedIndexes().value(0).row(), 1);

    // A skill that stays keeps its highlight through a refresh that moves it.
    std::ranges::reverse(kept);
    model.setSkills(kept);
    QCOMPARE(view->selectedID(), id(kept[1]));
    QCOMPARE(rowID(list, list->selectionModel()->selectedIndexes().value(0).row()).toStdString(), id(kept[1]));

    // With one result left, Down keeps it highlighted; "Open" opens it.
    model.setSkills({kept[0]});
    QTest::keyClick(field, Qt::Key_Down);
    QCOMPARE(view->selectedID(), id(kept[0]));
    QTest::mouseClick(child<QPushButton>(*view, "open"), Qt::LeftButton);
    QVERIFY(model.pendingQuickAction() == std::pair(id(kept[0]), QuickAction::open));
  }

  void palette_refreshWithTheHighlightGoneActsOnTheFirst() {
    auto& model = hostless(numbered(3));
    auto view = palette(model);
    QTest::keyClick(child<QuickSearchField>(*view, "quickSearch"), Qt::Key_Down);
    auto kept = model.skills();
    kept.erase(kept.begin() + 1);
    model.setSkills(kept);
    QTest::mouseClick(child<QPushButton>(*view, "reveal"), Qt::LeftButton);
    QVERIFY(model.pendingQuickAction() == std::pair(id(kept[0]), QuickAction::reveal));
  }
};

class QuickSearchFieldTest : public QObject {
  Q_OBJECT

  struct Calls {
    QStringList texts;
    std::vector<int> moves;
    int opens = 0;
    int cancels = 0;
  };

  static QuickSearchField::Actions recording(Calls& calls) {
    return {
        .text = [&calls](const QString& text) { calls.texts << text; },
        .move = [&calls](int delta) { calls.moves.push_back(delta); },
        .open = [&calls] { ++calls.opens; },
        .cancel = [&calls] { ++calls.cancels; },
    };
  }

 private slots:
  void looksAsItShould() {
    Calls calls;
    QuickSearchField field(recording(calls));
    QCOMPARE(field.placeholderText(), QString("Find a skill by name, description, or provider"));
    QCOMPARE(field.accessibleName(), QString("Quick Access search"));
    QCOMPARE(field.font().pointSizeF(), 17.0);
    QVERIFY(field.hasFrame());
  }

  void fourKeysGoToThePalette() {
    const struct {
      const char* name;
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      std::vector<int> moves;
      int opens, cancels;
    } cases[] = {
        {"Down", Qt::Key_Down, {}, {1}, 0, 0},
        {"Up", Qt::Key_Up, {}, {-1}, 0, 0},
        {"Return", Qt::Key_Return, {}, {}, 1, 0},
        {"the keypad's Enter", Qt::Key_Enter, Qt::KeypadModifier, {}, 1, 0},
        {"Escape", Qt::Key_Escape, {}, {}, 0, 1},
        {"Shift-Down stays the field's", Qt::Key_Down, Qt::ShiftModifier, {}, 0, 0},
        {"Left stays the field's", Qt::Key_Left, {}, {}, 0, 0},
    };
    for (const auto& c : cases) {
      // Inside a dialog, whose default button and Escape must not see the keys.
      QDialog dialog;
      auto* layout = new QVBoxLayout(&dialog);
      Calls calls;
      auto* field = new QuickSearchField(recording(calls), &dialog);
      layout->addWidget(field);
      auto* fallback = new QPushButton("Default", &dialog);
      fallback->setDefault(true);
      layout->addWidget(fallback);
      QSignalSpy pressed(fallback, &QPushButton::clicked);
      QSignalSpy returned(field, &QLineEdit::returnPressed);
      dialog.show();
      QVERIFY(QTest::qWaitForWindowExposed(&dialog));
      field->setText("code review");
      field->setCursorPosition(4);
      QTest::keyClick(field, c.key, c.modifiers);
      QVERIFY2(calls.moves == c.moves, c.name);
      QVERIFY2(calls.opens == c.opens && calls.cancels == c.cancels, c.name);
      QVERIFY2(calls.texts.isEmpty(), c.name);
      QVERIFY2(field->text() == "code review", c.name);
      QVERIFY2(dialog.isVisible() && pressed.isEmpty(), c.name);
      if (c.opens || c.cancels || !c.moves.empty()) {
        QVERIFY2(field->cursorPosition() == 4 && !field->hasSelectedText(), c.name);
        QVERIFY2(returned.isEmpty(), c.name);
      }
    }
  }

  void editsAreWrittenAndOutsideTextOnlyWhenItDiffers() {
    Calls calls;
    QWidget window;
    auto* field = new QuickSearchField(recording(calls), &window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClicks(field, "ab");
    QTest::keyClick(field, Qt::Key_Backspace);
    QCOMPARE(calls.texts, QStringList({"a", "ab", "a"}));

    QTest::keyClicks(field, "bc");
    field->setSelection(1, 2);
    field->update("abc");  // the same text: the selection stays
    QCOMPARE(field->selectionStart(), 1);
    QCOMPARE(field->selectedText(), QString("bc"));
    field->update("other");  // written without calling back
    QCOMPARE(field->text(), QString("other"));
    QCOMPARE(calls.texts.size(), 5);
  }

  void takesFocusOnceOnTheNextTurn() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(other);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    other->setFocus();
    QVERIFY(other->hasFocus());

    Calls calls;
    auto* field = new QuickSearchField(recording(calls), &window);
    layout->addWidget(field);
    field->show();
    QVERIFY(!field->hasFocus());
    QTRY_VERIFY(field->hasFocus());
    other->setFocus();
    field->update("later");
    QTest::qWait(20);
    QVERIFY(other->hasFocus());

    // A field in no window by then takes nothing.
    QuickSearchField alone(recording(calls));
    QTest::qWait(20);
    QVERIFY(!alone.hasFocus());
    QVERIFY(other->hasFocus());
  }
};

RUROZ_TEST(QuickAccessTest)
RUROZ_TEST(QuickSearchFieldTest)
#include "quick_access_test.moc"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollArea>
#include <functional>
#include <QTest>
#include <QLineEdit>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "brand.h"
#include "qtest_main.h"
#include "ruroz_window_shell/components.h"
#include "ruroz_window_shell/style.h"
#include "screenshot.h"

using namespace ruroz;

namespace {

QStringList badgeNames(const QWidget& row) {
  QStringList names;
  for (auto* badge : row.findChildren<AgentBadge*>()) names << badge->accessibleName();
  return names;
}

// The colours of a mark's pixels that clearly stand out from the window.
QList<QColor> markColours(QWidget* mark) {
  const QImage image = mark->grab().toImage();
  const QColor window = mark->palette().color(QPalette::Window);
  QList<QColor> colours;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor seen = image.pixelColor(x, y);
      if (std::abs(seen.red() - window.red()) + std::abs(seen.blue() - window.blue()) > 60) colours << seen;
    }
  return colours;
}

const QString kLongText =
    "Select a skill to see where it lives and who it’s for. This explanation is long enough that it has to wrap "
    "onto several lines instead of stretching the page.";

}  // namespace

class ComponentsTest : public QObject {
  Q_OBJECT

 private slots:
  void agentBadge_alwaysNamesTheAgent() {
    struct Case {
      AgentTool agent;
      bool showName;
      const char* name;
    };
    const Case cases[] = {{AgentTool::claude, true, "Claude"},
                          {AgentTool::claude, false, "Claude"},
                          {AgentTool::codex, true, "Codex"},
                          {AgentTool::codex, false, "Codex"}};
    for (const auto& c : cases) {
      AgentBadge badge(c.agent, c.showName);
      QCOMPARE(badge.toolTip(), QString(c.name));
      QCOMPARE(badge.accessibleName(), QString(c.name));
      auto* mark = badge.findChild<QWidget*>("agentMark");
      QVERIFY(mark);
      QCOMPARE(mark->size(), QSize(15, 15));
      auto* label = badge.findChild<QLabel*>("agentName");
      QCOMPARE(label != nullptr, c.showName);
      if (label) QCOMPARE(label->text(), QString(c.name));
      if (!c.showName) QCOMPARE(badge.sizeHint(), QSize(15, 15));
    }
  }

  void agentDestinations_showTheGivenAgentOrBothInOrder() {
    struct Case {
      std::optional<AgentTool> agent;
      QStringList shown;
    };
    const Case cases[] = {{std::nullopt, {"Claude", "Codex"}},
                          {AgentTool::codex, {"Codex"}},
                          {AgentTool::claude, {"Claude"}}};
    for (const auto& c : cases) {
      QWidget page;
      auto* layout = new QVBoxLayout(&page);
      auto* row = new AgentDestinations(c.agent, &page);
      layout->addWidget(row);
      page.resize(600, 100);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      QCOMPARE(badgeNames(*row), c.shown);
      QCOMPARE(row->findChildren<QWidget*>("agentMark").size(), c.shown.size());
      // The row keeps to its badges, 9 apart, however wide the page.
      const auto badges = row->findChildren<AgentBadge*>();
      QCOMPARE(row->width(), row->sizeHint().width());
      if (badges.size() == 2) QCOMPARE(badges[1]->x() - badges[0]->geometry().right() - 1, 9);
    }
  }

  // The Codex mark takes the text colour around it (secondary in the
  // destinations row); the Claude mark keeps its own colours.
  void agentMarks_codexFollowsTheTextColour() {
    QWidget page;
    QPalette palette = page.palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 200));
    page.setPalette(palette);
    auto* layout = new QVBoxLayout(&page);
    auto* row = new AgentDestinations(std::nullopt, &page);
    layout->addWidget(row);
    page.resize(page.sizeHint());
    shot(page, "ComponentsTest", "agent-destinations");

    const QColor secondary = Style::labelColor(Style::Label::secondary, page.palette());
    QCOMPARE(row->findChild<QLabel*>("agentName")->palette().color(QPalette::WindowText), secondary);
    const auto marks = row->findChildren<QWidget*>("agentMark");
    QCOMPARE(marks.size(), 2);
    const auto codex = markColours(marks[1]);
    QVERIFY(!codex.isEmpty());
    // Drawn over the window's grey: blue, at most half covered.
    for (const QColor& seen : codex) QVERIFY(seen.blue() > seen.red() + 30 && seen.red() > 60);
    const auto claude = markColours(marks[0]);
    QVERIFY(!claude.isEmpty());
    for (const QColor& seen : claude) QVERIFY(seen.red() > seen.blue() + 30);
  }

  void emptyState_staysNarrowCentredAndWraps() {
    struct Case {
      const char* name;
      QSize page;
      int width;
    };
    const Case cases[] = {{"large window", {1200, 800}, 420}, {"narrow column", {300, 600}, 300}};
    for (const auto& c : cases) {
      CenteredEmptyState state("Skill information", "info.circle", kLongText);
      state.resize(c.page);
      state.show();
      QVERIFY(QTest::qWaitForWindowExposed(&state));
      shot(state, "ComponentsTest", QString("empty-state-%1").arg(c.page.width()));
      const QRect block = state.block()->geometry();
      QVERIFY2(block.width() == c.width, qPrintable(QString("%1: %2").arg(c.name).arg(block.width())));
      QVERIFY2(std::abs(block.center().x() - state.rect().center().x()) <= 1, c.name);
      QVERIFY2(std::abs(block.center().y() - state.rect().center().y()) <= 1, c.name);
      auto* description = state.findChild<QLabel*>("description");
      QCOMPARE(description->text(), kLongText);
      QVERIFY(description->height() > 2 * description->fontMetrics().height());
      QVERIFY(description->geometry().bottom() < block.height());
      QCOMPARE(state.findChild<QLabel*>("title")->text(), QString("Skill information"));
      QCOMPARE(state.findChild<QWidget*>("symbol")->property("symbol").toString(), QString("info.circle"));
    }
  }

  void dialogHeading_subtitleIsOptionalAndTheSymbolStaysAtTheTop() {
    QWidget sheet;
    sheet.resize(420, 200);
    auto* layout = new QVBoxLayout(&sheet);
    auto* bare = new DialogHeading("New Skill", "square.and.pencil", std::nullopt, &sheet);
    auto* full = new DialogHeading("Import from GitHub", "arrow.down.circle", kLongText, &sheet);
    layout->addWidget(bare);
    layout->addWidget(full);
    layout->addStretch();
    sheet.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    shot(sheet, "ComponentsTest", "dialog-headings");

    QVERIFY(!bare->findChild<QLabel*>("subtitle"));
    QCOMPARE(bare->findChild<QLabel*>("title")->text(), QString("New Skill"));
    auto* subtitle = full->findChild<QLabel*>("subtitle");
    QVERIFY(subtitle);
    QVERIFY(subtitle->height() > 2 * subtitle->fontMetrics().height());
    for (DialogHeading* heading : {bare, full}) {
      auto* symbol = heading->findChild<QWidget*>("symbol");
      QCOMPARE(symbol->size(), QSize(36, 36));
      QCOMPARE(symbol->geometry().top(), heading->findChild<QLabel*>("title")->geometry().top());
    }
  }

  void dialogActions_escapeDismissesAndReturnRunsTheProminentButton() {
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Sheet content", &dialog));
    auto* cancel = new QPushButton("Cancel");
    auto* other = new QPushButton("Open Folder…");
    auto* create = new QPushButton("Create");
    layout->addWidget(dialogActions({cancel, other, create}, cancel, create, &dialog));
    dialog.resize(460, 160);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    shot(dialog, "ComponentsTest", "dialog-actions");

    auto* divider = dialog.findChild<QFrame*>("divider");
    QVERIFY(divider);
    QCOMPARE(divider->frameShape(), QFrame::HLine);
    const QPoint cancelAt = cancel->mapTo(&dialog, QPoint(0, 0));
    QVERIFY(cancelAt.y() >= divider->mapTo(&dialog, QPoint(0, divider->height())).y() + 16);
    QVERIFY(cancelAt.x() < other->mapTo(&dialog, QPoint(0, 0)).x());
    QVERIFY(other->mapTo(&dialog, QPoint(0, 0)).x() < create->mapTo(&dialog, QPoint(0, 0)).x());
    QVERIFY(create->mapTo(&dialog, QPoint(create->width(), 0)).x() > dialog.width() - 30);
    QVERIFY(cancelAt.x() > dialog.width() / 3);

    QSignalSpy cancelled(cancel, &QPushButton::clicked);
    QSignalSpy created(create, &QPushButton::clicked);
    QSignalSpy opened(other, &QPushButton::clicked);
    other->setFocus();
    QTest::keyClick(&dialog, Qt::Key_Return);
    QCOMPARE(created.count(), 1);
    QCOMPARE(opened.count(), 0);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QTRY_COMPARE(cancelled.count(), 1);
    QVERIFY(dialog.isVisible());
  }

  // A busy indicator shows work under way in both appearances, under the
  // window's near-black accent too: a short bar in the accent that slides
  // along a faint track, never a bar filled end to end.
  // Read through the accessibility interfaces, as a screen reader reads it:
  // each segment is a named toggle whose press and toggle actions both
  // choose it as a click does (the view listens for clicks), and a chosen
  // segment stays chosen.
  void segmentedPicker_actionsChooseASegmentAsAClickDoes() {
    QWidget window;
    std::vector<QAbstractButton*> segments;
    QWidget* picker = segmentedPicker("Show", {{"Community", "community"}, {"Published", "published"}}, 240, segments,
                                      &window);
    QVERIFY(picker && segments.size() == 2);
    segments[0]->setChecked(true);
    window.show();
    int clicks = 0;
    for (QAbstractButton* segment : segments) connect(segment, &QAbstractButton::clicked, [&] { ++clicks; });

    for (const QString& action : {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()}) {
      segments[0]->setChecked(true);
      clicks = 0;
      QAccessibleInterface* reading = QAccessible::queryAccessibleInterface(segments[1]);
      QVERIFY(reading && reading->actionInterface());
      QCOMPARE(reading->text(QAccessible::Name), QString("Published"));
      QVERIFY(reading->state().checkable && !reading->state().checked);
      QVERIFY(reading->actionInterface()->actionNames().contains(action));
      reading->actionInterface()->doAction(action);
      QCOMPARE(clicks, 1);
      QVERIFY(segments[1]->isChecked() && !segments[0]->isChecked());
      QVERIFY(reading->state().checked);
      reading->actionInterface()->doAction(action);
      QCOMPARE(clicks, 1);
      QVERIFY(segments[1]->isChecked());
    }
  }

  // A pick-one row is one Tab stop, its chosen button, and the arrows choose
  // as they move (a click each, which the views listen for): the picker's
  // segments, and loose buttons made one choice.
  void oneChoice_oneTabStopAndArrowsChoose() {
    for (const bool picker : {true, false}) {
      QWidget window;
      auto* layout = new QHBoxLayout(&window);
      auto* before = new QLineEdit(&window);
      layout->addWidget(before);
      std::vector<QAbstractButton*> choices;
      if (picker) {
        layout->addWidget(segmentedPicker("Show", {{"A", "a"}, {"B", "b"}, {"C", "c"}}, 240, choices, &window));
      } else {
        for (const char* name : {"a", "b", "c"}) {
          auto* button = new QToolButton(&window);
          button->setObjectName(name);
          button->setText(QString::fromLatin1(name));
          button->setCheckable(true);
          layout->addWidget(button);
          choices.push_back(button);
        }
        oneChoice(choices);
      }
      auto* after = new QLineEdit(&window);
      layout->addWidget(after);
      choices[1]->setChecked(true);
      int clicks = 0;
      for (QAbstractButton* choice : choices) connect(choice, &QAbstractButton::clicked, [&] { ++clicks; });
      window.show();
      window.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&window));
      before->setFocus();
      QTest::keyClick(before, Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), choices[1]);
      QTest::keyClick(choices[1], Qt::Key_Right);
      QCOMPARE(QApplication::focusWidget(), choices[2]);
      QVERIFY(choices[2]->isChecked() && !choices[1]->isChecked());
      QCOMPARE(clicks, 1);
      QTest::keyClick(choices[2], Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), after);
      QTest::keyClick(after, Qt::Key_Backtab);
      QCOMPARE(QApplication::focusWidget(), choices[2]);
      QTest::keyClick(choices[2], Qt::Key_Left);
      QTest::keyClick(choices[1], Qt::Key_Left);
      QCOMPARE(QApplication::focusWidget(), choices[0]);
      QVERIFY(choices[0]->isChecked());
      QCOMPARE(clicks, 3);
      QTest::keyClick(choices[0], Qt::Key_Backtab);
      QCOMPARE(QApplication::focusWidget(), before);
    }
  }

  // Each control reads as what it is, with its value or state: a combo box
  // its choice (as its text, so that a screen reader speaks it with the
  // label), a disclosure whether it is open, a link its address, a segment
  // whether it is chosen.
  // An open disclosure is heard with the texts it shows, which no Tab stop
  // reaches; closed it says nothing more than its title. The title of a
  // button inside is no part of it: the button is a stop of its own.
  void disclosure_isHeardWithWhatItShows() {
    struct Case {
      const char* name;
      std::function<QWidget*(QWidget*)> content;
      QString heard;
    };
    const std::vector<Case> cases{
        {"one line", [](QWidget* parent) { return new QLabel("/home/me/skills/tidy-notes", parent); },
         "/home/me/skills/tidy-notes"},
        {"lines and a button",
         [](QWidget* parent) {
           auto* column = new QWidget(parent);
           auto* layout = new QVBoxLayout(column);
           layout->addWidget(new QLabel("+ name: tidy", column));
           auto* hidden = new QLabel("never shown", column);
           hidden->hide();
           layout->addWidget(hidden);
           auto* button = new QPushButton(column);
           layout->addWidget(button);
           (new QHBoxLayout(button))->addWidget(new QLabel("Compare", button));
           layout->addWidget(new QLabel("<b>- name:</b> old", column));
           return column;
         },
         "+ name: tidy\n- name: old"},
        {"a scrolling line",
         [](QWidget* parent) {
           auto* scroll = new QScrollArea(parent);
           scroll->setWidget(new QLabel("GitHub: rate limited"));
           return scroll;
         },
         "GitHub: rate limited"},
    };
    for (const Case& test : cases) {
      QWidget window;
      auto* layout = new QVBoxLayout(&window);
      QWidget* content = test.content(&window);
      QToolButton* toggle = disclosureToggle("Source", "source", content, &window);
      layout->addWidget(toggle);
      layout->addWidget(content);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QAccessibleInterface* read = QAccessible::queryAccessibleInterface(toggle);
      QVERIFY2(read->text(QAccessible::Description).isEmpty(), test.name);
      toggle->click();
      QCOMPARE_EQ(read->text(QAccessible::Description), test.heard);
      toggle->click();
      QVERIFY2(read->text(QAccessible::Description).isEmpty(), test.name);
    }
  }

  void controls_readAsWhatTheyAre() {
    comboBoxesSpeakTheirValues();
    QWidget window;
    auto* label = new QLabel("Theme", &window);
    auto* theme = new QComboBox(&window);
    theme->addItems({"System", "Light", "Dark"});
    label->setBuddy(theme);
    auto* content = new QLabel("Hidden lines", &window);
    QToolButton* details = disclosureToggle("Details", "details", content, &window);
    auto* privacy = new QPushButton("Privacy", &window);
    accessibleLink(privacy, "https://zevaved.example/privacy");
    auto* chip = new QToolButton(&window);
    chip->setText("Mine");
    chip->setCheckable(true);
    accessibleSegment(chip);
    auto* layout = new QVBoxLayout(&window);
    for (QWidget* widget : std::initializer_list<QWidget*>{label, theme, details, content, privacy, chip})
      layout->addWidget(widget);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(theme);
    QCOMPARE(box->role(), QAccessible::ComboBox);
    QCOMPARE(box->text(QAccessible::Name), QString("Theme"));
    QVERIFY(box->textInterface());
    const auto boxText = [box] { return box->textInterface()->text(0, box->textInterface()->characterCount()); };
    QCOMPARE(boxText(), QString("System"));
    QCOMPARE(box->text(QAccessible::Value), QString("System"));
    QCOMPARE(box->childCount(), 0);
    QVERIFY(box->state().expandable && box->state().collapsed && !box->state().expanded);
    theme->setCurrentIndex(2);
    QCOMPARE(boxText(), QString("Dark"));

    QAccessibleInterface* disclosure = QAccessible::queryAccessibleInterface(details);
    QCOMPARE(disclosure->role(), QAccessible::Button);
    QCOMPARE(disclosure->text(QAccessible::Name), QString("Details"));
    QVERIFY(disclosure->state().expandable && disclosure->state().collapsed && !disclosure->state().checkable);
    disclosure->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(details->isChecked() && content->isVisible());
    QVERIFY(disclosure->state().expanded && !disclosure->state().collapsed);

    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(privacy);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QString("Privacy"));
    QCOMPARE(link->text(QAccessible::Description), QString("https://zevaved.example/privacy"));
    QSignalSpy pressed(privacy, &QPushButton::clicked);
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(pressed.count(), 1);

    QAccessibleInterface* segment = QAccessible::queryAccessibleInterface(chip);
    QCOMPARE(segment->role(), QAccessible::RadioButton);
    QVERIFY(segment->state().checkable && !segment->state().checked);
  }

  // In a text editor Tab types a tab; Ctrl+Tab moves on and Ctrl+Shift+Tab
  // back, typing nothing, and the editor says so to a screen reader.
  void textEditor_ctrlTabLeavesIt() {
    QWidget window;
    auto* before = new QPushButton("Before", &window);
    auto* editor = new QPlainTextEdit(&window);
    auto* after = new QPushButton("After", &window);
    ctrlTabLeaves(editor);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(before);
    layout->addWidget(editor);
    layout->addWidget(after);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(editor->accessibleDescription(), QString::fromUtf8(kTextEditorKeys));

    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QString("\t"));
    QTest::keyClick(editor, Qt::Key_Tab, Qt::ControlModifier);
    QTRY_VERIFY(after->hasFocus());
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(before->hasFocus());
    QCOMPARE(editor->toPlainText(), QString("\t"));
  }

  // A menu button opened from the keyboard starts on the first item that
  // can be chosen; opened by a mouse press, on none.
  void menus_openedByKeysStartOnTheirFirstItem() {
    QWidget window;
    auto* button = new QToolButton(&window);
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    menu->addAction("Disabled")->setEnabled(false);
    menu->addSeparator();
    QAction* first = menu->addAction("New Skill\u2026");
    menu->addAction("Import Folder\u2026");
    button->setMenu(menu);
    firstItemWhenOpenedByKeys(menu);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (const bool byKeys : {true, false}) {
      QAction* active = nullptr;
      bool seen = false;
      // The menu runs its own loop: it is looked at, then closed, from inside.
      QTimer::singleShot(300, menu, [&] {
        seen = menu->isVisible();
        active = menu->activeAction();
        menu->close();
      });
      if (byKeys) {
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
      } else {
        QTest::mousePress(button, Qt::LeftButton);
      }
      QTRY_VERIFY(seen && !menu->isVisible());
      QCOMPARE(active, byKeys ? first : nullptr);
    }
  }

  // A tool tip shows outside text as written: one that Qt would read as
  // markup comes back escaped, its spaces and line breaks kept; any other
  // stays as it is. The middle-elided line's tool tip is one of them.
  void plainToolTip_showsTheTextAsWritten() {
    const auto shown = [](const QString& tip) {
      if (!Qt::mightBeRichText(tip)) return tip;
      QTextDocument document;
      document.setHtml(tip);
      return document.toPlainText();
    };
    struct Case {
      const char* name;
      QString text;
      bool unchanged;
    };
    const Case cases[] = {
        {"plain", "Keeps meeting notes tidy.", true},
        {"angle brackets that are no tag", "a <-> b", true},
        {"markup", R"(<b>bold</b> <img src="/etc/hostname">)", false},
        {"an escaped bracket", "1 &lt; 2 & 3", false},
        {"markup over lines", "<i>one</i>\n  two  spaces\n\nthree", false},
    };
    for (const auto& c : cases) {
      const QString tip = ruroz::plainToolTip(c.text);
      QVERIFY2(shown(tip) == c.text, c.name);
      QVERIFY2((tip == c.text) == c.unchanged, c.name);
    }
    ruroz::MiddleElidedText line;
    line.setText(cases[2].text);
    QCOMPARE(shown(line.toolTip()), cases[2].text);
    QCOMPARE(line.accessibleName(), cases[2].text);
  }

  void busyIndicator_slidesAShortBarAlongItsTrack() {
    auto& app = *qobject_cast<QApplication*>(QCoreApplication::instance());
    for (const char* appearance : {"Light", "Dark"}) {
      Style::applyAppearance(app, appearance);
      QWidget page;
      // As the window's content tints it.
      QPalette tinted = page.palette();
      tinted.setColor(QPalette::Highlight, Brand::accent(tinted));
      page.setPalette(tinted);
      auto* layout = new QVBoxLayout(&page);
      auto* busy = new BusyIndicator(&page);
      layout->addWidget(busy);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      QVERIFY2(busy->minimum() == 0 && busy->maximum() == 0, appearance);
      QVERIFY2(!busy->isTextVisible(), appearance);
      QCOMPARE(busy->height(), BusyIndicator::kHeight);

      // Shot while the whole bar is on the track; the grab runs no events,
      // so the bar stands still for it.
      QTRY_VERIFY2(busy->slider().width() >= busy->track().width() / 3 - 0.5, appearance);
      const QImage image = shot(*busy, "ComponentsTest", QString("busy-") + appearance);
      const QColor accent = Brand::accent(tinted);
      int inAccent = 0;
      const int middle = image.height() / 2;
      for (int x = 0; x < image.width(); ++x) {
        const QColor seen = image.pixelColor(x, middle);
        if (std::abs(seen.red() - accent.red()) + std::abs(seen.green() - accent.green()) < 24) ++inAccent;
      }
      QVERIFY2(inAccent > 0 && inAccent < image.width() / 2,
               qPrintable(QString("%1: %2 of %3").arg(appearance).arg(inAccent).arg(image.width())));
      const qreal from = busy->slider().left();
      QTRY_VERIFY2(busy->slider().left() != from, appearance);
    }
    Style::applyAppearance(app, "System");
  }
};

RUROZ_TEST(ComponentsTest)
#include "components_test.moc"
